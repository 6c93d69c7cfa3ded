// Real mangled names: every dynamic symbol kept from the system C++ library and every label
// clang++ and g++ emit for data/itanium-names-src.cc must demangle; a sample is checked by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"

namespace {

// The build can name the data directory with SYMSCAN_DEMANGLE_DATA; otherwise the files are looked
// up in data/ next to this source.
std::string data_path(const char* file) {
#ifdef SYMSCAN_DEMANGLE_DATA
  return std::string(SYMSCAN_DEMANGLE_DATA) + "/" + file;
#else
  std::string here = __FILE__;
  // Only '/' counts as a separator; with none, find_last_of returns npos and the whole of __FILE__
  // is kept in front of "/data/".
  return here.substr(0, here.find_last_of('/')) + "/data/" + file;
#endif
}

// Blank lines are skipped; a file that cannot be opened gives an empty list, which the size check
// in the test reports along with its path.
std::vector<std::string> read_names(const char* file) {
  std::vector<std::string> names;
  std::ifstream in(data_path(file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

class ItaniumRealNames : public testing::TestWithParam<const char*> {};

// Every name in the list must give a result, and the result must not be empty.
TEST_P(ItaniumRealNames, EveryNameDemangles) {
  std::vector<std::string> names = read_names(GetParam());
  // More than 100 names are required, so a missing or truncated list fails here instead of passing
  // with nothing checked.
  ASSERT_GT(names.size(), 100u) << data_path(GetParam());
  // Failures are counted instead of asserted, so one run reports every name that fails.
  std::size_t failed = 0;
  for (const std::string& name : names) {
    unique_free_ptr<char> text(
        demangle_any(name.c_str(), DEM_PARAMS | DEM_QUALIFIERS | DEM_ITANIUM));
    if (!text) {
      ++failed;
      ADD_FAILURE() << "no result for " << name;
    } else {
      EXPECT_GT(std::strlen(text.get()), 0u) << name;
    }
  }
  EXPECT_EQ(failed, 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lists, ItaniumRealNames,
                         testing::Values("itanium-libstdcxx-names.txt", "itanium-compiler-names.txt"));
// clang-format on

struct sample {
  const char* mangled;
  // The text expected from itanium_demangle with DEM_PARAMS, checked by hand.
  const char* expected;
};

// Printing only the mangled name is enough to identify a failing case.
std::ostream& operator<<(std::ostream& os, const sample& s) { return os << s.mangled; }

class ItaniumRealSamples : public testing::TestWithParam<sample> {};

TEST_P(ItaniumRealSamples, MatchesHandReading) {
  // Calls the Itanium demangler directly, so the current style plays no part.
  unique_free_ptr<char> text(itanium_demangle(GetParam().mangled, DEM_PARAMS));
  ASSERT_NE(text, nullptr);
  // The whole text must match, spacing included, such as the space in "> >" and before an array
  // bound like "[4ul]".
  EXPECT_STREQ(text.get(), GetParam().expected);
}

// Read by hand against the printing rules (substitution indices counted one by one).
// clang-format off
INSTANTIATE_TEST_SUITE_P(Library, ItaniumRealSamples, testing::Values(
    sample{"_ZNSt11this_thread11__sleep_forENSt6chrono8durationIxSt5ratioILx1ELx1EEEENS1_IxS2_ILx1ELx1000000000EEEE",
           "std::this_thread::__sleep_for(std::chrono::duration<long long, std::ratio<1ll, 1ll> >, "
           "std::chrono::duration<long long, std::ratio<1ll, 1000000000ll> >)"},
    sample{"_ZNKSt8time_getIcSt19istreambuf_iteratorIcSt11char_traitsIcEEE15_M_extract_nameES3_S3_RiPPKcjRSt8ios_baseRSt12_Ios_Iostate",
           "std::time_get<char, std::istreambuf_iterator<char, std::char_traits<char> > >::_M_extract_name("
           "std::istreambuf_iterator<char, std::char_traits<char> >, std::istreambuf_iterator<char, "
           "std::char_traits<char> >, int&, char const**, unsigned int, std::ios_base&, "
           "std::_Ios_Iostate&) const"},
    sample{"_ZNSsC1ERKSsjj",
           "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string("
           "std::string const&, unsigned int, unsigned int)"},
    sample{"_ZNSs12_S_constructIPcEES0_T_S1_RKSaIcESt20forward_iterator_tag",
           "char* std::string::_S_construct<char*>(char*, char*, std::allocator<char> const&, "
           "std::forward_iterator_tag)"},
    sample{"_ZStlsIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_St12_Setiosflags",
           "std::basic_ostream<char, std::char_traits<char> >& std::operator<< <char, "
           "std::char_traits<char> >(std::basic_ostream<char, std::char_traits<char> >&, "
           "std::_Setiosflags)"},
    sample{"_ZNSt8ios_base7failureB5cxx11C2ERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
           "std::ios_base::failure[abi:cxx11]::failure(std::__cxx11::basic_string<char, "
           "std::char_traits<char>, std::allocator<char> > const&)"},
    sample{"_ZNSt10filesystem14create_symlinkERKNS_7__cxx114pathES3_RSt10error_code",
           "std::filesystem::create_symlink(std::filesystem::__cxx11::path const&, "
           "std::filesystem::__cxx11::path const&, std::error_code&)"},
    sample{"_ZNKSt7codecvtIDsc11__mbstate_tE16do_always_noconvEv",
           "std::codecvt<char16_t, char, __mbstate_t>::do_always_noconv() const"},
    sample{"_ZThn8_NSt14basic_iostreamIwSt11char_traitsIwEED0Ev",
           "non-virtual thunk to std::basic_iostream<wchar_t, std::char_traits<wchar_t> >::~basic_iostream()"},
    sample{"_ZGVNSt7num_getIwSt19istreambuf_iteratorIwSt11char_traitsIwEEE2idE",
           "guard variable for std::num_get<wchar_t, std::istreambuf_iterator<wchar_t, "
           "std::char_traits<wchar_t> > >::id"},
    sample{"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC1IPcvEET_S7_RKS3_",
           "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::"
           "basic_string<char*, void>(char*, char*, std::allocator<char> const&)"},
    sample{"_ZNSt19basic_istringstreamIwSt11char_traitsIwESaIwEEC1EOS3_",
           "std::basic_istringstream<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >::"
           "basic_istringstream(std::basic_istringstream<wchar_t, std::char_traits<wchar_t>, "
           "std::allocator<wchar_t> >&&)"}));
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Compilers, ItaniumRealSamples, testing::Values(
    sample{"_ZN2ns10array_sizeIiLm4EEEmRAT0__T_",
           "unsigned long ns::array_size<int, 4ul>(int (&) [4ul])"},
    sample{"_ZN2ns11take_rvalueEONS_1SERKS0_RPS0_PKS4_",
           "ns::take_rvalue(ns::S&&, ns::S const&, ns::S*&, ns::S* const*)"},
    sample{"_ZN2ns21take_function_pointerEPFiidERFvcEPFPA3_iiE",
           "ns::take_function_pointer(int (*)(int, double), void (&)(char), int (*(*)(int)) [3])"},
    sample{"_ZN2ns4packIJRiidcRNS_3boxIiLi3EEEEEEvDpOT_",
           "void ns::pack<int&, int, double, char, ns::box<int, 3>&>(int&, int&&, double&&, char&&, "
           "ns::box<int, 3>&)"},
    sample{"_ZNK2ns3boxIiLi3EEcvPT_IcEEv", "ns::box<int, 3>::operator char*<char>() const"},
    sample{"_ZN2ns15with_class_nttpIXtlNS_11struct_nttpELi5EEEEEiv",
           "int ns::with_class_nttp<ns::struct_nttp{5}>()"},
    sample{"_ZN2ns7tpl_tplINS_3boxEEEiRT_IiLi2EE", "int ns::tpl_tpl<ns::box>(ns::box<int, 2>&)"},
    sample{"_ZTv0_n24_N2ns8vderivedD1Ev", "virtual thunk to ns::vderived::~vderived()"},
    sample{"_ZZN2ns17with_default_args1fEiEd_NKUlvE_clEv",
           "ns::with_default_args::f(int)::{default arg#1}::{lambda()#1}::operator()() const"},
    sample{"_ZZN2ns13local_classesEvENKUlT_iE1_clIiEEDaS0_i",
           "auto ns::local_classes()::{lambda(auto:1, int)#3}::operator()<int>(int, int) const"},
    sample{"_ZZZN2ns13local_classesEvEN5local1gEvEN6deeper1hEv",
           "ns::local_classes()::local::g()::deeper::h()"},
    sample{"_ZN2ns8trailingIiEEDTplfp_Li1EET_", "decltype ({parm#1}+(1)) ns::trailing<int>(int)"},
    sample{"_ZN2ns22takes_noexcept_pointerEPDoFvvE", "ns::takes_noexcept_pointer(void (*)() noexcept)"},
    sample{"_ZNVK2ns3boxIiLi3EE2cvEv", "ns::box<int, 3>::cv() const volatile"},
    sample{"_ZN2ns12_GLOBAL__N_118anonymous_functionEi",
           "ns::(anonymous namespace)::anonymous_function(int)"}));
// clang-format on

}  // namespace
