// Itanium C++ ABI demangling, one row per rule: the mangled name, the options and the text the
// parser and printer must produce (null: no result).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "demangle/demangle.h"

namespace {

// Table-driven checks of the Itanium demangler. Each itanium_case row holds a mangled name, an
// option mask and the exact text expected. The single parameterized test
// ItaniumRules.PrintsExpectedText runs itanium_demangle on the row and compares the result, and a
// null expected string means the call must return null. Rows are grouped by topic into suites that
// all share the same fixture. Separate tests cover the sink-based entry points and the
// fixed-option Java entry, and a second fixture checks the constructor and destructor kind queries
// on the same kinds of names.
struct itanium_case {
  // Passed unchanged to itanium_demangle; rows also feed strings that are not Itanium names at
  // all, such as "main", "Z1fv" and the empty string, and expect null for them.
  const char* mangled;
  // Mask of DEM_ flags combined with |. The same mangled name often appears with different masks:
  // "_Z1fv.cold" gives "f() [clone .cold]" under P but just "f" under 0, so a row's expectation
  // holds only for its own mask.
  int options;
  const char* expected;  // nullptr: no result
};

// Lets gtest label a failing row by its input and numeric option mask instead of a byte dump of
// the struct, which matters because many rows share one mangled name and differ only in options.
std::ostream& operator<<(std::ostream& os, const itanium_case& c) {
  return os << c.mangled << " [" << c.options << "]";
}

// Most rows use this mask alone, and rows that test one more behaviour add a flag. For example, P
// | DEM_VERBOSE turns "std::string::size()" into the full basic_string spelling, and DEM_TYPES
// lets a bare type such as "i" print as "int", which under 0 gives null.
constexpr int P = DEM_PARAMS;

// Carries no state; each INSTANTIATE_TEST_SUITE_P below binds one topic's rows to it, and gtest
// prefixes the generated test names with that topic, such as Encodings or Templates.
class ItaniumRules : public testing::TestWithParam<itanium_case> {};

// Every row goes through this one check: demangle with the row's options, then require either no
// result or exactly the expected text. The rows for "_Z1fIiEvT_" show options reshaping one parse:
// P gives "void f<int>(int)", adding DEM_RETURN_LAST gives "f<int>(int)void", and DEM_RETURN_DROP
// gives "f<int>(int)".
TEST_P(ItaniumRules, PrintsExpectedText) {
  // A reference to the row gtest holds for this instantiation; it stays valid for the whole body.
  const itanium_case& c = GetParam();
  // The result goes straight into unique_free_ptr, so a single owner holds the buffer on every
  // path out of the body, including the early return an ASSERT makes.
  unique_free_ptr<char> text(itanium_demangle(c.mangled, c.options));
  // A null expected string marks a rejection row, and rejection is tied to the mask: "_Z1fvX" is
  // null under P yet yields "f" under 0, so such a row says nothing about other masks.
  if (!c.expected) {
    // gtest builds the streamed message only when the check fails, and it fails only when text is
    // non-null, so text.get() is never streamed as a null pointer; the message shows what an
    // unexpectedly accepted input produced.
    EXPECT_EQ(text, nullptr) << "got: " << text.get();
  } else {
    // Stops this row here on null, so a missing result is reported once rather than again as a
    // string mismatch.
    ASSERT_NE(text, nullptr);
    // Exact comparison, so spacing counts: rows pin forms such as "A<B<int> >" with a space before
    // the last bracket and "operator< <A>" with a space after the operator.
    EXPECT_STREQ(text.get(), c.expected);
  }
}

// Encodings, parameters, clone suffixes and the whole-input rule.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Encodings, ItaniumRules, testing::Values(
    itanium_case{"_Z1fv", P, "f()"},
    itanium_case{"_Z1fi", P, "f(int)"},
    itanium_case{"_Z1f", P, "f"},
    itanium_case{"_Z1fIiEv", P, nullptr},  // a return type but no parameter type
    itanium_case{"_Z1fvX", P, nullptr},
    itanium_case{"_Z1fvX", 0, "f"},
    itanium_case{"_ZNK1A1fEv", 0, "A::f"},
    itanium_case{"_ZNK1A1fEv", DEM_ITANIUM, "A::f"},
    itanium_case{"_ZZ1fvENK1A1gEv", 0, "f()::A::g"},
    itanium_case{"_Z1fv.cold", P, "f() [clone .cold]"},
    itanium_case{"_Z1fv.constprop.0", P, "f() [clone .constprop.0]"},
    itanium_case{"_Z1fv.isra.0.cold", P, "f() [clone .isra.0] [clone .cold]"},
    itanium_case{"_Z1fv.cold", 0, "f"},
    itanium_case{"_Z1fv.", P, nullptr},
    itanium_case{"_Z", P, nullptr},
    itanium_case{"Z1fv", P, nullptr},
    itanium_case{"main", P, nullptr},
    itanium_case{"", P, nullptr},
    itanium_case{"_Z1fIiEvT_", P, "void f<int>(int)"},
    itanium_case{"_Z1fIiEvT_", P | DEM_RETURN_LAST, "f<int>(int)void"},
    itanium_case{"_Z1fIiEvT_", P | DEM_RETURN_DROP, "f<int>(int)"},
    itanium_case{"_Z1fIiEvv", P, "void f<int>()"},
    itanium_case{"_ZN1AC1Ev", P, "A::A()"},
    itanium_case{"_ZN1AD2Ev", P, "A::~A()"},
    itanium_case{"_ZN1AC1IiEEv", P, "A::A<int>()"},
    itanium_case{"_ZN1AD3Ev", P, nullptr},
    itanium_case{"_ZN1AC6Ev", P, nullptr},
    itanium_case{"_ZN1BCI11AEi", P, "B::A(int)"},
    itanium_case{"_ZN1AcvT_IiEEv", P, "A::operator int<int>()"},
    itanium_case{"_ZN1AcvbEv", P, "A::operator bool()"}));
