// Name rendering: the --unicode treatment, the ifunc letters and the name formats.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/tools/tools-test-support.h"
#include "tools/render.h"

namespace {

// label becomes the test-name suffix through the name generator at the end of the instantiation.
struct convert_case {
  const char* label;
  unicode_mode_kind mode;
  bool terminal;
  const char* input;
  const char* expected;
};

class ConvertCharacters : public testing::TestWithParam<convert_case> {};

TEST_P(ConvertCharacters, RewritesControlBytesAndSequences) {
  const convert_case& c = GetParam();
  EXPECT_EQ(std::string(convert_name_characters(c.input, c.mode, c.terminal)), c.expected);
}

using m = unicode_mode_kind;
INSTANTIATE_TEST_SUITE_P(
    Rows, ConvertCharacters,
    testing::Values(
        convert_case{"EscapeTwoBytes", m::escape, false, "caf\xc3\xa9", "caf\\u00e9"},
        convert_case{"EscapeThreeBytes", m::escape, false, "\xe2\x82\xac", "\\u20ac"},
        convert_case{"EscapeFourBytes", m::escape, false, "\xf0\x9f\x98\x80", "\\u01f600"},
        convert_case{"EscapeLeadF8", m::escape, false, "\xf8\x80\x80\x80", "\\u000000"},
        convert_case{"EscapeLeadFF", m::escape, false, "\xff\xbf\xbf\xbf", "\\u1fffff"},
        convert_case{"LoneLeadThenLetter", m::escape, false,
                     "\xc3"
                     "A",
                     "\xc3"
                     "A"},
        convert_case{"LeadAtTerminator", m::escape, false, "x\xc3", "x\xc3"},
        convert_case{"ThreeByteCutByTerminator", m::hex, false, "\xe2\x82", "\xe2\x82"},
        convert_case{"FourByteCutByTerminator", m::hex, false, "\xf0\x9f\x98", "\xf0\x9f\x98"},
        convert_case{"StrayContinuation", m::escape, false,
                     "\x80"
                     "ab\xc3\xa9",
                     "\x80"
                     "ab\\u00e9"},
        convert_case{"LocaleKeepsSequences", m::locale, false, "\xc3\xa9\t", "\xc3\xa9^I"},
        convert_case{"ControlDelete", m::locale, false, "a\x7f", "a^\xbf"},
        convert_case{"ControlUnitSeparator", m::escape, false, "\x1f", "^_"},
        convert_case{"Hex", m::hex, false, "\xc3\xa9!", "<0xc3a9>!"},
        convert_case{"Invalid", m::invalid, false, "\xe2\x82\xac", "{0xe282ac}"},
        convert_case{"HighlightPipe", m::highlight, false, "\xc3\xa9", "\\u00e9"},
        convert_case{"HighlightTerminal", m::highlight, true, "\xc3\xa9",
                     "\x1b[31;47m\\u00e9\x1b[0m"},
        convert_case{"AbsentIsEmpty", m::hex, false, nullptr, ""}),
    [](const testing::TestParamInfo<convert_case>& info) { return std::string(info.param.label); });

// EXPECT_EQ compares pointers here, so a name that needs no rewriting must come back as the very
// pointer passed in.
TEST(ConvertCharactersBuffer, UnchangedNameIsReturnedItself) {
  const char* name = "plain_name";
  EXPECT_EQ(convert_name_characters(name, unicode_mode_kind::escape, false), name);
}

// Each "\xc3\xa9" grows from 2 bytes to 18 highlighted bytes (8 + 6 + 4), giving 18000 bytes in
// all. The short call made afterwards must yield exactly "^A" (0x01 + 0x40), with nothing left
// over from the long result.
TEST(ConvertCharactersBuffer, GrowsForLongNamesAndStaysRightAfterwards) {
  std::string name;
  for (int i = 0; i < 1000; ++i) name += "\xc3\xa9";
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\x1b[31;47m\\u00e9\x1b[0m";
  EXPECT_EQ(std::string(convert_name_characters(name.c_str(), unicode_mode_kind::highlight, true)),
            expected);
  EXPECT_EQ(std::string(convert_name_characters("\x01", unicode_mode_kind::locale, false)), "^A");
}

// letters holds the replacement for a global indirect function first and for a local one second.
struct ifunc_case {
  char letter;
  flagword flags;
  const char* letters;
  char expected;
};

class IfuncLetters : public testing::TestWithParam<ifunc_case> {};

// The symbol is value-initialized, so only the flags from the row are set.
TEST_P(IfuncLetters, ReplaceOnlyIndirectFunctions) {
  asymbol sym{};
  sym.flags = GetParam().flags;
  EXPECT_EQ(apply_ifunc_letter(GetParam().letter, &sym, GetParam().letters), GetParam().expected);
}

// A local ifunc needs a second letter: with "G" alone, as with an empty or null string, 'i' stays.
// Symbols without SYM_INDIRECT_FUNCTION, and letters other than 'i', are never replaced.
INSTANTIATE_TEST_SUITE_P(
    Rows, IfuncLetters,
    testing::Values(ifunc_case{'i', SYM_INDIRECT_FUNCTION | SYM_GLOBAL, "Gl", 'G'},
                    ifunc_case{'i', SYM_INDIRECT_FUNCTION | SYM_LOCAL, "Gl", 'l'},
                    ifunc_case{'i', SYM_INDIRECT_FUNCTION | SYM_LOCAL, "G", 'i'},
                    ifunc_case{'i', SYM_INDIRECT_FUNCTION | SYM_GLOBAL, "", 'i'},
                    ifunc_case{'i', SYM_INDIRECT_FUNCTION | SYM_GLOBAL, nullptr, 'i'},
                    ifunc_case{'i', SYM_GLOBAL, "Gl", 'i'},
                    ifunc_case{'T', SYM_INDIRECT_FUNCTION | SYM_GLOBAL, "Gl", 'T'}));

struct format_case {
  const char* format;
  const char* text;
  const char* expected;
};

class FormattedText : public testing::TestWithParam<format_case> {};

TEST_P(FormattedText, FollowsTheFormat) {
  EXPECT_EQ(captured_stdout([] { put_formatted_text(GetParam().format, GetParam().text); }),
            GetParam().expected);
}

// A width pads short text but never truncates: the 25-character name overruns "%-20s" and "%5s"
// right-aligns "ab".
INSTANTIATE_TEST_SUITE_P(Rows, FormattedText,
                         testing::Values(format_case{" %s", "ab", " ab"}, format_case{"%s", "", ""},
                                         format_case{"%s ", "x", "x "},
                                         format_case{"%-20s|", "ab", "ab                  |"},
                                         format_case{"%-20s|", "a_name_of_25_characters__",
                                                     "a_name_of_25_characters__|"},
                                         format_case{"%5s", "ab", "   ab"}));

class RenderName : public FrontEndTest {};

// A zero-filled target vector gives render_name a target to look at. A null name prints as an
// empty string in both the plain setup and with hex, demangling and zero version_suffixes.
TEST_F(RenderName, AbsentNamePrintsAsEmpty) {
  orx_target_vector vector{};
  orx fake{};
  fake.target = &vector;
  EXPECT_EQ(captured_stdout([&] { render_name("<%s>", nullptr, nullptr, &fake); }), "<>");
  settings.unicode_mode = unicode_mode_kind::hex;
  settings.demangle_names = true;
  settings.version_suffixes = 0;
  EXPECT_EQ(captured_stdout([&] { render_name("<%s>", nullptr, nullptr, &fake); }), "<>");
}

// With version_suffixes at 0 and a zero-filled target vector, the text "foo@VER" comes out exactly
// as given.
TEST_F(RenderName, VersionTextStaysOutsideElf) {
  orx_target_vector vector{};
  orx fake{};
  fake.target = &vector;
  settings.version_suffixes = 0;
  EXPECT_EQ(captured_stdout([&] { render_name("%s", nullptr, "foo@VER", &fake); }), "foo@VER");
}

}  // namespace
