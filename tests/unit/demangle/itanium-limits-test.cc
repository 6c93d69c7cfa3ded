// Limits of the Itanium demangler: the input length limit, the ceilings on work and output
// that stop names describing exponential text, the nesting bounds that hold even with
// DEM_NO_RECURSE_LIMIT, and regression inputs found by fuzzing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "demangle/demangle.h"

namespace {

std::string base36(unsigned value) {
  std::string digits;
  do {
    unsigned d = value % 36;
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    value /= 36;
  } while (value);
  return digits;
}

// The back-reference to substitution entry `index`.
std::string sub(unsigned index) { return index == 0 ? "S_" : "S" + base36(index - 1) + "_"; }

// f(A, B<A, A>, B<B<A, A>, B<A, A> >, ...): every level doubles the printed text.
std::string doubling_bomb(unsigned levels) {
  std::string s = "_Z1f1A1BIS_S_E";  // entries: A, B, B<A, A>
  for (unsigned k = 1; k < levels; ++k) s += "S0_I" + sub(k + 1) + sub(k + 1) + "E";
  return s;
}

char* demangle(const std::string& name, int options) {
  return itanium_demangle(name.c_str(), options);
}

TEST(ItaniumLimits, InputLengthLimit) {
  std::string at_limit = "_Z1018" + std::string(1018, 'x');
  std::string over_limit = "_Z1019" + std::string(1019, 'x');
  ASSERT_EQ(at_limit.size(), 1024u);
  ASSERT_EQ(over_limit.size(), 1025u);
  unique_free_ptr<char> a(demangle(at_limit, DEM_PARAMS));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(a.get()), std::string(1018, 'x'));
  unique_free_ptr<char> b(demangle(over_limit, DEM_PARAMS));
  EXPECT_EQ(b, nullptr);
  unique_free_ptr<char> c(demangle(over_limit, DEM_PARAMS | DEM_NO_RECURSE_LIMIT));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c.get()), std::string(1019, 'x'));
}

TEST(ItaniumLimits, SmallBombsStillPrint) {
  // Five levels print 2^5 copies of A: well inside the ceilings.
  unique_free_ptr<char> text(demangle(doubling_bomb(3), DEM_PARAMS));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(
      text.get(),
      "f(A, B<A, A>, B<B<A, A>, B<A, A> >, B<B<B<A, A>, B<A, A> >, B<B<A, A>, B<A, A> > >)");
}

class ItaniumBombs : public testing::TestWithParam<int> {};

TEST_P(ItaniumBombs, ExponentialNamesFailQuickly) {
  const std::string bombs[] = {
      doubling_bomb(40),
      doubling_bomb(80),
      // Function types whose parameters are two copies of the pointer before.
      [] {
        std::string s = "_Z1f1APFvS_S_E";  // entries: A, void (A, A), pointer to it
        for (unsigned k = 1; k < 40; ++k) s += "PFv" + sub(2 * k) + sub(2 * k) + "E";
        return s;
      }(),
      // The doubling inside template arguments, printed again through a template parameter.
      [] {
        std::string s = "_Z1fI1A1BIS_S_E";
        for (unsigned k = 1; k < 40; ++k) s += "S0_I" + sub(k + 1) + sub(k + 1) + "E";
        return s + "EvT_";
      }(),
      // Nested conversion-operator argument lists that the parser reads and backtracks over.
      [] {
        std::string s = "_ZN1Acv";
        for (int k = 0; k < 120; ++k) s += "T_I";
        return s + "i" + std::string(120, 'E') + "Ev";
      }(),
  };
  for (const std::string& name : bombs) {
    ASSERT_LE(name.size(), 1024u);
    auto start = std::chrono::steady_clock::now();
    unique_free_ptr<char> text(demangle(name, GetParam()));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    if (text) {
      EXPECT_LT(std::strlen(text.get()), 64u << 20) << name;
    }
  }
  EXPECT_EQ(unique_free_ptr<char>(demangle(doubling_bomb(40), GetParam())), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Options, ItaniumBombs,
                         testing::Values(DEM_PARAMS, DEM_PARAMS | DEM_NO_RECURSE_LIMIT,
                                         DEM_PARAMS | DEM_VERBOSE | DEM_JAVA));

// Deep nesting must fail cleanly rather than exhaust the stack, also when the length and
// function-nesting limits are lifted.
class ItaniumDeepNesting : public testing::TestWithParam<std::string> {};

TEST_P(ItaniumDeepNesting, FailsWithoutCrashing) {
  unique_free_ptr<char> lifted(demangle(GetParam(), DEM_PARAMS | DEM_NO_RECURSE_LIMIT));
  EXPECT_EQ(lifted, nullptr);
  unique_free_ptr<char> limited(demangle(GetParam(), DEM_PARAMS));
  EXPECT_EQ(limited, nullptr);
}

std::string repeat(const std::string& unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Shapes, ItaniumDeepNesting, testing::Values(
    "_Z1f" + repeat("P", 300000) + "i",
    "_Z1f" + repeat("FP", 200000) + "i",
    "_Z1f" + repeat("1aI", 200000) + "i" + repeat("E", 200000),
    "_Z1fIiEDT" + repeat("ng", 200000) + "fp_E",
    "_Z1f" + repeat("A1_", 200000) + "i",
    "_Z1f" + repeat("ZN1a", 100000) + "i",
    "_Z1f" + repeat("N1aIXadL", 100000),
    "_Z1fIiEDT" + repeat("cl", 100000) + "fp_",
    "_Z1f" + repeat("P", 3000) + "i"));  // parses, but prints deeper than the printer allows

TEST(ItaniumLimits, LongNamesWithLiftedLimit) {
  // 500 parameters of a 200-character class: about 100 KB in and out.
  const std::string id(200, 'x');
  // clang-format on
  std::string name = "_Z1f";
  std::string expected = "f(";
  for (int i = 0; i < 500; ++i) {
    name += "200" + id;
    expected += id + (i < 499 ? ", " : ")");
  }
  unique_free_ptr<char> text(demangle(name, DEM_PARAMS | DEM_NO_RECURSE_LIMIT));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text.get()), expected);
  EXPECT_EQ(unique_free_ptr<char>(demangle(name, DEM_PARAMS)), nullptr);
}