// clang-format on

// Substitutions, standard abbreviations, names.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, ItaniumRules, testing::Values(
    itanium_case{"_Z1f1AS_", P, "f(A, A)"},
    itanium_case{"_Z1f1A1BS0_", P, "f(A, B, B)"},
    itanium_case{"_Z1f1AS0_", P, nullptr},
    itanium_case{"_Z1fN1A1BES_", P, "f(A::B, A)"},
    itanium_case{"_Z1fN1A1BES0_", P, "f(A::B, A::B)"},
    itanium_case{"_Z1fN1A1BES1_", P, nullptr},
    itanium_case{"_Z1fNS_E", P, nullptr},
    itanium_case{"_ZNSs4sizeEv", P, "std::string::size()"},
    itanium_case{"_ZNSs4sizeEv", P | DEM_VERBOSE,
                 "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()"},
    itanium_case{"_ZNSsC1Ev", P,
                 "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    itanium_case{"_ZNSdD0Ev", P, "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()"},
    itanium_case{"_ZNSiD1Ev", P, "std::basic_istream<char, std::char_traits<char> >::~basic_istream()"},
    itanium_case{"_ZNSaIcED1Ev", P, "std::allocator<char>::~allocator()"},
    itanium_case{"_ZNSbIwE4swapERS_", P, "std::basic_string<wchar_t>::swap(std::basic_string<wchar_t>&)"},
    itanium_case{"_Z1fSo", P, "f(std::ostream)"},
    itanium_case{"_ZSt4cout", P, "std::cout"},
    itanium_case{"_ZNSt6vectorIiSaIiEE9push_backERKi", P,
                 "std::vector<int, std::allocator<int> >::push_back(int const&)"},
    itanium_case{"_ZSx1fv", P, nullptr},
    itanium_case{"_ZN12_GLOBAL__N_11fEv", P, "(anonymous namespace)::f()"},
    itanium_case{"_ZN12_GLOBAL__X_11fEv", P, "_GLOBAL__X_1::f()"},
    itanium_case{"_ZN1A1fB5cxx11Ev", P, "A::f[abi:cxx11]()"},
    itanium_case{"_ZN1AB3fooC1Ev", P, "A[abi:foo]::A()"},
    itanium_case{"_ZL3fooi", P, "foo(int)"},
    itanium_case{"_ZN1AUt_E", P, "A::{unnamed type#1}"},
    itanium_case{"_ZN1AUt0_E", P, "A::{unnamed type#2}"},
    itanium_case{"_ZN1AF1fEv", P, "A::f[friend]()"},
    itanium_case{"_ZDC1a1bE", P, "[a, b]"},
    itanium_case{"_ZW3foo1fv", P, "f@foo()"},
    itanium_case{"_ZW3fooWP3bar1fv", P, "f@foo:bar()"},
    itanium_case{"_ZW3fooW3bar1fv", P, "f@foo.bar()"},
    itanium_case{"_ZN1Av33fooEv", P, "A::operator foo()"},
    itanium_case{"_Zli2_xPKc", P, "operator\"\" _x(char const*)"},
    itanium_case{"_ZN1AplERKS_", P, "A::operator+(A const&)"},
    itanium_case{"_ZN1AnwEj", P, "A::operator new(unsigned int)"},
    itanium_case{"_ZN1AdaEPv", P, "A::operator delete[](void*)"},
    itanium_case{"_ZltI1AEbRKT_S3_", P, "bool operator< <A>(A const&, A const&)"},
    itanium_case{"_ZN1AssERKS_", P, "A::operator<=>(A const&)"},
    itanium_case{"_ZN1AqqEv", P, nullptr}));
