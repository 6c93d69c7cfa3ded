// The Ada (GNAT) decoder: dotted names, operators, suffixes, and the angle-bracket fallback.
#include <gtest/gtest.h>

#include <string>

#include "demangle/demangle.h"

namespace {

// One decoding case. operator<< below makes gtest print the mangled text when it reports a failing
// parameter.
struct ada_case {
  const char* mangled;
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const ada_case& c) { return os << c.mangled; }

// Every case expects text back. An input the decoder cannot read comes back in angle brackets:
// "Foo" gives "<Foo>", while "_ada_Oadd" first loses its prefix and gives "<Oadd>".
class Gnat : public testing::TestWithParam<ada_case> {};

// The cases cover prefix removal, "__" becoming ".", quoted operator names, suffixes dropped after
// the name, and attributes such as 'Read or 'Elab_Body. One of them grows the text far past its
// input.
TEST_P(Gnat, Decodes) {
  unique_free_ptr<char> text(gnat_demangle(GetParam().mangled));
  // A null result stops the test here, before EXPECT_STREQ is handed a null pointer.
  ASSERT_NE(text, nullptr);
  // The comparison is exact, so any leftover suffix fails: "pkg__proc__2" must give just
  // "pkg.proc".
  EXPECT_STREQ(text.get(), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, Gnat, testing::Values(
    ada_case{"_ada_foo", "foo"},
    ada_case{"pkg__proc", "pkg.proc"},
    ada_case{"pkg__sub__proc2", "pkg.sub.proc2"},
    ada_case{"pkg_a__b_c", "pkg_a.b_c"},
    ada_case{"pkg__Oadd", "pkg.\"+\""},
    ada_case{"_ada_pkg__Oeq", "pkg.\"=\""},
    ada_case{"pkg__Osubtract", "pkg.\"-\""},
    ada_case{"pkg__Oexpon", "pkg.\"**\""},
    ada_case{"pkg__One", "pkg.\"/=\""},
    ada_case{"pkg__Oor__2", "pkg.\"or\""},
    ada_case{"pkg__Ofoo", "<pkg__Ofoo>"},
    ada_case{"pkg__proc__2", "pkg.proc"},
    ada_case{"pkg__proc__2_3", "pkg.proc"},
    ada_case{"pkg__proc__2Xnb", "pkg.proc"},
    ada_case{"pkg__procX", "pkg.proc"},
    ada_case{"pkg__procXbn", "pkg.proc"},
    ada_case{"pkg__proc.5", "pkg.proc"},
    ada_case{"pkg__proc__2.5", "pkg.proc"},
    ada_case{"pkg__taskTKB", "pkg.task"},
    ada_case{"pkg__taskTK__sub", "pkg.task.sub"},
    ada_case{"pkg__taskTKX", "<pkg__taskTKX>"},
    ada_case{"pkg__protP", "pkg.prot"},
    ada_case{"pkg__protN", "pkg.prot"},
    ada_case{"pkg__protPx", "<pkg__protPx>"},
    ada_case{"pkg__excE", "<pkg__excE>"},
    ada_case{"pkg__typS", "<pkg__typS>"},
    ada_case{"pkg__typeSR", "pkg.type'Read"},
    ada_case{"pkg__typeSW__2", "pkg.type'Write"},
    ada_case{"pkg__typeSI", "pkg.type'Input"},
    ada_case{"pkg__typeSO", "pkg.type'Output"},
    ada_case{"pkg__typeSX", "<pkg__typeSX>"},
    ada_case{"pkg__typeDF", "pkg.type.Finalize"},
    ada_case{"pkg__typeDFxyz__9", "pkg.type.Finalize"},
    ada_case{"pkg__typeDA", "pkg.type.Adjust"},
    ada_case{"pkg__typeDX", "<pkg__typeDX>"},
    ada_case{"pkg___elabb", "pkg'Elab_Body"},
    ada_case{"pkg___elabs", "pkg'Elab_Spec"},
    ada_case{"pkg__t___size", "pkg.t'Size"},
    ada_case{"pkg__t___alignment", "pkg.t'Alignment"},
    ada_case{"pkg___assign", "pkg.\":=\""},
    ada_case{"pkg___elabbXYZ", "pkg'Elab_Body"},
    ada_case{"pkg___other", "<pkg___other>"},
    ada_case{"pkg____x", "<pkg____x>"},
    ada_case{"pkg__proc_B12s", "pkg.proc"},
    ada_case{"pkg__proc_E3s", "pkg.proc"},
    ada_case{"pkg__proc_Bs", "pkg.proc"},
    ada_case{"pkg__proc_B1sx", "<pkg__proc_B1sx>"},
    ada_case{"pkg__proc_X", "<pkg__proc_X>"},
    ada_case{"pkg_", "<pkg_>"},
    ada_case{"pkg__Foo", "<pkg__Foo>"},
    ada_case{"Foo", "<Foo>"},
    ada_case{"_ada_Oadd", "<Oadd>"},
    ada_case{"<already>", "<already>"},
    ada_case{"_ada_<x>", "<x>"},
    ada_case{"", "<>"},
    ada_case{"_Z1fv", "<_Z1fv>"},
    // Stream attributes grow the text well past the input length.
    ada_case{"pkg__aSO__bSO__cSO__dSO__eSO__fSO",
             "pkg.a'Output.b'Output.c'Output.d'Output.e'Output.f'Output"}));
// clang-format on

}  // namespace
