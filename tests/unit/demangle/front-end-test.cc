// The demangling front end: the style table, style selection, the growable result text,
// scheme selection in demangle_any and the symbol wrapper.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "demangle/demangle.h"

namespace {

// Restores the process-wide style after each test.
class FrontEnd : public testing::Test {
 protected:
  // Tests change the process-wide current_demangle_style through demangle_set_style; saving it
  // here and restoring it in TearDown keeps each test starting from the same style.
  void SetUp() override { saved_ = current_demangle_style; }
  void TearDown() override { current_demangle_style = saved_; }
  demangle_style saved_ = auto_demangling;
};

// The table's order must match names[] entry by entry; the static_assert fails the build if
// demangle_style_count changes, and every name must map back to its own value.
TEST_F(FrontEnd, StyleTableOrderAndValues) {
  const char* names[] = {"none", "auto", "qrv-v3", "java", "gnat", "dlang", "rust", "msvc"};
  const demangle_style values[] = {-1, 0x100, 0x4000, 4, 0x8000, 0x10000, 0x20000, 0x80000};
  static_assert(std::size(names) == demangle_style_count);
  for (std::size_t i = 0; i < demangle_style_count; ++i) {
    EXPECT_STREQ(demangle_style_table[i].name, names[i]);
    EXPECT_EQ(demangle_style_table[i].style, values[i]);
    EXPECT_NE(demangle_style_table[i].description, nullptr);
    EXPECT_EQ(demangle_style_from_name(names[i]), values[i]);
  }
  // Holds only if auto is the starting style and every earlier test restored the style it changed.
  EXPECT_EQ(current_demangle_style, auto_demangling);
}

// Names are matched exactly: a different case, a trailing space or another spelling such as
// "gnu-v3" all give unknown_demangling.
TEST_F(FrontEnd, UnknownStyleNames) {
  for (const char* name : {"", "Auto", "QRV-V3", "gnu-v3", "rust ", "c++"})
    EXPECT_EQ(demangle_style_from_name(name), unknown_demangling) << name;
}

// demangle_set_style returns the style it set, or 0 when it refuses one, and a refusal leaves the
// current style alone; 0 itself and combined bits such as 0x101 or 0x4004 are refused.
TEST_F(FrontEnd, SetStyleAcceptsOnlyTheNamedStyles) {
  EXPECT_EQ(demangle_set_style(gnat_demangling), gnat_demangling);
  EXPECT_EQ(current_demangle_style, gnat_demangling);
  for (demangle_style bad : {0, 1, 2, 0x101, 0x4004, 0x40000, -2}) {
    EXPECT_EQ(demangle_set_style(bad), 0) << bad;
    EXPECT_EQ(current_demangle_style, gnat_demangling);
  }
  EXPECT_EQ(demangle_set_style(no_demangling), no_demangling);
  EXPECT_EQ(current_demangle_style, no_demangling);
}

// Under none every name comes back as its own heap copy, even "" and names that would demangle;
// text != name shows it is a copy and not the input pointer.
TEST_F(FrontEnd, StyleNoneCopiesEveryName) {
  demangle_set_style(no_demangling);
  for (const char* name : {"_Z1fv", "main", "", "_RNvC1a1b"}) {
    unique_free_ptr<char> text(demangle_any(name, DEM_PARAMS | DEM_QUALIFIERS));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), name);
    EXPECT_NE(text.get(), name);
  }
}

struct any_case {
  demangle_style style;
  const char* mangled;
  int options;
  const char* expected;  // nullptr: no result
};

std::ostream& operator<<(std::ostream& os, const any_case& c) {
  return os << c.style << " " << c.mangled << " [" << c.options << "]";
}

class DemangleAny : public testing::TestWithParam<any_case> {
 protected:
  void SetUp() override { saved_ = current_demangle_style; }
  void TearDown() override { current_demangle_style = saved_; }
  demangle_style saved_ = auto_demangling;
};

// The case's style must be accepted first, or the check would run under whatever style was
// current.
TEST_P(DemangleAny, SelectsSchemes) {
  const any_case& c = GetParam();
  ASSERT_EQ(demangle_set_style(c.style), c.style);
  unique_free_ptr<char> text(demangle_any(c.mangled, c.options));
  if (!c.expected) {
    EXPECT_EQ(text, nullptr) << text.get();
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), c.expected);
  }
}