// clang-format on

// Local names, lambdas and discriminators.
// clang-format off
INSTANTIATE_TEST_SUITE_P(LocalNames, ItaniumRules, testing::Values(
    itanium_case{"_ZZ4mainE1x", P, "main::x"},
    itanium_case{"_ZZ1fvE1x_0", P, "f()::x"},
    itanium_case{"_ZZ1fvE1x__12_", P, "f()::x"},
    itanium_case{"_ZZ1fvE1x__12", P, nullptr},
    itanium_case{"_ZZ1fvE1x__5", P, "f()::x"},
    itanium_case{"_ZZ1fvE1x_12", P, nullptr},
    itanium_case{"_ZZ1fvEs", P, "f()::string literal"},
    itanium_case{"_ZZ1fvEs_0", P, "f()::string literal"},
    itanium_case{"_ZZ1fIiEvvE1x", P, "f<int>()::x"},
    itanium_case{"_ZZ1fvENK1A1gEv", P, "f()::A::g() const"},
    itanium_case{"_ZZ4mainENKUlvE_clEv", P, "main::{lambda()#1}::operator()() const"},
    itanium_case{"_ZZ4mainENKUliE0_clEi", P, "main::{lambda(int)#2}::operator()(int) const"},
    itanium_case{"_ZZ1fvEUlT_E_", P, "f()::{lambda(auto:1)#1}"},
    itanium_case{"_ZZ1fvEUlTyT_E_", P, "f()::{lambda<typename $T0>($T0)#1}"},
    itanium_case{"_ZZ1fvEUlTyTnT_T0_S_E_", P, "f()::{lambda<typename $T0, $T0 $N1>($N1, $T0)#1}"},
    itanium_case{"_ZZ1fvEUlTpTyDpT_E_", P, "f()::{lambda<typename... $T0>(($T0)...)#1}"},
    itanium_case{"_ZZ1fvEUlTtTyETyT_T0_E_", P,
                 "f()::{lambda<template<typename> class $TT0, typename $T1>($TT0, $T1)#1}"},
    itanium_case{"_ZZ1fvEUlTqE_", P, nullptr},
    itanium_case{"_ZZ1fvEd_NKUlvE_clEv", P,
                 "f()::{default arg#1}::{lambda()#1}::operator()() const"},
    itanium_case{"_ZZ1fvEd0_NKUlvE_clEv", P,
                 "f()::{default arg#2}::{lambda()#1}::operator()() const"},
    itanium_case{"_ZZ1fvEdn1_1x", P, nullptr}));
// clang-format on

