// Rust demangler: legacy and v0 names written by hand from the manglings' rules, names harvested
// from real rustc output, and hostile inputs (back references, depth, huge numbers, Punycode).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "demangle/rust-demangle.h"

namespace {

// One row of a parameterized table: the mangled input, the exact text the demangler must produce
// (or null when it must return nothing), and option flags passed through unchanged. Rows that give
// only two fields run with options 0.
struct demangle_case {
  const char* mangled;
  const char* expected;  // null: no result
  int options = 0;
};

// Lets gtest name a failing parameter by its mangled input and options. The expected text is left
// out, which also keeps a possibly null pointer out of the stream.
std::ostream& operator<<(std::ostream& os, const demangle_case& c) {
  return os << c.mangled << " (options " << c.options << ")";
}

// Wraps rust_symbol_demangle so callers get a std::string and a success flag, never the raw heap
// buffer. The flag is needed because failure and empty text both come back as "".
std::string demangled(const char* mangled, int options, bool* ok) {
  char* text = rust_symbol_demangle(mangled, options);
  *ok = text != nullptr;
  // Building a std::string from a null pointer is undefined, so failure maps to the empty string
  // here.
  std::string result = text ? text : "";
  // Runs on both paths: std::free on a null pointer does nothing.
  std::free(text);
  return result;
}

// Checks one table row. A null expectation demands failure and prints whatever text came back.
// Otherwise success is asserted first, so a failed demangle stops the case instead of also
// reporting a mismatch against "".
void expect_case(const demangle_case& c) {
  bool ok;
  std::string text = demangled(c.mangled, c.options, &ok);
  if (c.expected == nullptr) {
    EXPECT_FALSE(ok) << "unexpected text: " << text;
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(text, c.expected);
  }
}

// ---- legacy ----

class RustLegacy : public testing::TestWithParam<demangle_case> {};

// Each legacy row runs through expect_case. The rows below cover hash validation, '$' escapes,
// '..' separators and malformed lengths.
TEST_P(RustLegacy, Demangles) { expect_case(GetParam()); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, RustLegacy,
    testing::Values(
        demangle_case{"_ZN3foo3bar17h05af221e174051e9E", "foo::bar"},
        demangle_case{"_ZN3foo3bar17h05af221e174051e9E", "foo::bar::h05af221e174051e9", DEM_VERBOSE},
        // A '.'-suffix after the closing 'E' is ignored.
        demangle_case{"_ZN3foo3bar17h05af221e174051e9E.llvm.1234", "foo::bar"},
        // The hash needs at least five distinct hexadecimal digits.
        demangle_case{"_ZN3foo17h1111222233334444E", nullptr},
        demangle_case{"_ZN3foo17h1111222233334445E", "foo"},
        demangle_case{"_ZN3foo17h0000000000000000E", nullptr},
        // Upper-case hexadecimal is not a hash; nor is a hash segment of another length.
        demangle_case{"_ZN3foo17h05AF221E174051E9E", nullptr},
        demangle_case{"_ZN3foo16h05af221e174051eE", nullptr},
        // No hash at all: the nested name is left to the Itanium scheme.
        demangle_case{"_ZN3foo3barE", nullptr},
        demangle_case{"_ZN3foo3bar17h05af221e174051e9", nullptr},
        // Escapes.
        demangle_case{"_ZN4core3ptr46drop_in_place$LT$alloc..vec..Vec$LT$u8$GT$$GT$17h024d3804017d666cE",
                      "core::ptr::drop_in_place<alloc::vec::Vec<u8>>"},
        demangle_case{"_ZN23$LP$$BP$$RF$$SP$$C$$RP$17h05af221e174051e9E", "(*&@,)"},
        demangle_case{"_ZN7a$u20$b17h05af221e174051e9E", "a b"},
        demangle_case{"_ZN7a$u7f$b17h05af221e174051e9E", "a\x7f" "b"},
        // $u1f$ lies below 0x20: the rest of the identifier prints verbatim.
        demangle_case{"_ZN11a$u1f$$LT$b17h05af221e174051e9E", "a$u1f$$LT$b"},
        demangle_case{"_ZN7a$u7B$b17h05af221e174051e9E", "a$u7B$b"},
        demangle_case{"_ZN5a$X$b17h05af221e174051e9E", "a$X$b"},
        // A leading '_' before '$' is dropped; ".." is a path separator, '.' stays.
        demangle_case{"_ZN10_$LT$x$GT$17h05af221e174051e9E", "<x>"},
        demangle_case{"_ZN4_abc17h05af221e174051e9E", "_abc"},
        demangle_case{"_ZN4a..b3c.d17h05af221e174051e9E", "a::b::c.d"},
        demangle_case{"_ZN5names4main28_$u7b$$u7b$closure$u7d$$u7d$17h1d2229a85f355ceaE",
                      "names::main::{{closure}}"},
        demangle_case{"_ZN3a:b3c@d17h05af221e174051e9E", "a:b::c@d"},
        // Malformed.
        demangle_case{"_ZN0foo17h05af221e174051e9E", nullptr},
        demangle_case{"_ZN3f-o17h05af221e174051e9E", nullptr},
        demangle_case{"_ZN99999999999999999999999foo17h05af221e174051e9E", nullptr},
        demangle_case{"_ZN18446744073709551617foo17h05af221e174051e9E", nullptr},
        demangle_case{"_ZN9foo17h05af221e174051e9E", nullptr},
        demangle_case{"_ZNx3foo17h05af221e174051e9E", nullptr},
        demangle_case{"_ZN17h05af221e174051e9E", nullptr},
        demangle_case{"_ZN", nullptr}, demangle_case{"_Z", nullptr}, demangle_case{"", nullptr}));
// clang-format on

// ---- v0 ----

class RustV0 : public testing::TestWithParam<demangle_case> {};

// Shared by the Paths, Types, Constants and Punycode instantiations, so every v0 row is checked
// the same way as the legacy ones.
TEST_P(RustV0, Demangles) { expect_case(GetParam()); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Paths, RustV0,
    testing::Values(
        demangle_case{"_RNvCs1234_7mycrate3foo", "mycrate::foo"},
        // The crate root's disambiguator: "1234_" is 246207, plus one.
        demangle_case{"_RNvCs1234_7mycrate3foo", "mycrate[3c1c0]::foo", DEM_VERBOSE},
        demangle_case{"_RNvC7mycrate3foo", "mycrate[0]::foo", DEM_VERBOSE},
        demangle_case{"_RNCNvCs1234_7mycrate3foo0", "mycrate::foo::{closure#0}"},
        demangle_case{"_RNCNvCs1234_7mycrate3foos_0", "mycrate::foo::{closure#1}"},
        demangle_case{"_RNCNvC7mycrate3foos0_0", "mycrate::foo::{closure#2}"},
        demangle_case{"_RNSNvC7mycrate3foo6vtable", "mycrate::foo::{shim:vtable#0}"},
        demangle_case{"_RNXNvC7mycrate3foo3bar", "mycrate::foo::{X:bar#0}"},
        demangle_case{"_RNvC7mycrate0", "mycrate"},
        // A path that prints as nothing is no result.
        demangle_case{"_RC0", nullptr},
        demangle_case{"_RNvC7mycrate3foo.llvm.123", "mycrate::foo"},
        // The instantiating crate is parsed and not printed.
        demangle_case{"_RNvC7mycrate3fooC5other", "mycrate::foo"},
        demangle_case{"_RNvC7mycrate3fooCs1_5other", "mycrate::foo"},
        demangle_case{"_RNvMCs1234_7mycrateNtB2_3Foo3new", "<mycrate::Foo>::new"},
        demangle_case{"_RNvXCs1234_7mycrateNtB2_3FooNtNtC4core3fmt7Display3fmt",
                      "<mycrate::Foo as core::fmt::Display>::fmt"},
        demangle_case{"_RNvYNtC7mycrate3FooNtC7mycrate5Trait6method", "<mycrate::Foo as mycrate::Trait>::method"},
        demangle_case{"_RINvC7mycrate3foolhE", "mycrate::foo::<i32, u8>"},
        demangle_case{"_RINvC7mycrate3fooINtC7mycrate3VeclEE", "mycrate::foo::<mycrate::Vec<i32>>"},
        demangle_case{"_RINvC7mycrate3fooNtB2_3BarE", "mycrate::foo::<mycrate::Bar>"},
        demangle_case{"_RINvC7mycrate3fooL_E", "mycrate::foo::<'_>"},
        demangle_case{"_RNvCs4T4zK9Otvt5_5namesu9gre_6ka8i", "names::größe"},
        // Malformed paths.
        demangle_case{"_RN1C7mycrate3foo", nullptr}, demangle_case{"_Rabc", nullptr},
        demangle_case{"_R", nullptr}, demangle_case{"_RNvC7my-crate3foo", nullptr},
        demangle_case{"_RNvC7mycrate3fooX", nullptr}, demangle_case{"_RNvC7mycrate9foo", nullptr},
        demangle_case{"_RZvC7mycrate3foo", nullptr}, demangle_case{"_RINvC7mycrate3foo", nullptr}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Types, RustV0,
    testing::Values(
        demangle_case{"_RINvC1a1fabcdefhijlmnopstuvxyzE",
                      "a::f::<i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, _, i16, u16, "
                      "(), ..., i64, u64, !>"},
        demangle_case{"_RINvC1a1fAhj4_ShE", "a::f::<[u8; 4], [u8]>"},
        demangle_case{"_RINvC1a1fTlETEThlEE", "a::f::<(i32,), (), (u8, i32)>"},
        demangle_case{"_RINvC1a1fRhQhPhOhRL_hE", "a::f::<&u8, &mut u8, *const u8, *mut u8, &u8>"},
        demangle_case{"_RINvC1a1fFhElFEuE", "a::f::<fn(u8) -> i32, fn()>"},
        demangle_case{"_RINvC1a1fFG_RL0_hEuE", "a::f::<for<'a> fn(&'a u8)>"},
        demangle_case{"_RINvC1a1fFG0_RL0_hQL1_hEuE", "a::f::<for<'a, 'b> fn(&'b u8, &'a mut u8)>"},
        demangle_case{"_RINvC1a1fFUKCEuE", "a::f::<unsafe extern \"C\" fn()>"},
        demangle_case{"_RINvC1a1fFK9rust_callEuE", "a::f::<extern \"rust-call\" fn()>"},
        demangle_case{"_RINvC1a1fFK0EuE", "a::f::<extern \"\" fn()>"},
        demangle_case{"_RINvC1a1fDNtC1a5TraitEL_E", "a::f::<dyn a::Trait>"},
        demangle_case{"_RINvC1a1fDG_NtC1a5TraitEL0_E", "a::f::<for<'a> dyn a::Trait + 'a>"},
        demangle_case{"_RINvC1a1fDNtC1a1ANtC1a1BEL_E", "a::f::<dyn a::A + a::B>"},
        demangle_case{"_RINvC1a1fDNtC1a8Iteratorp4ItemhEL_E", "a::f::<dyn a::Iterator<Item = u8>>"},
        demangle_case{"_RINvC1a1fDINtC1a2FnTlEEp6OutputhEL_E", "a::f::<dyn a::Fn<(i32,), Output = u8>>"},
        demangle_case{"_RINvC1a1fDINtC1a1TlEp1Ahp1BmEL_E", "a::f::<dyn a::T<i32, A = u8, B = u32>>"},
        // Back reference to a type.
        demangle_case{"_RINvC1a1fThEB7_E", "a::f::<(u8,), (u8,)>"},
        // Malformed types.
        demangle_case{"_RINvC1a1fgE", nullptr}, demangle_case{"_RINvC1a1fDNtC1a5TraitEE", nullptr},
        demangle_case{"_RINvC1a1fFKu5abcdeEuE", nullptr}, demangle_case{"_RINvC1a1fRL0_hE", nullptr}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Constants, RustV0,
    testing::Values(
        demangle_case{"_RINvC1a1fKj4_E", "a::f::<4>"}, demangle_case{"_RINvC1a1fKln11_E", "a::f::<-17>"},
        demangle_case{"_RINvC1a1fKj0_E", "a::f::<0>"},
        demangle_case{"_RINvC1a1fKyffffffffffffffff_E", "a::f::<18446744073709551615>"},
        demangle_case{"_RINvC1a1fKo123456789abcdef01_E", "a::f::<0x123456789abcdef01>"},
        demangle_case{"_RINvC1a1fKb1_Kb0_E", "a::f::<true, false>"},
        demangle_case{"_RINvC1a1fKc41_Kc7d_Kc7e_Kc9_Kca_Kcd_Kc20_Kcdf_E",
                      "a::f::<'A', '}', '\\u{7e}', '\\t', '\\n', '\\r', '\\u{20}', '\\u{df}'>"},
        demangle_case{"_RINvC1a1fKpE", "a::f::<_>"},
        demangle_case{"_RINvC1a1fAhj4_E", "a::f::<[u8; 4]>"},
        demangle_case{"_RINvC1a1fKj4_Kln11_Kb1_Kc41_KpE", "a[0]::f::<4: usize, -17: i32, true: bool, 'A': char, _>",
                      DEM_VERBOSE},
        demangle_case{"_RINvC1a1fKj4_KB8_E", "a::f::<4, 4>"},
        // Malformed constants.
        demangle_case{"_RINvC1a1fKj_E", nullptr}, demangle_case{"_RINvC1a1fKjG_E", nullptr},
        demangle_case{"_RINvC1a1fKb2_E", nullptr}, demangle_case{"_RINvC1a1fKb01_E", nullptr},
        demangle_case{"_RINvC1a1fKc123456789_E", nullptr}, demangle_case{"_RINvC1a1fKhn1_E", nullptr},
        demangle_case{"_RINvC1a1fKe1_E", nullptr}, demangle_case{"_RINvC1a1fKj4E", nullptr}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Punycode, RustV0,
    testing::Values(
        demangle_case{"_RNvC1au9gre_6ka8i", "a::größe"},
        // Running out of digits inside a delta prints nothing for the identifier.
        demangle_case{"_RNvC1au5gre_z", "a::"},
        // Upper-case digits, an empty digit part and an overflowing delta are errors.
        demangle_case{"_RNvC1au5gre_Z", nullptr}, demangle_case{"_RNvC1au4gre_", nullptr},
        demangle_case{"_RNvC1au14a_999999999999", nullptr}));
// clang-format on

// ---- sink, limits and hostile input ----

void collect(const char* piece, std::size_t n, void* opaque) {
  // Sink callback for rust_demangle_to_sink. Each piece must carry a terminator at piece[n], and
  // only the n counted bytes are appended to the std::string passed through opaque. Concatenating
  // the pieces must therefore rebuild the whole text.
  EXPECT_EQ(piece[n], '\0');
  static_cast<std::string*>(opaque)->append(piece, n);
}

// A crate-root identifier 600 bytes long followed by the value "foo". A nonzero return is success,
// and the joined pieces must equal the identifier plus "::foo".
TEST(RustSink, PiecesAreNulTerminatedAndFormTheText) {
  // A crate name longer than the staging buffer is delivered in several pieces.
  std::string ident(600, 'x');
  // The decimal length "600" must agree with ident.size(), or the identifier would be cut short or
  // run into "3foo".
  std::string name = "_RNvC600" + ident + "3foo";
  std::string text;
  ASSERT_NE(rust_demangle_to_sink(name.c_str(), 0, collect, &text), 0);
  EXPECT_EQ(text, ident + "::foo");
}

// Zero signals failure for both manglings. The first input has a stray character after a complete
// v0 path. The legacy hash 1111222233334444 has only four distinct digits (1, 2, 3, 4), below the
// five the legacy rows require.
TEST(RustSink, FailureReturnsZero) {
  std::string text;
  EXPECT_EQ(rust_demangle_to_sink("_RNvC7mycrate3foo!", 0, collect, &text), 0);
  EXPECT_EQ(rust_demangle_to_sink("_ZN3foo17h1111222233334444E", 0, collect, &text), 0);
}

// Builds a v0 name whose path nests `depth` levels deep. Each "Nv" wraps the path inside it, and
// the matching "1b" identifiers close the levels from the inside out. For example, depth 2 gives
// "_RNvNvC1a1b1b", which demangles to "a::b::b".
std::string nested_paths(int depth) {
  std::string name = "_R";
  for (int k = 0; k < depth; k++) name += "Nv";
  name += "C1a";
  for (int k = 0; k < depth; k++) name += "1b";
  return name;
}

// Exercises both depth limits. One level under rust_recursion_limit succeeds, and ten over it
// fails by default. DEM_NO_RECURSE_LIMIT lets that same name through, but a name ten past
// rust_recursion_hard_limit fails even with the flag.
TEST(RustLimits, PathNestingBeyondTheLimitFails) {
  // The limits are converted to int to match nested_paths's parameter.
  std::string ok = nested_paths(int(rust_recursion_limit) - 1);
  std::string deep = nested_paths(int(rust_recursion_limit) + 10);
  char* text = rust_symbol_demangle(ok.c_str(), 0);
  ASSERT_NE(text, nullptr);
  std::free(text);
  EXPECT_EQ(rust_symbol_demangle(deep.c_str(), 0), nullptr);
  // Without the limit the same name demangles.
  text = rust_symbol_demangle(deep.c_str(), DEM_NO_RECURSE_LIMIT);
  ASSERT_NE(text, nullptr);
  std::string expected = "a";
  // The expected text is "a" followed by one "::b" per nesting level, the same count used to build
  // `deep`.
  for (unsigned k = 0; k < rust_recursion_limit + 10; k++) expected += "::b";
  EXPECT_EQ(text, expected);
  std::free(text);
  // A name deeper than the stack can bear still fails.
  std::string abyss = nested_paths(int(rust_recursion_hard_limit) + 10);
  EXPECT_EQ(rust_symbol_demangle(abyss.c_str(), DEM_NO_RECURSE_LIMIT), nullptr);
}

// In a v0 type, 'S' wraps the next type as a slice, as "Sh" printing "[u8]" shows in the Types
// table. 200000 of them nest the u8 that deep, and the test requires failure with default options
// and with DEM_NO_RECURSE_LIMIT alike.
TEST(RustLimits, DeeplyNestedTypesFail) {
  std::string name = "_RINvC1a1f" + std::string(200000, 'S') + "hE";
  EXPECT_EQ(rust_symbol_demangle(name.c_str(), 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle(name.c_str(), DEM_NO_RECURSE_LIMIT), nullptr);
}

// Base-62 encoding of a back-reference position.
std::string backref(std::size_t position) {
  // In v0 base-62 numbers a bare "_" means 0 and any digits encode the value minus one, so
  // position 0 needs no digits.
  if (position == 0) return "B_";
  // Worked values: position 8 gives "B7_", position 62 gives "BZ_", and position 63 gives v = 62,
  // the digits "10", and so "B10_".
  std::size_t v = position - 1;
  std::string digits;
  do {
    // Digits emerge least significant first, so each one is inserted at the front.
    digits.insert(digits.begin(),
                  "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 62]);
    v /= 62;
  } while (v != 0);
  return "B" + digits + "_";
}

// Generic arguments where each is a pair of back references to the previous one: the text
// doubles with every argument.
std::string doubling_name(int levels) {
  // Positions count from just after "_R", which is why the prefix is added only at the end. The
  // last character, 'h' (u8), sits at index 8, which becomes the first reference target.
  std::string body = "INvC1a1fh";
  std::size_t previous = body.size() - 1;
  for (int k = 0; k < levels; k++) {
    // The start of this tuple becomes the target for the next level's references.
    std::size_t here = body.size();
    // Level one appends "TB7_B7_E", a tuple of two u8s. Level two appends "TB8_B8_E", which refers
    // to that tuple at index 9. Each level therefore prints twice the text of the one before.
    body += "T" + backref(previous) + backref(previous) + "E";
    previous = here;
  }
  return "_R" + body + "E";
}

TEST(RustLimits, ExponentialBackReferencesHitTheCeiling) {
  char* small = rust_symbol_demangle(doubling_name(2).c_str(), 0);
  ASSERT_NE(small, nullptr);
  // The arguments are u8, then the first tuple, then the tuple of two copies of it, as traced
  // through doubling_name(2).
  EXPECT_STREQ(small, "a::f::<u8, (u8, u8), ((u8, u8), (u8, u8))>");
  std::free(small);
  // Sixty doublings would need about 2^60 copies of "u8", so the demangler must give up instead of
  // producing the text.
  EXPECT_EQ(rust_symbol_demangle(doubling_name(60).c_str(), 0), nullptr);
}

TEST(RustHostile, BackReferencesMustPointBeforeTheirTag) {
  // Forward, to itself, and a reference whose target leads back to it (a loop).
  EXPECT_EQ(rust_symbol_demangle("_RNvB5_3foo", 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle("_RNvB1_3foo", 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle("_RNvB_3foo", 0), nullptr);
  // "b" encodes position 12, which lies beyond this whole name. The next input's B9_ points at
  // position 10, a character after its own B at position 9.
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fBb_E", 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fKB9_E", 0), nullptr);
}

TEST(RustHostile, ZeroPaddedNumbersAreAccepted) {
  // One hundred leading zeros, then "7_", still encode position 8, the 'h' (u8), so the padding
  // must neither overflow nor be rejected.
  std::string name = "_RINvC1a1fhB" + std::string(100, '0') + "7_E";
  char* text = rust_symbol_demangle(name.c_str(), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "a::f::<u8, u8>");
  std::free(text);
}

TEST(RustHostile, HugeNumbersFail) {
  // Sixteen base-62 'Z' digits and the 23-digit decimal length are both beyond 64 bits.
  // 18446744073709551615 fits in 64 bits but is far longer than the text after it. Eleven 'Z'
  // digits in a back reference are again out of range.
  EXPECT_EQ(rust_symbol_demangle("_RNvCsZZZZZZZZZZZZZZZZ_1a1b", 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle("_RNvC99999999999999999999999a1b", 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle("_RNvC18446744073709551615a1b", 0), nullptr);
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fBZZZZZZZZZZZ_E", 0), nullptr);
}

TEST(RustHostile, LifetimesOutsideTheirBindersFail) {
  // L0_ names the first bound lifetime, and outside any "G" binder there is none.
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fL0_E", 0), nullptr);
  // G_ binds one lifetime, so L0_ is valid inside it, as the Types table shows, but L1_ names a
  // second lifetime that was never bound.
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fFG_RL1_hEuE", 0), nullptr);
  // Bound lifetimes end with their type.
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fFG_EuRL0_hE", 0), nullptr);
}

// A binder count of ten 'Z' base-62 digits is enormous, and the demangler must stop at its ceiling
// instead of trying to name that many lifetimes.
TEST(RustHostile, HugeBinderCountsHitTheCeiling) {
  EXPECT_EQ(rust_symbol_demangle("_RINvC1a1fFGZZZZZZZZZZ_EuE", 0), nullptr);
  // Also inside a path that is parsed without printing.
  EXPECT_EQ(rust_symbol_demangle("_RNvMINtC1a1SFGZZZZZZZZZZ_EuEB2_1f", 0), nullptr);
}

TEST(RustHostile, FuzzerFindingsGiveNoResult) {
  // Inputs that must simply yield null: a huge binder count inside dyn types, a byte 0xff after a
  // complete v0 path, and non-ASCII bytes after a legacy name's closing 'E' where only a
  // '.'-suffix is ignored.
  const char* inputs[] = {
      // A binder of about 2^53 lifetimes inside a dyn type: stops at the ceiling.
      ("_RINvNtCsgEmfK2I1SDS_4gore3ptr13drop_in_plaBoXINvNtCsgEtNtCsl_5alloc5boxed3BoxDGDG0vt5_"
       "5namEp6Ou"),
      "_RNvC1a1b\xff",
      "_ZN3foo17h05af221e174051e9E\xc3\xa9",
  };
  for (const char* input : inputs) {
    // Attaches the failing input to any expectation reported inside the loop.
    SCOPED_TRACE(input);
    EXPECT_EQ(rust_symbol_demangle(input, 0), nullptr);
  }
}

// ---- names harvested from rustc ----

std::vector<std::string> read_names(const char* file) {
  // The directory comes from the SYMSCAN_DEMANGLE_DATA macro. A file that fails to open yields an
  // empty vector rather than an error, which the size assertions in the callers catch.
  std::ifstream in(std::string(SYMSCAN_DEMANGLE_DATA) + "/" + file);
  std::vector<std::string> names;
  std::string line;
  // Blank lines and lines starting with '#' are skipped, so the data files may carry comments.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

TEST(RustRealNames, EveryLegacyNameDemangles) {
  std::vector<std::string> names = read_names("rust-legacy-names.txt");
  // The minimum count guards against a missing or truncated file passing with nothing to check.
  ASSERT_GT(names.size(), 200u);
  // Only success is required here. The exact texts of selected names are pinned in the Harvested
  // table below.
  for (const std::string& name : names) {
    char* text = rust_symbol_demangle(name.c_str(), 0);
    EXPECT_NE(text, nullptr) << name;
    std::free(text);
  }
}

// Every v0 name must demangle both with default options and with DEM_VERBOSE, since verbose output
// prints disambiguators and constant types through different paths.
TEST(RustRealNames, EveryV0NameDemangles) {
  std::vector<std::string> names = read_names("rust-v0-names.txt");
  // The threshold keeps an empty or missing data file from passing vacuously.
  ASSERT_GT(names.size(), 1000u);
  for (const std::string& name : names) {
    char* text = rust_symbol_demangle(name.c_str(), 0);
    EXPECT_NE(text, nullptr) << name;
    // Each buffer is freed before the next call reuses `text`. std::free on a null result does
    // nothing.
    std::free(text);
    text = rust_symbol_demangle(name.c_str(), DEM_VERBOSE);
    EXPECT_NE(text, nullptr) << name;
    std::free(text);
  }
}

// Separate suite for a sample of the harvested names whose exact output is checked, including
// Punycode identifiers, nested binders and legacy names with escapes such as "$uf6$" that are left
// unexpanded.
class RustRealSample : public testing::TestWithParam<demangle_case> {};

// Rows here go through the same expect_case check as the hand-written tables.
TEST_P(RustRealSample, Demangles) { expect_case(GetParam()); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Harvested, RustRealSample,
    testing::Values(
        demangle_case{"_ZN5names5outer5inner4leaf17h6708909f2ef45ec0E", "names::outer::inner::leaf"},
        demangle_case{"_ZN46_$LT$names..Circle$u20$as$u20$names..Shape$GT$4area17h35b524d8dbf47418E",
                      "<names::Circle as names::Shape>::area"},
        demangle_case{"_ZN4core3ops8function6FnOnce40call_once$u7b$$u7b$vtable.shim$u7d$$u7d$17h695ec42e2bf6c98bE",
                      "core::ops::function::FnOnce::call_once{{vtable.shim}}"},
        demangle_case{"_ZN4core3ptr9const_ptr33_$LT$impl$u20$$BP$const$u20$T$GT$13is_aligned_to17ha1a49776654b5471E",
                      "core::ptr::const_ptr::<impl *const T>::is_aligned_to"},
        demangle_case{"_ZN5names13gr$uf6$$udf$e17heb261de580735280E", "names::gr$uf6$$udf$e"},
        demangle_case{"_ZN55_$LT$names..Square$LT$_$GT$$u20$as$u20$names..Shape$GT$4area17h94afcb1bbc5efc59E",
                      "<names::Square<_> as names::Shape>::area"},
        demangle_case{"_RNvCs4T4zK9Otvt5_5namesu9gre_6ka8i", "names::größe"},
        demangle_case{"_RNvNtNtCs4T4zK9Otvt5_5names5outer5inner4leaf", "names::outer::inner::leaf"},
        demangle_case{"_RNCNvCs4T4zK9Otvt5_5names15returns_closure0B3_", "names::returns_closure::{closure#0}"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names6arraysxKj3_EB2_", "names::arrays::<i64, 3>"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names13generic_tuplehReEB2_", "names::generic_tuple::<u8, &str>"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names12signed_valueKln11_EB2_", "names::signed_value::<-17>"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names10flag_valueKb1_EB2_", "names::flag_value::<true>"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names12letter_valueKca_EB2_", "names::letter_value::<'\\n'>"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names12letter_valueKcdf_EB2_", "names::letter_value::<'\\u{df}'>"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names9big_valueKo123456789abcdef01122334455667788_EB2_",
                      "names::big_value::<0x123456789abcdef01122334455667788>"},
        demangle_case{"_RNvMs2_Cs4T4zK9Otvt5_5namesNtB5_u13ncd_ska2e7a2cu7_1lqs71d", "<names::Ünïcödé>::東京"},
        demangle_case{"_RNvMCs4T4zK9Otvt5_5namesINtB2_7WrapperNtNtCslNYArtu3iFV_5alloc6string6StringE3getB2_",
                      "<names::Wrapper<alloc::string::String>>::get"},
        demangle_case{"_RINvCs4T4zK9Otvt5_5names4sinkDG_INtNtNtCsgEmfK2I1SDS_4core3ops8function2FnTRL0_hEEp6Output"
                      "INtNtCslNYArtu3iFV_5alloc5boxed3BoxDG_IBv_TRL0_hEEp6OutputRL0_hEL_EEL_EB2_",
                      "names::sink::<for<'a> dyn core::ops::function::Fn<(&'a u8,), Output = alloc::boxed::Box<for<'b> "
                      "dyn core::ops::function::Fn<(&'b u8,), Output = &'b u8>>>>"}));
// clang-format on

}  // namespace
