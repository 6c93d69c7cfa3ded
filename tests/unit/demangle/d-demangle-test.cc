// D demangler: names written by hand from the mangling's rules, names harvested from real ldc2
// output and the D runtime and standard library, and hostile inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demangle/d-demangle.h"
#include "demangle/demangle.h"

namespace {

// One demangling case: the mangled input and the exact text expected.
struct d_case {
  const char* mangled;
  const char* expected;  // null: no result
};

// Names the parameter by its mangled input when gtest reports a failure.
std::ostream& operator<<(std::ostream& os, const d_case& c) { return os << c.mangled; }

// Checks both kinds of case: a refusal must give null, and anything else must give text equal to
// the expectation. The streamed text is only built when the first check fails, so it is non-null
// then.
void expect_case(const d_case& c) {
  char* text = d_symbol_demangle(c.mangled, 0);
  if (c.expected == nullptr) {
    EXPECT_EQ(text, nullptr) << "unexpected text: " << text;
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected);
  }
  // Reached on every path except the early ASSERT_NE return, and there the text is null, so
  // nothing is left unfreed.
  std::free(text);
}

// The hand-written suites below share this fixture, and each instantiation groups cases by the
// part of the grammar they exercise.
class DDemangle : public testing::TestWithParam<d_case> {};