// Types and declarators.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Types, ItaniumRules, testing::Values(
    itanium_case{"_Z1fbcahstijlmxyfdegnowDuDsDiDn", P,
                 "f(bool, char, signed char, unsigned char, short, unsigned short, int, "
                 "unsigned int, long, unsigned long, long long, unsigned long long, float, double, "
                 "long double, __float128, __int128, unsigned __int128, wchar_t, char8_t, char16_t, "
                 "char32_t, decltype(nullptr))"},
    itanium_case{"_Z1fDfDdDeDh", P, "f(decimal32, decimal64, decimal128, half)"},
    itanium_case{"_Z1fz", P, "f(...)"},
    itanium_case{"_Z1fk", P, nullptr},
    itanium_case{"_Z1fDF16_", P, "f(_Float16)"},
    itanium_case{"_Z1fDF32x", P, "f(_Float32x)"},
    itanium_case{"_Z1fDF16b", P, "f(std::bfloat16_t)"},
    itanium_case{"_Z1fDF8b", P, nullptr},
    itanium_case{"_Z1fDF16", P, nullptr},
    itanium_case{"_Z1fPKc", P, "f(char const*)"},
    itanium_case{"_Z1fPVKi", P, "f(int const volatile*)"},
    itanium_case{"_Z1fPrVKi", P, "f(int const volatile restrict*)"},
    itanium_case{"_Z1fRi", P, "f(int&)"},
    itanium_case{"_Z1fOi", P, "f(int&&)"},
    itanium_case{"_Z1fCd", P, "f(double _Complex)"},
    itanium_case{"_Z1fGd", P, "f(double _Imaginary)"},
    itanium_case{"_Z1fU3fooi", P, "f(int foo)"},
    itanium_case{"_Z1fu3foo", P, "f(foo)"},
    itanium_case{"_Z1fDv4_f", P, "f(float __vector(4))"},
    itanium_case{"_Z1fPFivE", P, "f(int (*)())"},
    itanium_case{"_Z1fRFviE", P, "f(void (&)(int))"},
    itanium_case{"_Z1fPFPFivEiE", P, "f(int (*(*)(int))())"},
    itanium_case{"_Z1fPFPA3_iiE", P, "f(int (*(*)(int)) [3])"},
    itanium_case{"_Z1fPKFivE", P, "f(int (*)() const)"},
    itanium_case{"_Z1fA10_i", P, "f(int [10])"},
    itanium_case{"_Z1fA_i", P, "f(int [])"},
    itanium_case{"_Z1fRA10_i", P, "f(int (&) [10])"},
    itanium_case{"_Z1fPA10_i", P, "f(int (*) [10])"},
    itanium_case{"_Z1fA10_Pi", P, "f(int* [10])"},
    itanium_case{"_Z1fA2_A3_i", P, "f(int [2][3])"},
    itanium_case{"_Z1fRKA2_i", P, "f(int const (&) [2])"},
    itanium_case{"_Z1fM1Ai", P, "f(int A::*)"},
    itanium_case{"_Z1fM1AFivE", P, "f(int (A::*)())"},
    itanium_case{"_Z1fM1AKFivE", P, "f(int (A::*)() const)"},
    itanium_case{"_Z1fM1AVKFivE", P, "f(int (A::*)() const volatile)"},
    itanium_case{"_Z1fM1AFivRE", P, "f(int (A::*)() &)"},
    itanium_case{"_Z1fM1AKFivOE", P, "f(int (A::*)() const &&)"},
    itanium_case{"_Z1fPM1AFivE", P, "f(int (A::**)())"},
    itanium_case{"_Z1fPDoFvvE", P, "f(void (*)() noexcept)"},
    itanium_case{"_Z1fPDOLb1EEFvvE", P, "f(void (*)() noexcept(true))"},
    itanium_case{"_Z1fPDwiEFvvE", P, "f(void (*)() throw(int))"},
    itanium_case{"_Z1fPDxFvvE", P, "f(void (*)() transaction_safe)"},
    itanium_case{"_Z1fPFivYE", P, nullptr},
    itanium_case{"_Z1fPFYivE", P, "f(int (*)())"},
    itanium_case{"_ZNK1A1fEv", P, "A::f() const"},
    itanium_case{"_ZNVK1A1fEv", P, "A::f() const volatile"},
    itanium_case{"_ZNR1A1fEv", P, "A::f() &"},
    itanium_case{"_ZNO1A1fEv", P, "A::f() &&"},
    itanium_case{"_ZNKR1A1fEv", P, "A::f() const &"},
    itanium_case{"_ZNH1A1fES_", P, "A::f(this A)"},
    itanium_case{"_Z1fv", P | DEM_TYPES, "f()"},
    itanium_case{"i", DEM_TYPES, "int"},
    itanium_case{"PKc", DEM_TYPES, "char const*"},
    itanium_case{"PFivE", DEM_TYPES, "int (*)()"},
    itanium_case{"i", 0, nullptr},
    itanium_case{"ix", DEM_TYPES | P, nullptr}));
// clang-format on

