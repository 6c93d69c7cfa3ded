// ELF recognition: which vector claims each kind of file, the architecture and file flags it
// sets, sections made from headers, extended counts and indices, groups and notes.
#include <cstring>

#include "tests/unit/orx/elf/elf-test-util.h"

using elf_test::elf_file;
using elf_test::report_capture;

namespace {

// One expected outcome per fixture: the target vector name recognition must pick, the
// architecture's printable name, and which of the executable and dynamic file bits must be set.
struct recognition_row {
  const char* fixture;
  const char* target;
  const char* architecture;
  flagword flags;  // of FILE_EXECUTABLE and FILE_DYNAMIC
};

// Parameterised fixture. GoogleTest runs the test body once for each row listed in the
// instantiation below.
class ElfRecognition : public testing::TestWithParam<recognition_row> {};

// The test passes a real `matching` pointer to `orx_recognize` and expects it to stay null. It
// treats that as the sign that a single vector claimed the file rather than a list of candidates.
TEST_P(ElfRecognition, ChoosesTheVectorWithoutAmbiguity) {
  const recognition_row& row = GetParam();
  orx* abfd = orx_open_read(elf_test::fixture_path(row.fixture).c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  char** matching = nullptr;
  // On failure the streamed text shows the library's last error, so a rejected fixture says why.
  ASSERT_TRUE(orx_recognize(abfd, orx_kind_object, &matching)) << orx_error_text(orx_last_error());
  EXPECT_EQ(matching, nullptr);
  EXPECT_STREQ(abfd->target->target_name, row.target);
  EXPECT_STREQ(abfd->architecture->printable_name, row.architecture);
  // Only the two bits are compared, so other file flags such as has-symbols or demand-paged cannot
  // break a row. For example, prog-pie must show FILE_DYNAMIC and not FILE_EXECUTABLE.
  EXPECT_EQ(abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC), row.flags);
  // Every fixture in the table is a 32-bit file, so the address width is fixed at 32.
  EXPECT_EQ(orx_address_bits(abfd), 32);
  // The file was opened directly rather than through `elf_file`, so this test closes it itself and
  // checks that the close succeeds.
  EXPECT_TRUE(orx_close(abfd));
}

// The mips and arm objects have no dedicated vector and fall to the generic big or little vector,
// with an "unknown" architecture. The position-independent executable is reported as dynamic, like
// the shared objects.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ElfRecognition,
    testing::Values(recognition_row{"basic.o", "elf32-i386", "i386", 0},
                    recognition_row{"groups.o", "elf32-i386", "i386", 0},
                    recognition_row{"iamcu.o", "elf32-iamcu", "iamcu", 0},
                    recognition_row{"mips.o", "elf32-big", "unknown", 0},
                    recognition_row{"dep-mips.so", "elf32-big", "unknown", FILE_DYNAMIC},
                    recognition_row{"arm.o", "elf32-little", "unknown", 0},
                    recognition_row{"ver.so", "elf32-i386", "i386", FILE_DYNAMIC},
                    recognition_row{"prog-lazy", "elf32-i386", "i386", FILE_EXECUTABLE},
                    recognition_row{"prog-pie", "elf32-i386", "i386", FILE_DYNAMIC},
                    recognition_row{"prog-noshdr-sysv", "elf32-i386", "i386", FILE_EXECUTABLE}));

// Asking for the generic little-endian vector on an i386 object keeps that vector instead of
// switching to elf32-i386. That vector's alternative is the big-endian generic one.
TEST(ElfRecognize, ExplicitGenericTargetIsHonoured) {
  elf_file f("basic.o", "elf32-little");
  ASSERT_TRUE(f.ok());
  EXPECT_STREQ(f.target(), "elf32-little");
  EXPECT_EQ(f.get()->target->alternative_vector, &elf32_big_vec);
}

// A named vector of the wrong byte order does not make the open fail. Recognition searches instead
// and lands on elf32-i386.
TEST(ElfRecognize, ExplicitWrongByteOrderFallsBackToTheSearch) {
  elf_file f("basic.o", "elf32-big");
  ASSERT_TRUE(f.ok());
  EXPECT_STREQ(f.target(), "elf32-i386");
}