TEST(ItaniumLimits, ParameterListsDeeperThanThePrinterFail) {
  // A parameter list prints as a chain; past the printer's nesting bound the name fails.
  std::string name = "_Z1f" + std::string(2000, 'i');
  EXPECT_EQ(unique_free_ptr<char>(demangle(name, DEM_PARAMS | DEM_NO_RECURSE_LIMIT)), nullptr);
  name = "_Z1f" + std::string(1000, 'i');
  EXPECT_NE(unique_free_ptr<char>(demangle(name, DEM_PARAMS)), nullptr);
}

TEST(ItaniumLimits, ManySubstitutions) {
  // 300 distinct classes, then a reference to the last one: the table grows past its first
  // block and base-36 indices carry.
  std::string name = "_Z1f";
  std::string expected = "f(";
  for (int i = 0; i < 300; ++i) {
    std::string id = "c" + std::to_string(i);
    name += std::to_string(id.size()) + id;
    expected += id + ", ";
  }
  name += sub(299) + sub(0);
  expected += "c299, c0)";
  const int options = DEM_PARAMS | DEM_NO_RECURSE_LIMIT;
  unique_free_ptr<char> text(demangle(name, options));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text.get()), expected);
  unique_free_ptr<char> beyond(demangle(name.substr(0, name.size() - 2) + sub(300), options));
  EXPECT_EQ(beyond, nullptr);
}

TEST(ItaniumLimits, OverflowingNumbersFail) {
  const char* names[] = {
      "_Z99999999999f",          "_Z1fIiEvT99999999999_",     "_Z1fS99999999999999_",
      "_Z1fSZZZZZZZZZZZZZZZ_",   "_Z1fDF99999999_",           "_Z1fDF70000_",
      "_ZZ1fvE1x__99999999999_", "_Z1fIiEDTfp2147483647_ET_", "_ZTv0_n99999999999_N1A1fEv",
      "_ZGr9999999999_a"};
  for (const char* name : names) {
    unique_free_ptr<char> text(itanium_demangle(name, DEM_PARAMS));
    EXPECT_EQ(text, nullptr) << name;
  }
  // A dimension is kept as written, so a long one is fine.
  unique_free_ptr<char> dim(itanium_demangle("_Z1fA99999999999_i", DEM_PARAMS));
  ASSERT_NE(dim, nullptr);
  EXPECT_STREQ(dim.get(), "f(int [99999999999])");
}

// Inputs found by fuzzing, run through the option sets the fuzz target uses.
TEST(ItaniumFuzzRegressions, NoCrash) {
  const std::string inputs[] = {
      // 918 nested rvalue references read as a bare type: printing went past the stack of
      // an unoptimised sanitizer build before reaching the nesting bound.
      std::string(918, 'O') + "c\xcf\xac\xa0\xf5",
  };
  const int option_sets[] = {DEM_ITANIUM | DEM_PARAMS,
                             DEM_ITANIUM | DEM_PARAMS | DEM_NO_RECURSE_LIMIT,
                             DEM_ITANIUM | DEM_TYPES | DEM_VERBOSE | DEM_NO_RECURSE_LIMIT,
                             DEM_JAVA | DEM_TYPES | DEM_VERBOSE | DEM_NO_RECURSE_LIMIT};
  for (const std::string& input : inputs)
    for (int options : option_sets) std::free(demangle_any(input.c_str(), options));
  unique_free_ptr<char> text(itanium_demangle(inputs[0].c_str(), DEM_TYPES | DEM_NO_RECURSE_LIMIT));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text.get()), "char" + repeat("&&", 918));
}

// Each recursive shape, nested just inside the printer's bound, prints without exhausting the
// stack of the (unoptimised, sanitized) test build.
class ItaniumDeepestPrintable : public testing::TestWithParam<std::string> {};

TEST_P(ItaniumDeepestPrintable, Prints) {
  unique_free_ptr<char> text(demangle(GetParam(), DEM_TYPES | DEM_NO_RECURSE_LIMIT));
  EXPECT_NE(text, nullptr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Shapes, ItaniumDeepestPrintable, testing::Values(
    repeat("O", 1000) + "i",
    repeat("R", 1000) + "i",
    repeat("P", 1000) + "i",
    repeat("K", 1000) + "i",
    repeat("A1_", 1000) + "i",
    repeat("M1a", 1000) + "i",
    repeat("PF", 500) + "vv" + repeat("Ev", 499) + "E",
    repeat("1aI", 500) + "i" + repeat("E", 500),
    repeat("U1a", 1000) + "i",
    repeat("Dp", 1000) + "i",
    "1aIX" + repeat("ng", 1000) + "Li1EEE",
    "1aIX" + repeat("plLi1E", 500) + "Li1EEE",
    "1aIX" + repeat("quLi1ELi1E", 500) + "Li1EEE",
    "N1a" + repeat("B1b", 1000) + "E",
    "_Z" + repeat("Th_", 1000) + "1fv"));
// clang-format on

}  // namespace