// Templates, packs, reference collapsing and literals.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Templates, ItaniumRules, testing::Values(
    itanium_case{"_Z1fI1AI1BIiEEEvv", P, "void f<A<B<int> > >()"},
    itanium_case{"_Z1fIiJEEvv", P, "void f<int>()"},
    itanium_case{"_Z1fIJEEvDpT_", P, "void f<>()"},
    itanium_case{"_Z1fIJidEEvDpT_", P, "void f<int, double>(int, double)"},
    itanium_case{"_Z1fIJidEEvDpRT_", P, "void f<int, double>(int&, double&)"},
    itanium_case{"_Z1fI1AEvT_IiE", P, "void f<A>(A<int>)"},
    itanium_case{"_Z1fIiEvT0_", P, nullptr},
    itanium_case{"_Z1fT_", P, nullptr},
    itanium_case{"_Z1fIOiEvRT_", P, "void f<int&&>(int&)"},
    itanium_case{"_Z1fIRiEvOT_", P, "void f<int&>(int&)"},
    itanium_case{"_Z1fIOiEvOT_", P, "void f<int&&>(int&&)"},
    itanium_case{"_Z1fIiEvOT_", P, "void f<int>(int&&)"},
    itanium_case{"_ZN1AcvT_IT_EEv", P, nullptr},  // a parameter that resolves to itself
    itanium_case{"_Z1fILi5EEvv", P, "void f<5>()"},
    itanium_case{"_Z1fILin5EEvv", P, "void f<-5>()"},
    itanium_case{"_Z1fILj5EEvv", P, "void f<5u>()"},
    itanium_case{"_Z1fILl5EEvv", P, "void f<5l>()"},
    itanium_case{"_Z1fILm5EEvv", P, "void f<5ul>()"},
    itanium_case{"_Z1fILx5EEvv", P, "void f<5ll>()"},
    itanium_case{"_Z1fILy5EEvv", P, "void f<5ull>()"},
    itanium_case{"_Z1fILb0EEvv", P, "void f<false>()"},
    itanium_case{"_Z1fILb1EEvv", P, "void f<true>()"},
    itanium_case{"_Z1fILb2EEvv", P, "void f<(bool)2>()"},
    itanium_case{"_Z1fILbn1EEvv", P, "void f<(bool)-1>()"},
    itanium_case{"_Z1fILc65EEvv", P, "void f<(char)65>()"},
    itanium_case{"_Z1fILd3ff00000EEvv", P, "void f<(double)[3ff00000]>()"},
    itanium_case{"_Z1fILDnEEvv", P, "void f<decltype(nullptr)>()"},
    itanium_case{"_Z1fILDn0EEvv", P, "void f<(decltype(nullptr))0>()"},
    itanium_case{"_Z1fIL_Z1gvEEvv", P, "void f<g()>()"},
    itanium_case{"_Z1fILZ1gvEEvv", P, "void f<g()>()"},
    itanium_case{"_Z1fILiEEvv", P, nullptr},
    itanium_case{"_Z1fILi5", P, nullptr},
    itanium_case{"_Z1fIXadL_Z1gvEEEvv", P, "void f<&(g())>()"},
    itanium_case{"_Z1fIXadL_ZN1A1gEvEEEvv", P, "void f<&A::g>()"},
    itanium_case{"_Z1fIXtl1Adi1xLi1EEEEvv", P, "void f<A{.x=(1)}>()"},
    itanium_case{"_Z1fIXtl1AdxLi0ELi1EEEEvv", P, "void f<A{[0]=(1)}>()"},
    itanium_case{"_Z1fIXtl1AdXLi0ELi2ELi1EEEEvv", P, "void f<A{[0 ... 2]=(1)}>()"},
    itanium_case{"_Z1fIXtl1Adi1adi1bLi1EEEEvv", P, "void f<A{.a.b=(1)}>()"},
    itanium_case{"_Z1fIiQLb1EEvv", P, "void f<int>() requires true"},
    itanium_case{"_Z1fIiEvvQLb1E", P, "void f<int>() requires true"},
    itanium_case{"_ZTAXtl1ALi5EEE", P, "template parameter object for A{5}"}));
// clang-format on