// Section flags are derived from each ELF section header's type and flags.
TEST(ElfRecognize, SectionsCarryTheirHeaderFlags) {
  elf_file f("basic-debug.o");
  ASSERT_TRUE(f.ok());
  orx* abfd = f.get();
  asection* text = orx_find_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  // .text must carry every one of these bits at once, including SECT_RELOC, because a relocation
  // section targets it.
  EXPECT_EQ(text->flags & (SECT_ALLOC | SECT_LOAD | SECT_CODE | SECT_READONLY | SECT_HAS_CONTENTS |
                           SECT_RELOC),
            SECT_ALLOC | SECT_LOAD | SECT_CODE | SECT_READONLY | SECT_HAS_CONTENTS | SECT_RELOC);
  EXPECT_GT(text->relocation_count, 0u);
  asection* bss = orx_find_section(abfd, ".bss");
  ASSERT_NE(bss, nullptr);
  // .bss is allocated but has neither contents nor a load image. All three bits are masked so that
  // SECT_ALLOC alone must remain.
  EXPECT_EQ(bss->flags & (SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC), SECT_ALLOC);
  asection* tbss = orx_find_section(abfd, ".tbss");
  ASSERT_NE(tbss, nullptr);
  EXPECT_TRUE(tbss->flags & SECT_THREAD_LOCAL);
  asection* info = orx_find_section(abfd, ".debug_info");
  ASSERT_NE(info, nullptr);
  // Debug sections are not allocated, and they are marked as debugging data addressed in octets.
  EXPECT_EQ(info->flags & (SECT_DEBUGGING | SECT_OCTETS | SECT_ALLOC),
            SECT_DEBUGGING | SECT_OCTETS);
  asection* str = orx_find_section(abfd, ".debug_str");
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->flags & (SECT_MERGE | SECT_STRINGS), SECT_MERGE | SECT_STRINGS);
  // The merge-strings pair plus an entry size of 1 describe a section of NUL-terminated
  // single-byte strings.
  EXPECT_EQ(str->entry_size, 1u);
  // Relocation and symbol tables of a relocatable object are not sections.
  EXPECT_EQ(orx_find_section(abfd, ".rel.text"), nullptr);
  EXPECT_EQ(orx_find_section(abfd, ".symtab"), nullptr);
  EXPECT_EQ(orx_find_section(abfd, ".strtab"), nullptr);
  // Even though the relocation and symbol tables are not sections, the file flags still record
  // that the object has them.
  EXPECT_TRUE(abfd->flags & FILE_HAS_RELOCS);
  EXPECT_TRUE(abfd->flags & FILE_HAS_SYMBOLS);
}

// In a linked image these tables are allocated, so they stay visible as sections, unlike the
// object's .symtab and .rel.text.
TEST(ElfRecognize, ImagesKeepAllocatedTablesAsSections) {
  elf_file f("prog-lazy");
  ASSERT_TRUE(f.ok());
  orx* abfd = f.get();
  EXPECT_NE(orx_find_section(abfd, ".dynsym"), nullptr);
  EXPECT_NE(orx_find_section(abfd, ".dynstr"), nullptr);
  EXPECT_NE(orx_find_section(abfd, ".rel.plt"), nullptr);
  EXPECT_NE(orx_find_section(abfd, ".dynamic"), nullptr);
  EXPECT_TRUE(abfd->flags & FILE_DEMAND_PAGED);
  // A linked executable records a non-zero entry address.
  EXPECT_NE(abfd->entry_point, 0u);
}

