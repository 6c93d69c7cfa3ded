// Class letters and summaries of symbols.
#include <gtest/gtest.h>

#include "orx/orx.h"

namespace {

struct class_case {
  // When section_name is set, a section of that name is used on a fresh descriptor with
  // section_flags; otherwise the standard section is used as it is.
  const char* section_name;  // null: one of the standard sections below
  asection* standard;
  flagword section_flags;
  flagword symbol_flags;
  char letter;
};

class SymbolClassLetter : public ::testing::TestWithParam<class_case> {};

}  // namespace

TEST_P(SymbolClassLetter, FollowsSectionAndFlags) {
  const class_case& c = GetParam();
  // A one-byte in-memory descriptor that only serves as the owner of the sections and symbols.
  orx* abfd = orx_open_memory("mem", "binary", "x", 1);
  ASSERT_NE(abfd, nullptr);
  asection* s = c.standard;
  if (!s) {
    s = orx_section_for_name(abfd, c.section_name);
    ASSERT_NE(s, nullptr);
    // The row's flags replace whatever the section had, so only the row decides the letter.
    s->flags = c.section_flags;
  }
  // The value is fixed at 0x10, so the letter depends only on the section and the flags.
  asymbol sym{abfd, "x", 0x10, c.symbol_flags, s, {nullptr}};
  EXPECT_EQ(orx_symbol_class_letter(abfd, &sym), c.letter);
  EXPECT_TRUE(orx_close(abfd));
}

// Local symbols mostly give lowercase and global ones uppercase (.rodata gives 'r' or 'R');
// .idata$5 gives 'I' while .idata_x with the same flags gives 'D', and .text with no symbol flags
// gives '?'.
INSTANTIATE_TEST_SUITE_P(
    Table, SymbolClassLetter,
    ::testing::Values(
        class_case{".idata$5", nullptr, SECT_DATA, SYM_GLOBAL, 'I'},
        class_case{".idata_x", nullptr, SECT_DATA, SYM_GLOBAL, 'D'},
        class_case{".idata", nullptr, SECT_DATA, SYM_LOCAL, 'i'},
        class_case{".edata2", nullptr, SECT_DATA, SYM_LOCAL, 'e'},
        class_case{".pdata", nullptr, SECT_DATA, SYM_GLOBAL, 'P'},
        class_case{".drectve", nullptr, SECT_HAS_CONTENTS, SYM_LOCAL, 'i'},
        class_case{nullptr, &orx_und_section, 0, SYM_WEAK | SYM_OBJECT, 'v'},
        class_case{nullptr, &orx_und_section, 0, SYM_WEAK, 'w'},
        class_case{nullptr, &orx_und_section, 0, SYM_GLOBAL, 'U'},
        class_case{".data", nullptr, SECT_DATA | SECT_HAS_CONTENTS, SYM_WEAK | SYM_OBJECT, 'V'},
        class_case{".text", nullptr, SECT_CODE | SECT_HAS_CONTENTS, SYM_WEAK, 'W'},
        class_case{".rodata", nullptr, SECT_DATA | SECT_READONLY | SECT_HAS_CONTENTS, SYM_LOCAL,
                   'r'},
        class_case{".rodata", nullptr, SECT_DATA | SECT_READONLY | SECT_HAS_CONTENTS, SYM_GLOBAL,
                   'R'},
        class_case{".bss", nullptr, SECT_ALLOC, SYM_LOCAL, 'b'},
        class_case{".sbss", nullptr, SECT_ALLOC | SECT_SMALL_DATA, SYM_GLOBAL, 'S'},
        class_case{".sdata", nullptr, SECT_DATA | SECT_SMALL_DATA | SECT_HAS_CONTENTS, SYM_LOCAL,
                   'g'},
        class_case{".text", nullptr, SECT_CODE | SECT_HAS_CONTENTS, 0, '?'},
        class_case{".scommon", nullptr, SECT_IS_COMMON | SECT_SMALL_DATA, SYM_GLOBAL, 'c'},
        class_case{nullptr, &orx_com_section, 0, SYM_GLOBAL, 'C'},
        class_case{".text", nullptr, SECT_CODE | SECT_HAS_CONTENTS,
                   SYM_GLOBAL | SYM_INDIRECT_FUNCTION, 'i'},
        class_case{".data", nullptr, SECT_DATA | SECT_HAS_CONTENTS, SYM_GLOBAL | SYM_UNIQUE, 'u'},
        class_case{nullptr, &orx_ind_section, 0, SYM_GLOBAL, 'I'},
        class_case{nullptr, &orx_abs_section, 0, SYM_LOCAL, 'a'},
        class_case{".debug_info", nullptr, SECT_DEBUGGING | SECT_HAS_CONTENTS, SYM_LOCAL, 'N'},
        class_case{".comment", nullptr, SECT_READONLY | SECT_HAS_CONTENTS, SYM_LOCAL, 'n'}));