// Expressions inside decltype.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Expressions, ItaniumRules, testing::Values(
    itanium_case{"_Z1fIiEDTplfp_Li1EET_", P, "decltype ({parm#1}+(1)) f<int>(int)"},
    itanium_case{"_Z1fIiEDTppfp_ET_", P, "decltype ({parm#1}++) f<int>(int)"},
    itanium_case{"_Z1fIiEDTpp_fp_ET_", P, "decltype (++{parm#1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTgtfp_Li1EET_", P, "decltype (({parm#1}>(1))) f<int>(int)"},
    itanium_case{"_Z1fIiEDTixfp_Li0EET_", P, "decltype ({parm#1}[0]) f<int>(int)"},
    itanium_case{"_Z1fIiEDTdtfp_1xET_", P, "decltype ({parm#1}.x) f<int>(int)"},
    itanium_case{"_Z1fIiEDTptfp_1xIiEET_", P, "decltype ({parm#1}->(x<int>)) f<int>(int)"},
    itanium_case{"_Z1fIiEDTstT_ET_", P, "decltype (sizeof (int)) f<int>(int)"},
    itanium_case{"_Z1fIiEDTszfp_ET_", P, "decltype (sizeof {parm#1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTscifp_ET_", P, "decltype (static_cast<int>({parm#1})) f<int>(int)"},
    itanium_case{"_Z1fIiEDTqufp_Li1ELi2EET_", P, "decltype ({parm#1}?(1) : (2)) f<int>(int)"},
    itanium_case{"_Z1fIiEDTnxfp_ET_", P, "decltype (noexcept({parm#1})) f<int>(int)"},
    itanium_case{"_Z1fIiEDTgsnw_iEET_", P, "decltype (::new int) f<int>(int)"},
    itanium_case{"_Z1fIiEDTdefp_ET_", P, "decltype (*{parm#1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTtwfp_ET_", P, "decltype (throw {parm#1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTtrET_", P, "decltype (throw) f<int>(int)"},
    itanium_case{"_Z1fIiEDTu3fooIiEEET_", P, "decltype (foo(int)) f<int>(int)"},
    itanium_case{"_Z1fIiEDTnaLi2E_iEET_", P, "decltype (new (2) int) f<int>(int)"},
    itanium_case{"_Z1fIiEDTnw_ipiLi1EEET_", P, "decltype (new int(1)) f<int>(int)"},
    itanium_case{"_Z1fIiEDTnw_iilLi1EEET_", P, "decltype (new int{1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTnw_iXEET_", P, nullptr},
    itanium_case{"_Z1fIiEDTcl1gfp_EET_", P, "decltype (g({parm#1})) f<int>(int)"},
    itanium_case{"_Z1fIiEDTcl1gEET_", P, "decltype (g()) f<int>(int)"},
    itanium_case{"_Z1fIiEDTclL_Z1gvEEEv", P, "decltype (g()) f<int>()"},
    itanium_case{"_Z1fIiEDTcvT_Li1EEv", P, "decltype ((int)(1)) f<int>()"},
    itanium_case{"_Z1fIiEDTcvT__Li1ELi2EEEv", P, "decltype ((int)(1, 2)) f<int>()"},
    itanium_case{"_Z1fIiEDTtl1ALi1ELi2EEET_", P, "decltype (A{1, 2}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTilLi1EEET_", P, "decltype ({1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTsr1A1fIT_EEv", P, "decltype (A::f<int>) f<int>()"},
    itanium_case{"_Z1fIiEDTsr1A1BE1fEv", P, "decltype (A::B::f) f<int>()"},
    itanium_case{"_Z1fIiEDTsr1A1B1fEv", P, nullptr},
    itanium_case{"_Z1fIiEDTsrNS_1AE1fEv", P, "decltype (f::A::f) f<int>()"},
    itanium_case{"_Z1fIiEDTadsr1A1fEv", P, "decltype (&A::f) f<int>()"},
    itanium_case{"_Z1fIiEDTcloneqfp_EET_", P, "decltype ((operator==)({parm#1})) f<int>(int)"},
    itanium_case{"_Z1fIJidEEDTsZT_Ev", P, "decltype (2) f<int, double>()"},
    itanium_case{"_Z1fIiEDTsZT_ET_", P, "decltype (0) f<int>(int)"},
    itanium_case{"_Z1fIJiiEEDTsPDpT_EEv", P, "decltype (2) f<int, int>()"},
    itanium_case{"_Z1fIJiEEDTflplfp_EDpT_", P, "decltype ((...+{parm#1})) f<int>(int)"},
    itanium_case{"_Z1fIJiiEEDTfrplfp_EDpT_", P, "decltype (({parm#1}+...)) f<int, int>(int, int)"},
    itanium_case{"_Z1fIJiiEEDTfLplLi0Efp_EDpT_", P,
                 "decltype (((0)+...+{parm#1})) f<int, int>(int, int)"},
    itanium_case{"_Z1fIJiiEEDTspfp_EDpT_", P, "decltype ({parm#1}...) f<int, int>(int, int)"},
    itanium_case{"_Z1fIiEDTfpTEv", P, "decltype (this) f<int>()"},
    itanium_case{"_Z1fIiEDTfp0_ET_", P, "decltype ({parm#2}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTv11xfp_ET_", P, "decltype (operator x{parm#1}) f<int>(int)"},
    itanium_case{"_Z1fIiEDTqqfp_ET_", P, nullptr}));
// clang-format on