// The option set used by most cases: print parameters and qualifiers.
constexpr int lister = DEM_PARAMS | DEM_QUALIFIERS;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Styles, DemangleAny, testing::Values(
    any_case{auto_demangling, "_Z1fv", lister, "f()"},
    any_case{auto_demangling, "_ZNK1A1fEv", 0, "A::f"},
    any_case{auto_demangling, "main", lister, nullptr},
    any_case{auto_demangling, "Foo", lister, nullptr},
    // Java and Ada are never tried under auto.
    any_case{auto_demangling, "pkg__proc", lister, nullptr},
    any_case{itanium_demangling, "_Z1fv", lister, "f()"},
    any_case{itanium_demangling, "main", lister, nullptr},
    // A Rust legacy name is a well-formed nested name; the Itanium style reads it as one.
    any_case{itanium_demangling, "_ZN3foo3bar17h0123456789abcdefE", lister,
             "foo::bar::h0123456789abcdef"},
    any_case{java_demangling, "_ZN4java4lang6Object4waitEx", lister, "java.lang.Object.wait(long)"},
    any_case{java_demangling, "_ZN1A1fIiEEvT_", 0, "A.f<int>(int)void"},
    any_case{java_demangling, "main", lister, nullptr},
    any_case{gnat_demangling, "pkg__proc", lister, "pkg.proc"},
    any_case{gnat_demangling, "_Z1fv", lister, "<_Z1fv>"},
    any_case{gnat_demangling, "<pkg>", lister, "<pkg>"},
    // Style bits in the options take precedence over the current style.
    any_case{gnat_demangling, "_Z1fv", DEM_PARAMS | DEM_ITANIUM, "f()"},
    any_case{auto_demangling, "pkg__proc", DEM_GNAT, "pkg.proc"},
    any_case{auto_demangling, "_ZNK1A1fEv", DEM_JAVA | DEM_PARAMS, "A.f() const"},
    // The Microsoft scheme only by choice: "auto" never tries it, and it reads nothing else.
    any_case{msvc_demangling, "?f@@YAXXZ", lister, "void __cdecl f(void)"},
    any_case{msvc_demangling, "_Z1fv", lister, nullptr},
    any_case{msvc_demangling, "main", lister, nullptr},
    any_case{auto_demangling, "?f@@YAXXZ", lister, nullptr},
    any_case{itanium_demangling, "?f@@YAXXZ", lister, nullptr},
    any_case{auto_demangling, "?f@@YAXXZ", DEM_MSVC, "void __cdecl f(void)"}));
// clang-format on

TEST(GrowableText, DoublesFromTwo) {
  // Capacity starts at 2 and doubles until length plus the terminator fits: "abc" needs 4, then 5
  // + 1 gives 8, and 17 + 1 needs 18, past 16, so 32.
  growable_text t;
  t.append("abc", 3);
  EXPECT_EQ(t.capacity, 4u);
  EXPECT_EQ(t.length, 3u);
  EXPECT_STREQ(t.text, "abc");
  t.append("de", 2);
  EXPECT_EQ(t.capacity, 8u);
  t.append("", 0);
  EXPECT_EQ(t.capacity, 8u);
  // The sink takes the text, its length and the buffer, so the demangler can write straight into a
  // growable_text.
  growable_text_sink("fghijklmnopq", 12, &t);
  EXPECT_EQ(t.capacity, 32u);
  EXPECT_STREQ(t.text, "abcdefghijklmnopq");
  EXPECT_FALSE(t.failed);
  // release hands the buffer to the caller and leaves the object without text.
  unique_free_ptr<char> text(t.release());
  EXPECT_STREQ(text.get(), "abcdefghijklmnopq");
  EXPECT_EQ(t.text, nullptr);
}

TEST(GrowableText, FailureDropsTextAndLaterAppends) {
  growable_text t;
  t.append("abc", 3);
  // A length of SIZE_MAX cannot be added to the current length, so the append fails; the failure
  // frees the text, zeroes length and capacity and stays set, so later appends are dropped and
  // release returns null.
  t.append("x", static_cast<std::size_t>(-1));  // cannot be represented
  EXPECT_TRUE(t.failed);
  EXPECT_EQ(t.text, nullptr);
  EXPECT_EQ(t.length, 0u);
  EXPECT_EQ(t.capacity, 0u);
  t.append("abc", 3);
  EXPECT_EQ(t.text, nullptr);
  EXPECT_EQ(t.release(), nullptr);
}

TEST(GrowableText, TruncateAndClear) {
  growable_text t;
  t.append("abcdef");
  // Truncating to 2 shortens the text, while truncating to 5, past the length, leaves it as it is.
  t.truncate(2);
  EXPECT_STREQ(t.text, "ab");
  t.truncate(5);
  EXPECT_STREQ(t.text, "ab");
  t.append('c');
  EXPECT_STREQ(t.text, "abc");
  // clear frees the text and leaves the object empty with failed still false.
  t.clear();
  EXPECT_EQ(t.text, nullptr);
  EXPECT_FALSE(t.failed);
}

// leading is the character dropped from the front of the name when it is there, or '\0' for none.
struct symbol_case {
  const char* name;
  char leading;
  const char* expected;  // nullptr: no result
};

std::ostream& operator<<(std::ostream& os, const symbol_case& c) { return os << c.name; }

class SymbolWrapper : public testing::TestWithParam<symbol_case> {};