TEST_P(DDemangle, Demangles) { expect_case(GetParam()); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Entry, DDemangle,
    testing::Values(d_case{"_Dmain", "D main"}, d_case{"_D", nullptr}, d_case{"_Dmain2", nullptr},
                    d_case{"_D3fooZ", "foo"}, d_case{"_D3fooi", "foo"}, d_case{"_D3foo", nullptr},
                    d_case{"_D3fooiX", nullptr}, d_case{"_E3fooZ", nullptr}, d_case{"D3fooZ", nullptr},
                    d_case{"", nullptr}, d_case{"_D0Z", nullptr}, d_case{"_D3mod03fooZ", "mod.foo"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SpecialNames, DDemangle,
    testing::Values(d_case{"_D3mod1C6__initZ", "initializer for mod.C"},
                    d_case{"_D3mod1C6__vtblZ", "vtable for mod.C"},
                    d_case{"_D3mod1C7__ClassZ", "ClassInfo for mod.C"},
                    d_case{"_D3mod1I11__InterfaceZ", "Interface for mod.I"},
                    d_case{"_D3mod12__ModuleInfoZ", "ModuleInfo for mod"},
                    d_case{"_D3mod1C6__initi", "mod.C.__init"},
                    d_case{"_D3mod1S6__ctorMFiZv", "mod.S.this(int)"},
                    d_case{"_D3mod1S6__dtorMFZv", "mod.S.~this()"},
                    d_case{"_D3mod1S10__postblitMFZv", "mod.S.this(this)"},
                    d_case{"_D3mod1S10__postblitMxFZv", "mod.S.__postblit() const"},
                    // Anonymous scopes are skipped; "__S" alone or with letters is a name.
                    d_case{"_D3mod5__S123fooZ", "mod.foo"}, d_case{"_D3mod4__S13fooZ", "mod.foo"},
                    d_case{"_D3mod3__S3fooZ", "mod.__S.foo"}, d_case{"_D3mod5__S1a3fooZ", "mod.__S1a.foo"},
                    // A fuzzer finding: the prefix alone when nothing precedes it.
                    d_case{"_D6__vtblZ", "vtable for "}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NestedFunctions, DDemangle,
    testing::Values(
        d_case{"_D3mod5outerFiZ5innerFkZv", "mod.outer(int).inner(uint)"},
        d_case{"_D3mod1S3getMxFZi", "mod.S.get() const"},
        d_case{"_D3mod1S3getMOxFZi", "mod.S.get() shared const"},
        d_case{"_D3mod1S3getMNgFZi", "mod.S.get() inout"},
        d_case{"_D3mod1S3getMyFZi", "mod.S.get() immutable"},
        d_case{"_D3mod1fFNaNbNcNdNeNfNiNjNlNmiZi", "mod.f(int)"},
        d_case{"_D3mod1fFNaNkKiZi", "mod.f(return ref int)"},
        d_case{"_D3mod1fFNoiZi", nullptr},
        d_case{"_D3mod1fUiZi", "mod.f(int)"}, d_case{"_D3mod1fWiZi", "mod.f(int)"},
        d_case{"_D3mod1fViZi", "mod.f(int)"}, d_case{"_D3mod1fRiZi", "mod.f(int)"},
        d_case{"_D3mod1fYiZi", "mod.f(int)"},
        d_case{"_D3mod1fFKiJiLiIiIKiMiNkKiNkMiMNkiZv",
               "mod.f(ref int, out int, lazy int, in int, in ref int, scope int, return ref int, return scope int, "
               "scope return int)"},
        d_case{"_D3mod1fFiXv", "mod.f(int...)"}, d_case{"_D3mod1fFiYv", "mod.f(int, ...)"},
        d_case{"_D3mod1fFYv", "mod.f(...)"}, d_case{"_D3mod1fFXv", "mod.f(...)"},
        // Modifiers not followed by a function: the identifier stands alone.
        d_case{"_D3mod1xMxi", "mod.x"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Types, DDemangle,
    testing::Values(
        d_case{"_D3mod1fFAiG4iHiaPiPFZvDFZvDxFZvxiyiOiNgiNhiNnB2iazizkC3mod1CS3mod1SE3mod1ET3mod1TZv",
               "mod.f(int[], int[4], char[int], int*, void() function, void() delegate, void() delegate const, "
               "const(int), immutable(int), shared(int), inout(int), __vector(int), typeof(*null), "
               "Tuple!(int, char), cent, ucent, mod.C, mod.S, mod.E, mod.T)"},
        d_case{"_D3mod1fFPUNbiZiZv", "mod.f(extern(C) int(int) nothrow function)"},
        d_case{"_D3mod1fFPWiZiPViZiPRiZiPYiZiZv",
               "mod.f(extern(Windows) int(int) function, extern(Pascal) int(int) function, "
               "extern(C++) int(int) function, extern(Objective-C) int(int) function)"},
        d_case{"_D3mod1fFabcdefghijklmnopqrstuvwZv",
               "mod.f(char, bool, creal, double, real, float, byte, ubyte, int, ireal, uint, long, ulong, "
               "typeof(null), ifloat, idouble, cfloat, cdouble, short, ushort, wchar, void, dchar)"},
        d_case{"_D3mod1fFS3mod5outerFiZ1SZv", "mod.f(mod.outer(int).S)"},
        d_case{"_D3mod1fFiNxZv", nullptr}, d_case{"_D3mod1fFzxZv", nullptr}, d_case{"_D3mod1fFiZX", nullptr}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Templates, DDemangle,
    testing::Values(
        d_case{"_D3mod__T3fooTiZ3barFZv", "mod.foo!(int).bar()"},
        d_case{"_D3mod10__T3fooTiZ3barFZv", "mod.foo!(int).bar()"},
        d_case{"_D3mod11__T3fooTiZ3barFZv", nullptr},
        d_case{"_D3mod__T3fooTiTaZ1xi", "mod.foo!(int, char).x"},
        d_case{"_D3mod__U3fooTiZ1xi", "mod.foo!(int).x"},
        d_case{"_D3mod__T3fooHTiZ1xi", "mod.foo!(int).x"},
        d_case{"_D3mod__T03fooTiZ1xi", nullptr},
        d_case{"_D3mod__T3fooZ1xi", "mod.foo!().x"},
        d_case{"_D3mod__T3fooWZ1xi", nullptr},
        d_case{"_D3mod__T3fooTi", nullptr}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Values, DDemangle,
    testing::Values(
        d_case{"_D3mod__T3fooVii42Vii007Vai65Vai10Vui65Vui7Vwi10Vbi1Vbi0Vhi5Vki5Vti5Vli5Vmi5ViN3VPinZ1xi",
               "mod.foo!(42, 007, 'A', '\\x0a', 'A', '\\u0007', '\\U0000000a', true, false, 5u, 5u, 5u, 5L, 5uL, "
               "-3, null).x"},
        d_case{"_D3mod__T3fooVde1P0VdeN1PN1VdeA8P3VdeNANVdeINFVdeNINFVqc1P0c2P1Z1xi",
               "mod.foo!(0x1.p0, -0x1.p-1, 0xA.8p3, NaN, Inf, -Inf, 0x1.p0+0x2.p1i).x"},
        d_case{"_D3mod__T3fooVde1Z1xi", nullptr}, d_case{"_D3mod__T3fooVde1PZ1xi", nullptr},
        d_case{"_D3mod__T3fooVdePZ1xi", nullptr},
        d_case{"_D3mod__T3fooVAyaa3_616263VAyaa5_090a0b0c0dVAyaa2_2000VAyaa1_ffVAyaa1_FFVAyuw1_41VAyad1_41Z1xi",
               "mod.foo!(\"abc\", \"\\t\\n\\v\\f\\r\", \" \\x00\", \"\\xff\", \"\\xFF\", \"A\"w, \"A\"d).x"},
        d_case{"_D3mod__T3fooVAyaa2_41Z1xi", nullptr}, d_case{"_D3mod__T3fooVAyaa1_4gZ1xi", nullptr},
        d_case{"_D3mod__T3fooVAiA3i1i2i3VHiiA1i1i2Z1xi", "mod.foo!([1, 2, 3], [1:2]).x"},
        d_case{"_D3mod__T3fooVS3mod1PS2i4i5Z1xi", "mod.foo!(mod.P(4, 5)).x"},
        d_case{"_D3mod__T3fooVPFZvf_D3mod3barFZvZ1xi", "mod.foo!(mod.bar()).x"},
        d_case{"_D3mod__T3fooViXZ1xi", nullptr}));
// clang-format on

INSTANTIATE_TEST_SUITE_P(
    SymbolArguments, DDemangle,
    testing::Values(
        d_case{"_D3mod__T3fooS_D3mod3barFZvZ1xi", "mod.foo!(mod.bar()).x"},
        // The length's digits run into the name's own digits: "63mod1b" splits as 6 and "3mod1b".
        d_case{"_D3mod__T3fooS63mod1bZ1xi", "mod.foo!(mod.b).x"},
        d_case{"_D3mod__T3fooS1311abcdefghijkZ1xi", "mod.foo!(abcdefghijk).x"},
        // No split consumes exactly the length: the name after the whole number is taken.
        d_case{"_D3mod__T3fooS5_D3mod1biZ1xi", "mod.foo!(mod.b).x"},
        d_case{"_D3mod__T3fooS53mod1bZ1xi", nullptr},
        d_case{"_D3mod__T3fooSQmZ1xi", "mod.foo!(mod).x"},
        d_case{"_D3mod__T3fooX3abcZ1xi", "mod.foo!(abc).x"},
        d_case{"_D3mod__T3fooX99abcZ1xi", nullptr},
        d_case{"_D3mod__T3fooX18446744073709551615abcZ1xi", nullptr},
        d_case{"_D3mod__T3fooX18446744073709551616abcZ1xi", nullptr}));

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BackReferences, DDemangle,
    testing::Values(
        d_case{"_D3mod3fooQeZ", "mod.foo.foo"},
        d_case{"_D3mod1fFiQbZv", "mod.f(int, int)"},
        d_case{"_D3mod24abcdefghijklmnopqrstuvwxQBaZ",
               "mod.abcdefghijklmnopqrstuvwx.abcdefghijklmnopqrstuvwx"},
        d_case{"_D3mod1fFiQaZv", nullptr}, d_case{"_D3mod1fFiQzZv", nullptr},
        d_case{"_D3mod1fFiQZv", nullptr}, d_case{"_D3mod1fFiQBZv", nullptr},
        // A reference whose target leads back to it.
        d_case{"_D1aFAQbZv", nullptr},
        // Identifier references must land on a length.
        d_case{"_D3mod1fQbZ", nullptr}));
// clang-format on

// ---- limits and hostile input ----

std::string base26(std::size_t v) {
  // Writes a back-reference number, most significant digit first: the last digit is a lowercase
  // letter and earlier ones are uppercase. So 0 gives "a", 26 gives "Ba" and 27 gives "Bb".
  std::string digits(1, char('a' + v % 26));
  for (v /= 26; v != 0; v /= 26) digits.insert(digits.begin(), char('A' + v % 26));
  return digits;
}

// Parameters where each is a tuple of two back references to the previous one: the text
// doubles with every parameter.
std::string doubling_name(int levels) {
  // previous points at the 'i', the start of the first parameter.
  std::string name = "_D1aFi";
  std::size_t previous = name.size() - 1;
  for (int k = 0; k < levels; k++) {
    // here marks where the tuple about to be written begins.
    std::size_t here = name.size();
    name += "B2";
    // The distance runs from the Q being written back to the previous parameter. In the first
    // round the name is "_D1aFiB2", so the Qs sit at 8 and 10 and give "Qd" (3) and "Qf" (5).
    name += "Q" + base26(name.size() - previous);
    name += "Q" + base26(name.size() - previous);
    // The tuple just written becomes the target of the next level's references.
    previous = here;
  }
  // "Zv" ends the parameter list with a void return.
  return name + "Zv";
}

TEST(DLimits, ExponentialBackReferencesHitTheCeiling) {
  // Two levels stay small: int, a tuple of two ints, then a tuple of two such tuples. Sixty levels
  // would expand to more than 2^60 ints and must be refused.
  char* small = d_symbol_demangle(doubling_name(2).c_str(), 0);
  ASSERT_NE(small, nullptr);
  EXPECT_STREQ(small, "a(int, Tuple!(int, int), Tuple!(Tuple!(int, int), Tuple!(int, int)))");
  std::free(small);
  // A refused result is null, so nothing needs freeing.
  EXPECT_EQ(d_symbol_demangle(doubling_name(60).c_str(), 0), nullptr);
}

TEST(DLimits, DeepNestingFails) {
  // Each 'A' wraps the type in one more array, so 500 of them give int followed by 500 pairs of
  // brackets.
  std::string ok = "_D1aF" + std::string(500, 'A') + "iZv";
  char* text = d_symbol_demangle(ok.c_str(), 0);
  ASSERT_NE(text, nullptr);
  std::string expected = "a(int";
  for (int k = 0; k < 500; k++) expected += "[]";
  // EXPECT_EQ compares the char* against a std::string, so the texts are compared by value.
  EXPECT_EQ(text, expected + ")");
  std::free(text);
  // 200000 nested arrays, and below as many pointers, go far past the 500 levels shown to work and
  // must be refused.
  std::string deep = "_D1aF" + std::string(200000, 'A') + "iZv";
  EXPECT_EQ(d_symbol_demangle(deep.c_str(), 0), nullptr);
  std::string pointers = "_D1aF" + std::string(200000, 'P') + "iZv";
  EXPECT_EQ(d_symbol_demangle(pointers.c_str(), 0), nullptr);
  // Each "__T1bTS" opens template b with a struct type argument whose name is the next template,
  // so nothing ever closes.
  std::string templates = "_D1a";
  for (int k = 0; k < 5000; k++) templates += "__T1bTS";
  EXPECT_EQ(d_symbol_demangle(templates.c_str(), 0), nullptr);
}

TEST(DHostile, ZeroPaddedNumbersAreAccepted) {
  // Uppercase 'A' is a zero digit, so a hundred of them before 'b' still make the distance 1. That
  // lands on the 'i' just before the Q and repeats int.
  std::string name = "_D3mod1fFiQ" + std::string(100, 'A') + "bZv";
  char* text = d_symbol_demangle(name.c_str(), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "mod.f(int, int)");
  std::free(text);
  // A hundred zeros before the identifier length still read as 3.
  name = "_D3mod" + std::string(100, '0') + "3fooZ";
  text = d_symbol_demangle(name.c_str(), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "mod.foo");
  std::free(text);
}

TEST(DHostile, HugeNumbersFail) {
  // Each input holds a number that overflows 64 bits or asks for far more characters, elements or
  // back distance than the input has.
  const char* inputs[] = {
      "_D99999999999999999999999a",
      "_D18446744073709551615a",
      "_D3mod__T3fooVAyaa9223372036854775807_00Z1xi",
      "_D3mod__T3fooVAyaa18446744073709551615_00Z1xi",
      "_D1aFG99999999999999999999999iZv",
      "_D1aFB99999iZv",
      "_D3mod__T3fooVAiA99999999i1Z1xi",
      "_D3mod__T3fooVii99999999999999999999999Z1xi",
      "_D3mod1fFiQBBBBBBBBBBBBBBBBBBBBbZv",
  };
  for (const char* input : inputs) {
    // SCOPED_TRACE puts the input being checked into any failure message.
    SCOPED_TRACE(input);
    EXPECT_EQ(d_symbol_demangle(input, 0), nullptr);
  }
}

TEST(DHostile, LongDigitRunsInSymbolArgumentsStayBounded) {
  // A run of a hundred thousand 1s after S must be refused, like the zero run below.
  std::string name = "_D3mod__T3fooS" + std::string(100000, '1') + "Z1xi";
  EXPECT_EQ(d_symbol_demangle(name.c_str(), 0), nullptr);
  // Zeros are lengths of nothing; the '3' belongs to the digit run, so no name follows it.
  name = "_D3mod__T3fooS" + std::string(100000, '0') + "3barZ1xi";
  EXPECT_EQ(d_symbol_demangle(name.c_str(), 0), nullptr);
}

TEST(DHostile, FuzzerFindingsGiveNoResult) {
  const char* inputs[] = {
      "_D3std6format5write__T14formttedWriteTS003std6format5write__"
      "T14formttedWriteTS00000003std6format5write__T1"
      "4formttedWriteTS00000000000000000000000000006format5write__"
      "T14formttedWriteTS0000000000000000000000006format"
      "5write__T14formttedWriteTS0003std4ma0000003s "
      "000000000000000000005write__T14formttedWriteTS0000000000000000"
      "0003st0000000000000000001c5range__T05ch0d4path__"
      "T12pathSplitterTSQB0100000000000000000001c5range__T05ch0",
  };
  // Each fuzzer input must be refused.
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(d_symbol_demangle(input, 0), nullptr);
  }
}

// ---- names harvested from ldc2 and the D libraries ----

std::vector<std::string> read_names(const char* file) {
  // SYMSCAN_DEMANGLE_DATA names the directory of the harvested lists. Empty lines and lines
  // starting with '#' are skipped, and a file that fails to open yields an empty list.
  std::ifstream in(std::string(SYMSCAN_DEMANGLE_DATA) + "/" + file);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

// Each harvested name except the thunks must give some text. The exact texts are checked only by
// the sample suite below.
TEST(DRealNames, EveryNameDemangles) {
  std::vector<std::string> names = read_names("d-names.txt");
  // Catches a missing or truncated list, which would otherwise pass with nothing checked.
  ASSERT_GT(names.size(), 2000u);
  std::size_t thunks = 0;
  for (const std::string& name : names) {
    char* text = d_symbol_demangle(name.c_str(), 0);
    // Thunks ("_DThn" and an offset before the mangled name) have no production in the
    // grammar and give no result.
    if (name.compare(0, 5, "_DThn") == 0) {
      thunks++;
      EXPECT_EQ(text, nullptr) << name;
    } else {
      EXPECT_NE(text, nullptr) << name;
    }
    std::free(text);
  }
  // At least one thunk must be present, so the refusal branch really runs.
  EXPECT_GT(thunks, 0u);
}

// A sample of harvested names with their exact expected text, stricter than the non-null check
// above.
class DRealSample : public testing::TestWithParam<d_case> {};

TEST_P(DRealSample, Demangles) { expect_case(GetParam()); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Harvested, DRealSample,
    testing::Values(
        d_case{"_D5names12__ModuleInfoZ", "ModuleInfo for names"},
        d_case{"_D5names5Point3sumMxFZi", "names.Point.sum() const"},
        d_case{"_D5names5Point6__ctorMFNciiZSQBbQy", "names.Point.this(int, int)"},
        d_case{"_D5names5Point10__postblitMFZv", "names.Point.this(this)"},
        d_case{"_D5names5outerFiZ6middleMFiZ5innerMFNaNbNiNfiZi", "names.outer(int).middle(int).inner(int)"},
        d_case{"_D5names6Widget6__initZ", "initializer for names.Widget"},
        d_case{"_D5names6Widget7__ClassZ", "ClassInfo for names.Widget"},
        d_case{"_D5names8Drawable11__InterfaceZ", "Interface for names.Drawable"},
        d_case{"_D5names6refretFNcNkKiZi", "names.refret(return ref int)"},
        d_case{"_D5names7storageFKiJiLiIiMPixiyiZv",
               "names.storage(ref int, out int, lazy int, in int, scope int*, const(int), immutable(int))"},
        d_case{"_D5names9variadicCFiYi", "names.variadicC(int, ...)"},
        d_case{"_D5names9variadicDFAiXi", "names.variadicD(int[]...)"},
        d_case{"_D5names__T3BoxTiVmi3ZQl4eachMFMDFKiZvZv", "names.Box!(int, 3uL).Box.each(scope void(ref int) delegate)"},
        d_case{"_D5names__T5namedS_DQs7plusOneFiZiZQyFZi", "names.named!(names.plusOne(int)).named()"},
        d_case{"_D5names__T6valuedViN3Vai65VAyaa3_68690aVbi1ZQBiFNaNbNiNfZi",
               "names.valued!(-3, 'A', \"hi\\n\", true).valued()"},
        d_case{"_D5names__T7literalVSQt5PointS2i4i5ZQzFZi", "names.literal!(names.Point(4, 5)).literal()"},
        d_case{"_D5names__T8floatingVdeN1PN1ZQsFNaNbNiNfZd", "names.floating!(-0x1.p-1).floating()"},
        d_case{"_D5names__T7arrayedVAiA3i1i2i3ZQuFNaNbNiNfZi", "names.arrayed!([1, 2, 3]).arrayed()"},
        d_case{"_D5names8takesPtrFPFiZiDQfPvAaHAyaiG4iPxaPOiQnuwehtmlgsfbEQCe6ColourZv",
               "names.takesPtr(int(int) function, int(int) delegate, void*, char[], int[immutable(char)[]], int[4], "
               "const(char)*, shared(int)*, immutable(char)[], wchar, dchar, real, ubyte, ushort, ulong, long, byte, "
               "short, float, bool, names.Colour)"},
        d_case{"_D3std11concurrency14FiberScheduler6createMFNbDFZvZ4wrapMQk",
               "std.concurrency.FiberScheduler.create(void() delegate).wrap"},
        d_case{"_D4core3sys5posixQk5ioctl__T4_IOCTnZQiFNaNbNiiiiZi",
               "core.sys.posix.sys.ioctl._IOC!(typeof(null))._IOC(int, int, int)"},
        d_case{"_D4core9exception11rangeMsgPutFNaNbNiNfKAaMAxaZv",
               "core.exception.rangeMsgPut(ref char[], scope const(char)[])"}));
// clang-format on

}  // namespace