// Special names and global constructor markers.
// clang-format off
INSTANTIATE_TEST_SUITE_P(SpecialNames, ItaniumRules, testing::Values(
    itanium_case{"_ZTV1A", P, "vtable for A"},
    itanium_case{"_ZTT1A", P, "VTT for A"},
    itanium_case{"_ZTI1A", P, "typeinfo for A"},
    itanium_case{"_ZTS1A", P, "typeinfo name for A"},
    itanium_case{"_ZTF1A", P, "typeinfo fn for A"},
    itanium_case{"_ZTJ1A", P, "java Class for A"},
    itanium_case{"_ZTH1x", P, "TLS init function for x"},
    itanium_case{"_ZTW1x", P, "TLS wrapper function for x"},
    itanium_case{"_ZTC1B0_1A", P, "construction vtable for A-in-B"},
    itanium_case{"_ZThn8_N1A1fEv", P, "non-virtual thunk to A::f()"},
    itanium_case{"_ZTv0_n12_N1A1fEv", P, "virtual thunk to A::f()"},
    itanium_case{"_ZTch0_h4_N1A1fEv", P, "covariant return thunk to A::f()"},
    itanium_case{"_ZTcv0_n12_h4_N1A1fEv", P, "covariant return thunk to A::f()"},
    itanium_case{"_ZThn8N1A1fEv", P, nullptr},
    itanium_case{"_ZTX1A", P, nullptr},
    itanium_case{"_ZGVZ1fvE1x", P, "guard variable for f()::x"},
    itanium_case{"_ZGR1x", P, "reference temporary #0 for x"},
    itanium_case{"_ZGR1x2", P, "reference temporary #2 for x"},
    itanium_case{"_ZGA1fv", P, "hidden alias for f()"},
    itanium_case{"_ZGTt1fv", P, "transaction clone for f()"},
    itanium_case{"_ZGTn1fv", P, "non-transaction clone for f()"},
    itanium_case{"_ZGr8_a$Sb$_c", P, "java resource a/b.c"},
    itanium_case{"_ZGr3_$$", P, "java resource $"},
    itanium_case{"_ZGr3_$x", P, nullptr},
    itanium_case{"_ZGr1_", P, nullptr},
    itanium_case{"_ZGIW3foo", P, "initializer for module foo"},
    itanium_case{"_ZGIW3fooWP3bar", P, "initializer for module foo:bar"},
    itanium_case{"_ZGI", P, nullptr},
    itanium_case{"_GLOBAL__I_foo", P, "global constructors keyed to foo"},
    itanium_case{"_GLOBAL__D__Z1fv", P, "global destructors keyed to f()"},
    itanium_case{"_GLOBAL_$I_bar", P, "global constructors keyed to bar"},
    itanium_case{"_GLOBAL_.D_x", P, "global destructors keyed to x"},
    itanium_case{"_GLOBAL__I_", P, nullptr},
    itanium_case{"_GLOBAL__X_foo", P, nullptr}));
// clang-format on

// Java conventions.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Java, ItaniumRules, testing::Values(
    itanium_case{"_ZN4java4lang6Object4waitEx", DEM_JAVA | P, "java.lang.Object.wait(long)"},
    itanium_case{"_ZN4java4lang6String6concatEPS1_", DEM_JAVA | P,
                 "java.lang.String.concat(java.lang.String)"},
    itanium_case{"_Z1fbcwj", DEM_JAVA | P, "f(boolean, byte, char, unsigned)"},
    itanium_case{"_Z1fP6JArrayIiE", DEM_JAVA | P, "f(int[])"},
    itanium_case{"_ZN1A7f__U41_Ev", DEM_JAVA | P, "A.fA()"},
    itanium_case{"_ZN1A7f__U41_Ev", P, "A::f__U41_()"},
    itanium_case{"_ZN1A6f__U_gEv", DEM_JAVA | P, "A.f__U_g()"},
    itanium_case{"_ZN1A8f__U100_Ev", DEM_JAVA | P, "A.f__U100_()"},
    itanium_case{"_ZN1A6delete$Ev", DEM_JAVA | P, "A.delete()"},
    itanium_case{"_ZN1A6delete$Ev", P, nullptr}));
// clang-format on