TEST_P(SymbolWrapper, KeepsPrefixAndSuffix) {
  const symbol_case& c = GetParam();
  // A leading character that matches is stripped, and the rest is returned even when it does not
  // demangle: "_Z1fv" with '_' gives "Z1fv". Without a strip, a name that does not demangle gives
  // null: "main". A prefix of '.' and '$' and a suffix from the first '@' are kept around the
  // demangled part, so "_.$_Z1fv@V" gives ".$f()@V".
  unique_free_ptr<char> text(demangle_symbol_name(c.name, c.leading, lister | DEM_ITANIUM));
  if (!c.expected) {
    EXPECT_EQ(text, nullptr) << text.get();
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), c.expected);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, SymbolWrapper, testing::Values(
    symbol_case{"_Z1fv", '\0', "f()"},
    symbol_case{"__Z1fv", '_', "f()"},
    symbol_case{"_Z1fv", '_', "Z1fv"},
    symbol_case{"_main", '_', "main"},
    symbol_case{"main", '_', nullptr},
    symbol_case{"main", '\0', nullptr},
    symbol_case{"_", '_', ""},
    symbol_case{"", '_', nullptr},
    symbol_case{"._Z1fv", '\0', ".f()"},
    symbol_case{"$.._Z1fv", '\0', "$..f()"},
    symbol_case{"_Z1fv@@GLIBCXX_3.4", '\0', "f()@@GLIBCXX_3.4"},
    symbol_case{"_Z1fv@V1@V2", '\0', "f()@V1@V2"},
    symbol_case{"_.$_Z1fv@V", '_', ".$f()@V"},
    symbol_case{"_foo@V1", '_', "foo@V1"},
    symbol_case{".foo@V1", '\0', nullptr},
    symbol_case{"_Z1fv@", '\0', "f()@"}));
// clang-format on

class MsvcSymbolWrapper : public testing::TestWithParam<symbol_case> {};

// Under the msvc style a '?' name goes to the demangler whole, behind an optional import
// prefix; any other name is handled as under every other style.
TEST_P(MsvcSymbolWrapper, KeepsAtSignsOfMicrosoftNames) {
  const symbol_case& c = GetParam();
  // DEM_MSVC in the options picks the Microsoft rules, whatever the current style.
  unique_free_ptr<char> text(demangle_symbol_name(c.name, c.leading, lister | DEM_MSVC));
  if (!c.expected) {
    EXPECT_EQ(text, nullptr) << text.get();
  } else {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), c.expected);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, MsvcSymbolWrapper, testing::Values(
    symbol_case{"?f@@YAXXZ", '_', "void __cdecl f(void)"},
    symbol_case{"?f@@YAXXZ", '\0', "void __cdecl f(void)"},
    symbol_case{"??_7Square@geo@@6B@", '_', "const geo::Square::`vftable'"},
    symbol_case{"__imp_?f@@YAXXZ", '_', "__imp_void __cdecl f(void)"},
    symbol_case{"__imp_?f@@YAXXZ", '\0', "__imp_void __cdecl f(void)"},
    // Malformed or hashed: the raw name is printed.
    symbol_case{"?f@@YAXX", '_', nullptr},
    symbol_case{"__imp_?f@@YAXX", '_', nullptr},
    symbol_case{"??@4b7d3e8f2a1c0b9e8d7c6b5a4f3e2d1c@", '_', nullptr},
    // Not Microsoft names: the leading underscore still goes and '@' is still a suffix.
    symbol_case{"_main", '_', "main"},
    symbol_case{"_data@8", '_', "data@8"},
    symbol_case{"__imp__GetTickCount@0", '_', "_imp__GetTickCount@0"},
    symbol_case{"__Z1fv", '_', "_Z1fv"},
    symbol_case{"main", '_', nullptr},
    symbol_case{"_?f@@YAXXZ", '_', "?f@@YAXXZ"}));
// clang-format on

TEST(SymbolWrapperStyle, MsvcStyleComesFromTheCurrentStyle) {
  // This test has no fixture, so it saves the style itself and restores it before any assertion
  // can return early.
  demangle_style saved = current_demangle_style;
  demangle_set_style(msvc_demangling);
  // The options carry no style bits, so the current msvc style decides and "?x@@3HA" gives "int
  // x"; under none the same name comes back unchanged.
  unique_free_ptr<char> text(demangle_symbol_name("?x@@3HA", '_', lister));
  demangle_set_style(no_demangling);
  unique_free_ptr<char> copy(demangle_symbol_name("?x@@3HA", '_', lister));
  current_demangle_style = saved;
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "int x");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy.get(), "?x@@3HA");
}

TEST(SymbolWrapperStyle, StyleNoneReturnsTheNameWithoutItsLeadingCharacter) {
  demangle_style saved = current_demangle_style;
  demangle_set_style(no_demangling);
  // Under none the leading '_' is still dropped while the rest, suffix included, is copied:
  // "__Z1fv@V" gives "_Z1fv@V".
  unique_free_ptr<char> text(demangle_symbol_name("__Z1fv@V", '_', lister));
  current_demangle_style = saved;
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "_Z1fv@V");
}

}  // namespace
