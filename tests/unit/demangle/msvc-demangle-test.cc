// The Microsoft C++ demangler: names of every kind as 32- and 64-bit x86 compilers emit them,
// and hostile input (truncations, bad back-references, deep nesting, absurd numbers).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "demangle/demangle.h"
#include "demangle/msvc-demangle.h"

namespace {

// Checks the Microsoft C++ demangler against rows of mangled names with their expected text, and
// against hand-built hostile input. Each msvc_case row goes through two parameterized tests:
// Demangles requires the exact text with options 0, and TruncationsGiveNoResult requires null for
// every strict prefix of the same name. Separate tests cover names that must be rejected, a guard
// whose number is optional, and nesting under the default and lifted recursion limits. Others
// cover output growth from repeated back-references and two data files read line by line, one of
// which must all succeed and the other all fail.
struct msvc_case {
  const char* mangled;
  const char* expected;
};

// Labels a failing row by its mangled name alone, since these rows carry no option mask.
std::ostream& operator<<(std::ostream& os, const msvc_case& c) { return os << c.mangled; }

// Shared by both tests below, so every row added to a suite must also pass the truncation check.
class MsvcNames : public testing::TestWithParam<msvc_case> {};

// Options 0 select the default text; a row fails if the demangler returns null or any text
// differing from the expected string.
TEST_P(MsvcNames, Demangles) {
  const msvc_case& c = GetParam();
  unique_free_ptr<char> text(msvc_demangle(c.mangled, 0));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), c.expected);
}