// The sink form delivers the text on success and nothing on failure.
TEST(ItaniumSink, DeliversTextOnlyOnSuccess) {
  // Receives every piece the sink is handed; it is cleared between calls so each check sees only
  // the output of the calls after the clear.
  std::string collected;
  // Captureless, so it converts to a plain function pointer for the C-style callback; the target
  // string arrives through opaque rather than through a capture.
  auto sink = [](const char* piece, std::size_t n, void* opaque) {
    // Uses the length n rather than a terminator and concatenates however many pieces arrive, so
    // the joined string is the whole text whether it comes in one call or many.
    static_cast<std::string*>(opaque)->append(piece, n);
  };
  // Success is reported as a nonzero return, and the pieces must join to the same text the table
  // rows expect for this name under P.
  EXPECT_NE(itanium_demangle_to_sink("_ZN1A1fEv", P, sink, &collected), 0);
  // Compares the full accumulation, so duplicated or dropped pieces would both show here.
  EXPECT_EQ(collected, "A::f()");
  // Cleared so the two failing calls below can be shown to deliver nothing at all.
  collected.clear();
  // The conversion whose template parameter resolves to itself, also null in the Templates rows;
  // through the sink, failure returns 0.
  EXPECT_EQ(itanium_demangle_to_sink("_ZN1AcvT_IT_EEv", P, sink, &collected), 0);
  // Trailing bytes after a complete encoding fail under P here as well, matching the Encodings row
  // for "_Z1fvX".
  EXPECT_EQ(itanium_demangle_to_sink("_Z1fvX", P, sink, &collected), 0);
  // Both failures left collected empty, so on failure no bytes reached the sink, not even a
  // partial prefix of the text.
  EXPECT_EQ(collected, "");
  // The Java sink entry takes no option argument, yet produces the same text as the DEM_JAVA | P
  // row for this name; collected was still empty, so the comparison sees only this call's output.
  EXPECT_NE(itanium_demangle_java_to_sink("_ZN4java4lang6Object4waitEx", sink, &collected), 0);
  EXPECT_EQ(collected, "java.lang.Object.wait(long)");
}

// itanium_demangle_java takes only the name, so its options are pinned by their visible effect on
// a name where several options would change the text.
TEST(ItaniumJava, FixedOptionsIgnoreTheCaller) {
  // A template member with a return type shows two effects at once: '.' separators as under
  // DEM_JAVA, and the return type after the parameters as DEM_RETURN_LAST gives in the Encodings
  // rows.
  unique_free_ptr<char> text(itanium_demangle_java("_ZN1A1fIiEEvT_"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "A.f<int>(int)void");
}

// Expected answers of the two kind queries for one mangled name, where 0 means the name is not
// accepted as that kind.
struct structor_case {
  const char* mangled;
  // In the rows the constructor kind equals the digit after C, from C1 giving 1 to C5 giving 5,
  // with 0 for anything else.
  int ctor;
  // In the rows D0, D1 and D2 give 1, 2 and 3, one more than their digit, while D4 and D5 give 4
  // and 5; "_ZN1AD3Ev" gives 0 from both queries.
  int dtor;
};

// Carries no state; the Kinds instantiation below supplies every row.
class ItaniumStructors : public testing::TestWithParam<structor_case> {};

// Both queries run on every row, so a constructor row also proves the destructor query answers 0
// for it and the reverse. Template constructors ("_ZN1AC1IiEEv") and one inside a local name
// ("_ZZ1fvEN1AC2Ev") are recognised too.
TEST_P(ItaniumStructors, KindOf) {
  EXPECT_EQ(itanium_ctor_kind_of(GetParam().mangled), GetParam().ctor);
  EXPECT_EQ(itanium_dtor_kind_of(GetParam().mangled), GetParam().dtor);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, ItaniumStructors, testing::Values(
    structor_case{"_ZN1AC1Ev", 1, 0}, structor_case{"_ZN1AC2Ev", 2, 0},
    structor_case{"_ZN1AC3Ev", 3, 0}, structor_case{"_ZN1AC4Ev", 4, 0},
    structor_case{"_ZN1AC5Ev", 5, 0}, structor_case{"_ZN1AD0Ev", 0, 1},
    structor_case{"_ZN1AD1Ev", 0, 2}, structor_case{"_ZN1AD2Ev", 0, 3},
    structor_case{"_ZN1AD4Ev", 0, 4}, structor_case{"_ZN1AD5Ev", 0, 5},
    structor_case{"_ZN1AC1IiEEv", 1, 0}, structor_case{"_ZZ1fvEN1AC2Ev", 2, 0},
    structor_case{"_ZN1A1fEv", 0, 0}, structor_case{"_ZN1AD3Ev", 0, 0},
    structor_case{"_Z1fv", 0, 0}, structor_case{"garbage", 0, 0}));
// clang-format on

}  // namespace