TEST(SymbolSummary, UndefinedSymbolHasValueZeroAndCorruptNameIsShown) {
  orx* abfd = orx_open_memory("mem", "binary", "x", 1);
  ASSERT_NE(abfd, nullptr);
  asymbol undef{abfd, "u", 0x1234, SYM_GLOBAL, &orx_und_section, {nullptr}};
  orx_symbol_summary s{};
  orx_summarize_symbol(abfd, &undef, &s);
  EXPECT_EQ(s.letter, 'U');
  // An undefined symbol's value is reported as 0 even though the symbol holds 0x1234.
  EXPECT_EQ(s.value, 0u);
  asection* text = orx_section_for_name(abfd, ".text");
  text->flags = SECT_CODE | SECT_HAS_CONTENTS;
  text->address = 0x1000;
  asymbol bad{abfd, orx_corrupt_name, 0x10, SYM_GLOBAL, text, {nullptr}};
  orx_summarize_symbol(abfd, &bad, &s);
  // The value is the section address plus the symbol value: 0x1000 + 0x10 = 0x1010.
  EXPECT_EQ(s.value, 0x1010u);
  EXPECT_STREQ(s.name, "<corrupt>");
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxSections, SameNameTwiceGivesTwoEntriesAndLookupFindsTheFirst) {
  orx* abfd = orx_open_memory("mem", "binary", "x", 1);
  ASSERT_NE(abfd, nullptr);
  // add_section_always accepts a duplicate name, whereas add_section refuses an existing name and
  // returns null; a lookup returns the first section, and find_next steps to the second.
  asection* a = orx_add_section_always(abfd, ".text", SECT_CODE);
  asection* b = orx_add_section_always(abfd, ".text", SECT_CODE);
  ASSERT_TRUE(a && b && a != b);
  EXPECT_EQ(abfd->section_count, 2u);
  EXPECT_EQ(orx_find_section(abfd, ".text"), a);
  EXPECT_EQ(orx_find_next_section(abfd, a), b);
  EXPECT_EQ(orx_add_section(abfd, ".text", 0), nullptr);
  EXPECT_EQ(orx_section_for_name(abfd, "*UND*"), &orx_und_section);
  // Every added section gets a section symbol whose flags are exactly SYM_SECTION.
  EXPECT_EQ(a->section_symbol->flags, SYM_SECTION);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxSections, ContentsOfSectionWithoutContentsAreZerosAndBoundsAreChecked) {
  orx* abfd = orx_open_memory("mem", "binary", "x", 1);
  ASSERT_NE(abfd, nullptr);
  asection* bss = orx_add_section(abfd, ".bss", SECT_ALLOC);
  bss->size = 16;
  unsigned char buf[16];
  std::fill(buf, buf + 16, 0xff);
  // A section without contents reads as zeros, and these overwrite the 0xff fill.
  ASSERT_TRUE(orx_read_section(abfd, bss, buf, 0, 16));
  for (unsigned char c : buf) EXPECT_EQ(c, 0);
  // Offset 8 plus 9 bytes ends at 17, past the 16-byte size, so the read fails with
  // orx_err_bad_value.
  EXPECT_FALSE(orx_read_section(abfd, bss, buf, 8, 9));
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  // An offset of INT64_MAX plus 2 would overflow, and the read is refused as well.
  EXPECT_FALSE(orx_read_section(abfd, bss, buf, INT64_MAX, 2));
  EXPECT_TRUE(orx_close(abfd));
}
