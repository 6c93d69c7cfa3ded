// Option arguments, the demangling-style list of the usage text, and start-up without arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/unit/tools/tools-test-support.h"
#include "tools/driver.h"
#include "tools/options.h"

namespace {

// One row per argument given to select_layout: its return value and the layout that
// settings.layout must hold afterwards.
struct layout_case {
  const char* argument;
  bool accepted;
  layout_kind layout;
};

class LayoutArgument : public FrontEndTest, public testing::WithParamInterface<layout_case> {};

// The layout is set to posix first, so rejected rows such as "q" and the empty string show that a
// failed call leaves the setting unchanged. Accepted rows turn on the first letter alone, in
// either case: "Bogus" gives bsd, "Sx" gives sysv and "J" gives just_symbols.
TEST_P(LayoutArgument, OnlyTheFirstCharacterCounts) {
  settings.layout = layout_kind::posix;
  EXPECT_EQ(select_layout(GetParam().argument), GetParam().accepted);
  EXPECT_EQ(settings.layout, GetParam().layout);
}

INSTANTIATE_TEST_SUITE_P(Rows, LayoutArgument,
                         testing::Values(layout_case{"bsd", true, layout_kind::bsd},
                                         layout_case{"Bogus", true, layout_kind::bsd},
                                         layout_case{"sysv", true, layout_kind::sysv},
                                         layout_case{"Sx", true, layout_kind::sysv},
                                         layout_case{"posix", true, layout_kind::posix},
                                         layout_case{"just-symbols", true,
                                                     layout_kind::just_symbols},
                                         layout_case{"J", true, layout_kind::just_symbols},
                                         layout_case{"q", false, layout_kind::posix},
                                         layout_case{"", false, layout_kind::posix}));

// Besides the radix, each row lists the two printf formats for debugging output that select_radix
// must leave behind: two digits for the other field and four for the desc field.
struct radix_case {
  const char* argument;
  bool accepted;
  int radix;
  const char* other_format;
  const char* desc_format;
};

class RadixArgument : public FrontEndTest, public testing::WithParamInterface<radix_case> {};

// Nothing is reset here, so rejected rows ("X", the empty string) expect the fixture's starting
// hex radix and formats. "xyz" is accepted as hex through its first letter, but "X" is rejected,
// so the letter's case matters here, unlike with layouts.
TEST_P(RadixArgument, ChangesValuesAndDebuggingFormats) {
  EXPECT_EQ(select_radix(GetParam().argument), GetParam().accepted);
  EXPECT_EQ(settings.value_radix, GetParam().radix);
  EXPECT_STREQ(settings.debug_other_format, GetParam().other_format);
  EXPECT_STREQ(settings.debug_desc_format, GetParam().desc_format);
}

INSTANTIATE_TEST_SUITE_P(Rows, RadixArgument,
                         testing::Values(radix_case{"d", true, 10, "%02d", "%04d"},
                                         radix_case{"octal", true, 8, "%02o", "%04o"},
                                         radix_case{"xyz", true, 16, "%02x", "%04x"},
                                         radix_case{"X", false, 16, "%02x", "%04x"},
                                         radix_case{"", false, 16, "%02x", "%04x"}));

// Both formats are rewritten on every accepted call, so the octal "%02o" from the first call does
// not survive the second.
TEST_F(RadixArgument, LastRadixWinsInTheDebuggingFormats) {
  ASSERT_TRUE(select_radix("o"));
  ASSERT_TRUE(select_radix("x"));
  EXPECT_STREQ(settings.debug_other_format, "%02x");
  EXPECT_STREQ(settings.debug_desc_format, "%04x");
}

// One row per --unicode argument: the value passed to select_unicode_mode, its return value, and
// the mode expected afterwards.
struct unicode_case {
  const char* word;
  bool accepted;
  unicode_mode_kind mode;
};

class UnicodeArgument : public FrontEndTest, public testing::WithParamInterface<unicode_case> {};

// The mode starts at escape, so a rejected row must find escape still set.
TEST_P(UnicodeArgument, AcceptsTheWordsAndTheirLetters) {
  settings.unicode_mode = unicode_mode_kind::escape;
  EXPECT_EQ(select_unicode_mode(GetParam().word), GetParam().accepted);
  EXPECT_EQ(settings.unicode_mode, GetParam().mode);
}

using u = unicode_mode_kind;
// Each mode is accepted as its full word or its first letter, except hex, whose letter is "x"
// because "h" means highlight. "Hex" is rejected, so the match is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnicodeArgument,
    testing::Values(unicode_case{"default", true, u::default_mode},
                    unicode_case{"d", true, u::default_mode},
                    unicode_case{"locale", true, u::locale}, unicode_case{"l", true, u::locale},
                    unicode_case{"escape", true, u::escape}, unicode_case{"e", true, u::escape},
                    unicode_case{"invalid", true, u::invalid}, unicode_case{"i", true, u::invalid},
                    unicode_case{"hex", true, u::hex}, unicode_case{"x", true, u::hex},
                    unicode_case{"highlight", true, u::highlight},
                    unicode_case{"h", true, u::highlight}, unicode_case{"show", false, u::escape},
                    unicode_case{"s", false, u::escape}, unicode_case{"Hex", false, u::escape},
                    unicode_case{"", false, u::escape}));

// The list is indented by 27 spaces. Words are added while the line stays before column 75: the
// first line ends at column 73 after "java", and adding ` "gnat",` would reach 81. The last word
// has no trailing comma.
TEST(StyleList, WrapsBeforeColumn75) {
  EXPECT_EQ(captured_stdout([] { write_style_list(stdout); }),
            "                           STYLE can be \"none\", \"auto\", \"qrv-v3\", \"java\",\n"
            "                           \"gnat\", \"dlang\", \"rust\", \"msvc\"\n");
}

// The threadsafe style re-runs the test binary for the child, which then changes into a new empty
// directory so that the default file "a.out" cannot exist there. With argc 0 and only a null argv
// entry, the anchored regex requires the whole stderr output to begin with the fixed name
// "symscan". Exit code 99 marks a failed chdir, so it cannot pass for the expected 1.
TEST(StartUpDeathTest, EmptyArgumentVectorUsesTheProgramName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char pattern[] = "/tmp/symscan-argc0-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::exit(99);
        char* empty[] = {nullptr};
        symscan_main(0, empty);
      },
      testing::ExitedWithCode(1), "^symscan: 'a.out': No such file\n$");
  // Only the child changed directory, so the parent still refers to the directory by its full
  // path.
  rmdir(dir.c_str());
}

}  // namespace