// Every strict prefix of a whole name is malformed; none may read past its end.
TEST_P(MsvcNames, TruncationsGiveNoResult) {
  // A copy, so substr can cut prefixes from a name given as a C string.
  std::string name = GetParam().mangled;
  // n runs from 0 to size - 1: the empty prefix is included, and the whole name is left to the
  // Demangles test.
  for (std::size_t n = 0; n < name.size(); ++n) {
    std::string prefix = name.substr(0, n);
    // The lifted limit makes each prefix fail because it is cut short, not because the default
    // nesting limit stopped it.
    unique_free_ptr<char> text(msvc_demangle(prefix.c_str(), DEM_NO_RECURSE_LIMIT));
    // The message is built only on failure, that is when text is non-null, and shows which prefix
    // was accepted and as what.
    EXPECT_EQ(text, nullptr) << prefix << " -> " << text.get();
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Functions, MsvcNames, testing::Values(
    msvc_case{"?f@@YAXXZ", "void __cdecl f(void)"},
    msvc_case{"?sc@@YGXH@Z", "void __stdcall sc(int)"},
    msvc_case{"?fc@@YIXH@Z", "void __fastcall fc(int)"},
    msvc_case{"?vc@@YQXH@Z", "void __vectorcall vc(int)"},
    msvc_case{"?var@@YAXHZZ", "void __cdecl var(int, ...)"},
    msvc_case{"?area@Square@geo@@UBEHXZ",
              "public: virtual int __thiscall geo::Square::area(void) const"},
    msvc_case{"?area@Square@geo@@UEBAHXZ",
              "public: virtual int __cdecl geo::Square::area(void) const __ptr64"},
    msvc_case{"?m@A@@AAEXXZ", "private: void __thiscall A::m(void)"},
    msvc_case{"?s@A@@KAXXZ", "protected: static void __cdecl A::s(void)"},
    msvc_case{"?cv@R@@QDEXXZ", "public: void __thiscall R::cv(void) const volatile"},
    msvc_case{"?lr@R@@QGAEXXZ", "public: void __thiscall R::lr(void) &"},
    msvc_case{"?rr@R@@QHAEXXZ", "public: void __thiscall R::rr(void) &&"},
    msvc_case{"?fp@@YAXP6AHH@Z@Z", "void __cdecl fp(int (__cdecl *)(int))"},
    msvc_case{"?ptr_ret@@YAP6AXD@ZH@Z", "void (__cdecl * __cdecl ptr_ret(int))(char)"},
    msvc_case{"?str@@YAPBDXZ", "char const * __cdecl str(void)"},
    msvc_case{"?str@@YAPEBDXZ", "char const * __ptr64 __cdecl str(void)"},
    msvc_case{"?refs@@YAXAAH$$QAHPBDPCH_J_K_W_NMNO@Z",
              "void __cdecl refs(int &, int &&, char const *, int volatile *, __int64, "
              "unsigned __int64, wchar_t, bool, float, double, long double)"},
    msvc_case{"?takes@@YAXAAY03HPBQBHP8R@@BEXXZ@Z",
              "void __cdecl takes(int (&)[4], int const * const *, "
              "void (__thiscall R::*)(void) const)"},
    msvc_case{"?h@@YAXUS@@PAU1@PBU1@AAU1@@Z",
              "void __cdecl h(struct S, struct S *, struct S const *, struct S &)"},
    msvc_case{"?e@@YAXW4Color@@TU@@VC@@@Z", "void __cdecl e(enum Color, union U, class C)"},
    msvc_case{"?g@@YAXU?$P@US@@U1@@@0@Z",
              "void __cdecl g(struct P<struct S, struct S>, struct P<struct S, struct S>)"},
    msvc_case{"?n@@YAX_S_U_Q$$T@Z", "void __cdecl n(char16_t, char32_t, char8_t, std::nullptr_t)"},
    msvc_case{"?ex@@YAXX_E", "void __cdecl ex(void) noexcept"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(SpecialMembers, MsvcNames, testing::Values(
    msvc_case{"??0Shape@geo@@QAE@XZ", "public: __thiscall geo::Shape::Shape(void)"},
    msvc_case{"??1Shape@geo@@UAE@XZ", "public: virtual __thiscall geo::Shape::~Shape(void)"},
    msvc_case{"??0Shape@geo@@QEAA@XZ", "public: __cdecl geo::Shape::Shape(void) __ptr64"},
    msvc_case{"??0?$A@H@@QAE@XZ", "public: __thiscall A<int>::A<int>(void)"},
    msvc_case{"??1?$A@H@@QAE@XZ", "public: __thiscall A<int>::~A<int>(void)"},
    msvc_case{"??8Op@@QBE_NABU0@@Z", "public: bool __thiscall Op::operator==(struct Op const &) const"},
    msvc_case{"??BOp@@QBEHXZ", "public: __thiscall Op::operator int(void) const"},
    msvc_case{"??YOp@@QAEAAU0@H@Z", "public: struct Op & __thiscall Op::operator+=(int)"},
    msvc_case{"??2@YAPAXI@Z", "void * __cdecl operator new(unsigned int)"},
    msvc_case{"??_U@YAPAXI@Z", "void * __cdecl operator new[](unsigned int)"},
    msvc_case{"??_V@YAXPAX@Z", "void __cdecl operator delete[](void *)"},
    msvc_case{"??RF@@QBEHH@Z", "public: int __thiscall F::operator()(int) const"},
    msvc_case{"??_0A@@QAEAAU0@H@Z", "public: struct A & __thiscall A::operator/=(int)"},
    msvc_case{"??__MA@@QBEHABU0@@Z", "public: int __thiscall A::operator<=>(struct A const &) const"},
    msvc_case{"??__K_x@@YAXXZ", "void __cdecl operator \"\" _x(void)"},
    msvc_case{"??$?MUS@@@@YA_NUS@@0@Z", "bool __cdecl operator< <struct S>(struct S, struct S)"},
    msvc_case{"??_GShape@geo@@UAEPAXI@Z",
              "public: virtual void * __thiscall geo::Shape::`scalar deleting destructor'"
              "(unsigned int)"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Variables, MsvcNames, testing::Values(
    msvc_case{"?x@@3HA", "int x"},
    msvc_case{"?x@@3HB", "int const x"},
    msvc_case{"?x@@3HC", "int volatile x"},
    msvc_case{"?p@@3QAHA", "int * const p"},
    msvc_case{"?x@@3PEAHEA", "int * __ptr64 x"},
    msvc_case{"?arr@@3PAHA", "int *arr"},
    msvc_case{"?parr@@3PAY02HA", "int (*parr)[3]"},
    msvc_case{"?count@Shape@geo@@2HA", "public: static int geo::Shape::count"},
    msvc_case{"?hidden@A@@0HB", "private: static int const A::hidden"},
    msvc_case{"?kept@A@@1PAHA", "protected: static int *A::kept"},
    msvc_case{"?d@SM@@2UHasDtor@@A", "public: static struct HasDtor SM::d"},
    msvc_case{"?dm@@3PQA@@HQ1@", "int A::*dm"},
    msvc_case{"?dm@@3PEQA@@HEQ1@", "int A::* __ptr64 dm"},
    msvc_case{"?mfp@@3P8A@@AEXXZQ1@", "void (__thiscall A::*mfp)(void)"},
    msvc_case{"?mfp@@3P8A@@EAAXXZEQ1@", "void (__cdecl A::*mfp)(void) __ptr64"},
    msvc_case{"?lam@@3V<lambda_0>@@A", "class <lambda_0> lam"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Scopes, MsvcNames, testing::Values(
    msvc_case{"?helper@?A0xE071C824@@YAHH@Z", "int __cdecl `anonymous namespace'::helper(int)"},
    // The anonymous namespace takes no back-reference slot: 3 is L0 after deep, n2 and n1.
    msvc_case{"?deep@n2@?A0x8D9A7C1E@n1@@YAHUL0@@PAU3@PAPAU3@@Z",
              "int __cdecl n1::`anonymous namespace'::n2::deep(struct L0, struct L0 *, "
              "struct L0 **)"},
    msvc_case{"?x@?1??guarded@@YAHXZ@4HA", "int `int __cdecl guarded(void)'::`2'::x"},
    // The enclosing function's name shares the table: 1 is f.
    msvc_case{"?s@?1??f@@YAXXZ@4UL@?1??1@YAXXZ@A",
              "struct `void __cdecl f(void)'::`2'::L `void __cdecl f(void)'::`2'::s"},
    msvc_case{"??R<lambda_1>@?0??local_lambda@@YAHXZ@QBE?A?<auto>@@H@Z",
              "public: <auto> __thiscall `int __cdecl local_lambda(void)'::`1'::<lambda_1>::"
              "operator()(int) const"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Templates, MsvcNames, testing::Values(
    msvc_case{"??$ival@$04@@YAHXZ", "int __cdecl ival<5>(void)"},
    msvc_case{"??$ival@$0?0@@YAHXZ", "int __cdecl ival<-1>(void)"},
    msvc_case{"??$ival@$0HPPPPPPPPPPPPPPP@@@YAHXZ", "int __cdecl ival<9223372036854775807>(void)"},
    msvc_case{"??$pval@$1?xx@@3HA@@YAHXZ", "int __cdecl pval<&int xx>(void)"},
    msvc_case{"??$tf@US@@@@YAXUS@@0@Z", "void __cdecl tf<struct S>(struct S, struct S)"},
    msvc_case{"??$tt@UBox@@@@YAHPAU?$Box@H@@@Z", "int __cdecl tt<struct Box>(struct Box<int> *)"},
    msvc_case{"??$m@D@?$A@H@@QAEXD@Z", "public: void __thiscall A<int>::m<char>(char)"},
    msvc_case{"??$f@$$A6AXXZ@@YAXXZ", "void __cdecl f<void __cdecl(void)>(void)"},
    msvc_case{"??$f@$$CBH@@YAXXZ", "void __cdecl f<int const>(void)"},
    msvc_case{"??$v@$$V@@YAXXZ", "void __cdecl v<>(void)"},
    msvc_case{"??$v@H$$V@@YAXXZ", "void __cdecl v<int>(void)"},
    msvc_case{"?x@?$V@V?$W@H@@@@3HA", "int V<class W<int>>::x"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(SpecialNames, MsvcNames, testing::Values(
    msvc_case{"??_7Square@geo@@6B@", "const geo::Square::`vftable'"},
    msvc_case{"??_7D@@6BA@@B@@@", "const D::`vftable'{for `A's `B'}"},
    msvc_case{"??_7C@@6BB@@@", "const C::`vftable'{for `B'}"},
    msvc_case{"??_8D@@7B@", "const D::`vbtable'"},
    msvc_case{"??_R0?AUShape@geo@@@8", "struct geo::Shape `RTTI Type Descriptor'"},
    msvc_case{"??_R0H@8", "int `RTTI Type Descriptor'"},
    msvc_case{"??_R1A@?0A@EA@Shape@geo@@8",
              "geo::Shape::`RTTI Base Class Descriptor at (0,-1,0,64)'"},
    msvc_case{"??_R1A@A@3FA@V@@8", "V::`RTTI Base Class Descriptor at (0,0,4,80)'"},
    msvc_case{"??_R2D@@8", "D::`RTTI Base Class Array'"},
    msvc_case{"??_R3D@@8", "D::`RTTI Class Hierarchy Descriptor'"},
    msvc_case{"??_R4D@@6B@", "const D::`RTTI Complete Object Locator'"},
    msvc_case{"?f@C@@W7AEXXZ", "[thunk]:public: virtual void __thiscall C::f`adjustor{8}'(void)"},
    msvc_case{"?f@C@@WBA@EAAXXZ",
              "[thunk]:public: virtual void __cdecl C::f`adjustor{16}'(void) __ptr64"},
    msvc_case{"?g@D@@$4PPPPPPPM@A@AEXXZ",
              "[thunk]:public: virtual void __thiscall D::g`vtordisp{-4,0}'(void)"},
    msvc_case{"?g@D@@$R4A@PPPPPPPM@3A@AEXXZ",
              "[thunk]:public: virtual void __thiscall D::g`vtordispex{0,-4,4,0}'(void)"},
    msvc_case{"??_9A@@$BA@AE", "[thunk]: __thiscall A::`vcall'{0,{flat}}' }'"},
    msvc_case{"??__Edyn@@YAXXZ", "void __cdecl `dynamic initializer for 'dyn''(void)"},
    msvc_case{"??__Edyn2@ns@@YAXXZ", "void __cdecl ns::`dynamic initializer for 'dyn2''(void)"},
    msvc_case{"??__E?m@SM@@2HA@@YAXXZ",
              "void __cdecl `dynamic initializer for 'public: static int SM::m''(void)"},
    msvc_case{"??__Fhd@@YAXXZ", "void __cdecl `dynamic atexit destructor for 'hd''(void)"},
    msvc_case{"??__Fh@?1??guarded@@YAHXZ@YAXXZ",
              "void __cdecl `int __cdecl guarded(void)'::`2'::`dynamic atexit destructor for "
              "'h''(void)"},
    msvc_case{"?$TSS0@?1??guarded@@YAHXZ@4HA",
              "int `int __cdecl guarded(void)'::`2'::`local static thread guard'{0}"},
    msvc_case{"??_C@_0N@FIHACJEH@Hello?0?5world?$AA@", "`string'"}));
// clang-format on

// A guard's number is optional, so a guard name cut before it is still whole.
TEST(MsvcDemangle, StaticGuardNumberIsOptional) {
  // A digit after the guard marker adds a braced number to the text. Without it the name is still
  // whole, so this shape cannot join the MsvcNames rows, whose truncation test requires every
  // strict prefix to fail.
  unique_free_ptr<char> numbered(msvc_demangle("??_B?1??f@@YAXXZ@51", 0));
  ASSERT_NE(numbered, nullptr);
  EXPECT_STREQ(numbered.get(), "`void __cdecl f(void)'::`2'::`local static guard'{2}");
  unique_free_ptr<char> plain(msvc_demangle("??_B?1??f@@YAXXZ@5", 0));
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain.get(), "`void __cdecl f(void)'::`2'::`local static guard'");
}

TEST(MsvcDemangle, RejectsWhatIsNotAWholeName) {
  // Covers empty and non-mangled input, each cut point of a short variable name, trailing bytes,
  // back-references that point nowhere, numbers out of range and unknown codes.
  for (const char* name : {
           "",
           "f",
           "_main",
           "_Z1fv",
           "?",
           "??",
           "?x",
           "?x@",
           "?x@@",
           "?x@@3HA@",
           "?x@@3HAX",
           "??@4b7d3e8f2a1c0b9e8d7c6b5a4f3e2d1c@",  // a hashed over-long name prints unchanged
           "?f@@YAX0@Z",                            // parameter back-reference before any parameter
           "?f@@YAXU1@@Z",                          // name back-reference past the table
           "?f@@YAXP6AX0@Z@Z",                  // a parameter is remembered only once it is whole
           "??0@QAE@XZ",                        // a constructor without a class
           "?f@@YAXPAYPPPPPPPPPPPPPPPP@H@Z",    // more dimensions than the name holds
           "??$f@$0PPPPPPPPPPPPPPPPP@@@YAXXZ",  // seventeen hexadecimal digits
           "??$f@$0IAAAAAAAAAAAAAAA@@@YAXXZ",   // past the signed 64-bit range
           "?f@@YKXXZ",                         // unknown calling convention
           "?x@@3HE",                           // unknown storage class
       }) {
    unique_free_ptr<char> text(msvc_demangle(name, 0));
    // Streaming text.get() happens only on failure, when text is non-null, and shows what the
    // rejected name produced.
    EXPECT_EQ(text, nullptr) << name << " -> " << text.get();
  }
}

// Opens depth "P6AX" prefixes, places one "X" innermost, then closes each level with "Z@". Depth 2
// gives "?f@@YAXP6AXP6AXXZ@Z@Z", which the test below expects to print as two nested function
// pointers.
std::string nested_pointers(std::size_t depth) {
  std::string name = "?f@@YAX";
  for (std::size_t i = 0; i < depth; ++i) name += "P6AX";
  name += "X";
  for (std::size_t i = 0; i < depth; ++i) name += "Z@";
  return name + "Z";
}

// Checks both sides of each bound: a shallow name succeeds, a name at the limit fails, and lifting
// the limit moves but does not remove it.
TEST(MsvcDemangle, NestingIsBounded) {
  // Within the limit the name demangles, innermost function first.
  unique_free_ptr<char> shallow(msvc_demangle(nested_pointers(2).c_str(), 0));
  ASSERT_NE(shallow, nullptr);
  EXPECT_STREQ(shallow.get(), "void __cdecl f(void (__cdecl *)(void (__cdecl *)(void)))");
  // Exactly msvc_recursion_limit levels is already too deep for the default mode.
  std::string deep = nested_pointers(msvc_recursion_limit);
  EXPECT_EQ(unique_free_ptr<char>(msvc_demangle(deep.c_str(), 0)), nullptr);
  // Lifting the limit raises it to a bound that still protects the stack.
  unique_free_ptr<char> lifted(msvc_demangle(deep.c_str(), DEM_NO_RECURSE_LIMIT));
  EXPECT_NE(lifted, nullptr);
  // One level past msvc_recursion_hard_limit fails even with the limit lifted.
  std::string abyss = nested_pointers(msvc_recursion_hard_limit + 1);
  EXPECT_EQ(unique_free_ptr<char>(msvc_demangle(abyss.c_str(), DEM_NO_RECURSE_LIMIT)), nullptr);
  // Each of the 100000 repetitions opens another template argument list that is never closed, so
  // with the limit lifted the parse must still end with null rather than nest that deep.
  std::string templates = "?x@@3";
  for (int i = 0; i < 100000; ++i) templates += "V?$A@";
  EXPECT_EQ(unique_free_ptr<char>(msvc_demangle(templates.c_str(), DEM_NO_RECURSE_LIMIT)), nullptr);
}

// Each parameter is a pointer to a function taking the previous one twice: the text doubles
// with every parameter while the name grows by a few bytes, and the output stays bounded.
TEST(MsvcDemangle, SharedParametersStayBounded) {
  // The first parameter is a pointer to a function taking two ints; each later one refers back to
  // the one before, so the printed text grows much faster than the name.
  std::string name = "?f@@YAXP6AXHH@Z";
  // k runs from 0 to 8, adding nine parameters for ten in all; each writes its index twice, as
  // "P6AX00@Z" for k = 0.
  for (int k = 0; k < 9; ++k) name += "P6AX" + std::to_string(k) + std::to_string(k) + "@Z";
  name += "@Z";
  auto start = std::chrono::steady_clock::now();
  unique_free_ptr<char> text(msvc_demangle(name.c_str(), 0));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_NE(text, nullptr);
  // Nine doublings would multiply the innermost text by 512; the output must instead stay within
  // msvc_output_ceiling_base bytes.
  EXPECT_LE(std::strlen(text.get()), msvc_output_ceiling_base);
  // A generous wall-clock bound, so the check catches runaway work rather than machine speed.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Every name clang emits for the harvest sources demangles, and none of the Itanium names of
// the other lists is taken for a Microsoft name.
TEST(MsvcDemangle, HarvestedNamesDemangle) {
  // The directory comes from the SYMSCAN_DEMANGLE_DATA macro, fixed at build time.
  std::ifstream in(SYMSCAN_DEMANGLE_DATA "/msvc-names.txt");
  int count = 0;
  // count grows after each line's body, so it ends as the number of lines read; an unreadable file
  // yields no lines and fails only the count check.
  for (std::string line; std::getline(in, line); ++count) {
    unique_free_ptr<char> text(msvc_demangle(line.c_str(), 0));
    ASSERT_NE(text, nullptr) << line;
    EXPECT_EQ(std::strchr(text.get(), '@'), nullptr) << line << " -> " << text.get();
  }
  // More than 200 lines means the data file was actually read, so the loop above cannot pass
  // vacuously.
  EXPECT_GT(count, 200);
  // Each line of the Itanium list must be refused, as "_Z1fv" is in RejectsWhatIsNotAWholeName.
  std::ifstream itanium(SYMSCAN_DEMANGLE_DATA "/itanium-compiler-names.txt");
  for (std::string line; std::getline(itanium, line);)
    EXPECT_EQ(unique_free_ptr<char>(msvc_demangle(line.c_str(), 0)), nullptr) << line;
}

}  // namespace