// More than 65535 sections means the count and the symbols' section indices cannot fit ELF's
// 16-bit fields. Both must be read through the extended form.
TEST(ElfRecognize, SectionCountAndIndicesBeyondSixteenBits) {
  elf_file f("many-sections.o");
  ASSERT_TRUE(f.ok());
  orx* abfd = f.get();
  // A 16-bit count tops out at 65535, so a value above 66000 can only come from the extended
  // count.
  EXPECT_GT(abfd->section_count, 66000u);
  asection* last = orx_find_section(abfd, ".text.f65999");
  ASSERT_NE(last, nullptr);
  long count = 0;
  std::vector<asymbol*> symbols = f.symbols(false, &count);
  ASSERT_GE(count, 66000);
  asymbol* high = elf_test::find_symbol(symbols, "f65999");
  ASSERT_NE(high, nullptr);
  // The symbol's large section index must resolve to the very same asection object that the name
  // lookup returned.
  EXPECT_EQ(high->section, last);
  EXPECT_EQ(elf_test::letter_of(abfd, high), 'T');
  // The low end of the index range must map as well, so both ordinary and extended indices are
  // covered.
  asymbol* low = elf_test::find_symbol(symbols, "f0");
  ASSERT_NE(low, nullptr);
  EXPECT_STREQ(low->section->name, ".text.f0");
}

TEST(ElfRecognize, GroupsNameTheirMembers) {
  report_capture capture;
  elf_file f("groups.o");
  ASSERT_TRUE(f.ok());
  orx* abfd = f.get();
  asection* text = orx_find_section(abfd, ".text.inl");
  asection* data = orx_find_section(abfd, ".data.inl");
  asection* plain = orx_find_section(abfd, ".text.plain");
  ASSERT_TRUE(text && data && plain);
  // %pA prints a section name followed by its group in brackets. Both .inl members share one
  // group, and .text.plain sits in another.
  orx_report("%pA %pA %pA", text, data, plain);
  ASSERT_FALSE(capture.reports().empty());
  EXPECT_EQ(capture.reports().back(), ".text.inl[inl] .data.inl[inl] .text.plain[plain_group]");

  // Walks the section list and counts group sections, and among them the ones also marked
  // link-once.
  int comdat = 0;
  int groups = 0;
  for (asection* s = abfd->sections; s; s = s->next) {
    if (!(s->flags & SECT_GROUP)) continue;
    ++groups;
    if (s->flags & SECT_LINK_ONCE) ++comdat;
    // The group section itself prints without a group.
    orx_report("%pA", s);
    EXPECT_EQ(capture.reports().back(), ".group");
  }
  // The object has exactly two groups, and only one of them is a comdat group.
  EXPECT_EQ(groups, 2);
  EXPECT_EQ(comdat, 1);
  // A section named in the linkonce style is marked link-once without belonging to any group.
  asection* once = orx_find_section(abfd, ".qrv.linkonce.t.lonely");
  ASSERT_NE(once, nullptr);
  EXPECT_TRUE(once->flags & SECT_LINK_ONCE);
}

TEST(ElfRecognize, BuildIdComesFromTheQrvNote) {
  elf_file f("groups.o");
  ASSERT_TRUE(f.ok());
  orx_build_id* id = f.get()->build_id;
  ASSERT_NE(id, nullptr);
  // The size is checked first so that the memcmp below reads only bytes the build id holds.
  ASSERT_EQ(id->size, 8u);
  const unsigned char expected[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(std::memcmp(id->data, expected, sizeof expected), 0);
}

// Passing null for the candidate list is allowed. After earlier vectors are tried and rejected,
// the winning vector must still have built its own sections.
TEST(ElfRecognize, FailedAttemptLeavesNoState) {
  // A big-endian file tried as i386 and as elf32-little leaves nothing behind.
  orx* abfd = orx_open_read(elf_test::fixture_path("mips.o").c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_STREQ(abfd->target->target_name, "elf32-big");
  EXPECT_NE(orx_find_section(abfd, ".text"), nullptr);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(ElfRecognize, ArchitectureAndClassHooks) {
  elf_file f("basic.o");
  ASSERT_TRUE(f.ok());
  // The class hook reports 32 for an ELFCLASS32 object.
  EXPECT_EQ(orx_arch_size(f.get()), 32);
  elf_file m("iamcu.o");
  ASSERT_TRUE(m.ok());
  // iamcu.o must select the iamcu machine, not plain i386.
  EXPECT_EQ(m.get()->architecture->machine, orx_mach_iamcu);
}

}  // namespace
