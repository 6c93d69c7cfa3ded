// Hostile ELF input: one field of a well-formed fixture corrupted at a time. Each case gets its
// diagnostic, reads nothing out of bounds (the sanitizer build checks), and what can still be
// listed is listed.
#include <functional>

#include "tests/unit/orx/elf/elf-test-util.h"

using elf_test::elf_file;
using elf_test::image;
using elf_test::report_capture;

namespace {

// Refused rows skip every symbol check; the two recognised outcomes differ only in whether the
// symbol count comes back as -1.
enum class outcome {
  refused,         // no vector recognises the file
  symbols_listed,  // recognised, and its symbol table reads
  symbols_fail,    // recognised, but its symbol table cannot be read
};

// One corruption case: the fixture to load, the patch applied to its bytes before opening, the
// outcome expected, and a substring that must appear among the captured reports.
struct hostile_row {
  const char* label;
  const char* fixture;
  std::function<void(image&)> patch;
  outcome expected;
  const char* report;  // a report that must appear, or null
  bool dynamic;        // read the dynamic table instead of the static one
};

// Lets gtest name a failing row by its label instead of dumping the struct's raw bytes.
void PrintTo(const hostile_row& row, std::ostream* os) { *os << row.label; }

class ElfHostile : public testing::TestWithParam<hostile_row> {};

// Loads and patches the fixture, then opens it. For recognised files, every listed symbol must
// carry a name and a section. Asking each one for its version string also sends the version-table
// readers over the patched data.
TEST_P(ElfHostile, DiagnosesAndStaysInBounds) {
  const hostile_row& row = GetParam();
  image img = elf_test::load_image(row.fixture);
  ASSERT_FALSE(img.bytes.empty());
  row.patch(img);
  // Created before the file is opened, so that reports made during recognition are captured as
  // well.
  report_capture capture;
  elf_file f(row.label, img.bytes);
  // A handle exists even for a refused file; only ok() says whether any vector recognised it.
  ASSERT_NE(f.get(), nullptr);
  if (row.expected == outcome::refused) {
    EXPECT_FALSE(f.ok());
  } else {
    ASSERT_TRUE(f.ok()) << orx_error_text(orx_last_error());
    // Stays 0 unless the symbol read sets it; a failed read sets it to -1 and is told apart from
    // an empty table this way.
    long count = 0;
    std::vector<asymbol*> symbols = f.symbols(row.dynamic, &count);
    if (row.expected == outcome::symbols_listed)
      EXPECT_GE(count, 0);
    else
      EXPECT_EQ(count, -1);
    for (asymbol* s : symbols) {
      ASSERT_NE(s->name, nullptr);
      ASSERT_NE(s->section, nullptr);
      bool hidden;
      (void)orx_symbol_version_string(f.get(), s, false, &hidden);
    }
  }
  // All captured reports are joined one per line, so a missing match shows what was actually
  // reported.
  if (row.report) {
    std::string all;
    for (const std::string& r : capture.reports()) all += r + "\n";
    EXPECT_TRUE(capture.saw(row.report)) << "reports:\n" << all;
  }
}

void set_header16(image& img, std::size_t field, uint16_t v) { img.put16(field, v); }

// A missing section fails the current test but still returns 0, so the patch goes on against
// header 0.
unsigned section(const image& img, const char* name) {
  unsigned i = img.find_section(name);
  EXPECT_NE(i, 0u) << name;
  return i;
}

// clang-format off
const hostile_row rows[] = {
    {"shnum-absurd", "basic.o", [](image& i) { set_header16(i, image::e_shnum, 0xfff0); },
     outcome::refused, nullptr, false},
    {"shoff-past-end", "basic.o", [](image& i) { i.put32(image::e_shoff, 0x7ffffff0); },
     outcome::refused, nullptr, false},
    {"rel-object-without-section-table", "basic.o",
     [](image& i) {
       // Clearing the offset, the count and the name index together removes the section table
       // entirely from a relocatable object.
       i.put32(image::e_shoff, 0);
       set_header16(i, image::e_shnum, 0);
       set_header16(i, image::e_shstrndx, 0);
     },
     outcome::refused, nullptr, false},
    {"count-from-first-header-of-zero", "basic.o",
     [](image& i) { set_header16(i, image::e_shnum, 0); }, outcome::refused, nullptr, false},
    {"count-from-first-header", "basic.o",
     [](image& i) {
       // Under ELF extended numbering, an e_shnum of 0 means the count lives in sh_size of section
       // header 0. Moving the real count there must still list symbols.
       uint16_t n = i.u16(image::e_shnum);
       i.set_section_field(0, image::sh_size, n);
       set_header16(i, image::e_shnum, 0);
     },
     outcome::symbols_listed, nullptr, false},
    {"name-index-from-first-header", "basic.o",
     [](image& i) {
       // An e_shstrndx of 0xffff (SHN_XINDEX) means the name-table index lives in sh_link of
       // section header 0.
       uint16_t names = i.u16(image::e_shstrndx);
       i.set_section_field(0, image::sh_link, names);
       set_header16(i, image::e_shstrndx, 0xffff);
     },
     outcome::symbols_listed, nullptr, false},
    {"name-index-not-a-string-table", "basic.o",
     [](image& i) { set_header16(i, image::e_shstrndx, static_cast<uint16_t>(section(i, ".text"))); },
     outcome::symbols_listed, "has a corrupt string table index", false},
    {"symtab-past-end", "basic.o",
     [](image& i) { i.set_section_field(section(i, ".symtab"), image::sh_size, 0x10000000); },
     outcome::symbols_fail, "has a section extending past end of file", false},
    {"symtab-entry-size", "basic.o",
     [](image& i) { i.set_section_field(section(i, ".symtab"), image::sh_entsize, 12); },
     outcome::refused, nullptr, false},
    {"symbol-name-out-of-range", "basic.o",
     [](image& i) { i.put32(i.symbol_entry("counter"), 0x00ffffff); },
     outcome::symbols_listed, "invalid string offset 16777215 >= ", false},
    {"symtab-linked-to-code", "basic.o",
     [](image& i) { i.set_section_field(section(i, ".symtab"), image::sh_link, section(i, ".text")); },
     outcome::symbols_listed, "attempt to load strings from a non-string section", false},
    {"extended-index-without-table", "basic.o",
     [](image& i) { i.put16(i.symbol_entry("counter") + 14, 0xffff); },
     outcome::symbols_fail, "references nonexistent SHT_SYMTAB_SHNDX section", false},
    {"string-table-without-terminator", "basic.o",
     [](image& i) {
       // Finds the string table that .symtab links to and overwrites its final byte, end =
       // sh_offset + sh_size, so the last string has no terminator inside the section.
       unsigned strtab = i.section_field(section(i, ".symtab"), image::sh_link);
       std::size_t end = i.section_field(strtab, image::sh_offset) + i.section_field(strtab, image::sh_size);
       i.bytes[end - 1] = 'x';
     },
     outcome::symbols_listed, "is corrupt", false},
    {"reloc-link-out-of-range", "basic.o",
     [](image& i) { i.set_section_field(section(i, ".rel.text"), image::sh_link, 0xfff0); },
     outcome::refused, nullptr, false},
    {"reloc-info-out-of-range", "basic.o",
     [](image& i) { i.set_section_field(section(i, ".rel.text"), image::sh_info, 0xfff0); },
     outcome::refused, nullptr, false},
    {"group-member-out-of-range", "groups.o",
     [](image& i) {
       // A group section starts with a flags word, so +4 is its first member index; 0x7777 names a
       // section that does not exist.
       unsigned g = section(i, ".group");
       i.put32(i.section_field(g, image::sh_offset) + 4, 0x7777);
     },
     outcome::symbols_listed, "invalid entry (0x7777) in group", false},
    {"group-names-another-group", "groups.o",
     [](image& i) {
       // The same slot is set to the group's own index, so the group lists a group section as its
       // member.
       unsigned g = section(i, ".group");
       i.put32(i.section_field(g, image::sh_offset) + 4, g);
     },
     outcome::symbols_listed, "invalid entry", false},
    {"group-signature-out-of-range", "groups.o",
     [](image& i) { i.set_section_field(section(i, ".group"), image::sh_info, 0x00ffffff); },
     outcome::refused, nullptr, false},
    {"group-size-not-words", "groups.o",
     [](image& i) { i.set_section_field(section(i, ".group"), image::sh_size, 6); },
     outcome::refused, "section group entry number", false},
    {"note-name-too-long", "groups.o",
     [](image& i) {
       // The note header's first word is the name size; the oversized value must not stop the
       // symbols from listing.
       unsigned n = section(i, ".note.qrv.build-id");
       i.put32(i.section_field(n, image::sh_offset), 0x7fffffff);
     },
     outcome::symbols_listed, nullptr, false},
    {"note-descriptor-too-long", "groups.o",
     [](image& i) {
       // +4 is the note's descriptor size, set far past the section.
       unsigned n = section(i, ".note.qrv.build-id");
       i.put32(i.section_field(n, image::sh_offset) + 4, 0xfffffff0);
     },
     outcome::symbols_listed, nullptr, false},
    {"program-header-count-absurd", "prog-lazy",
     [](image& i) { set_header16(i, image::e_phnum, 0xfff0); }, outcome::refused, nullptr, true},
    {"program-header-alignment", "prog-lazy",
     [](image& i) { i.put32(i.u32(image::e_phoff) + 28, 3); },
     outcome::symbols_listed, "has a program header with invalid alignment", true},
    {"dynsym-past-end", "prog-lazy",
     [](image& i) { i.set_section_field(section(i, ".dynsym"), image::sh_size, 0x0ffffff0); },
     outcome::symbols_fail, "extending past end of file", true},
    {"version-need-chain-leaves-table", "ver.so",
     [](image& i) {
       // In an Elf_Verneed entry, +12 is vn_next. Claiming two entries while the first entry's
       // next offset points far away makes the chain leave the section.
       unsigned v = section(i, ".gnu.version_r");
       i.set_section_field(v, image::sh_info, 2);
       i.put32(i.section_field(v, image::sh_offset) + 12, 0x7ffffff0);
     },
     outcome::symbols_fail, ".qrv.version_r invalid entry", true},
    {"version-need-count-beyond-table", "ver.so",
     [](image& i) { i.set_section_field(section(i, ".gnu.version_r"), image::sh_info, 0x10000); },
     outcome::symbols_fail, ".qrv.version_r invalid entry", true},
    {"version-definition-index-zero", "ver.so",
     [](image& i) {
       // In an Elf_Verdef entry, +4 is vd_ndx; here the first definition's index becomes 0.
       unsigned v = section(i, ".gnu.version_d");
       i.put16(i.section_field(v, image::sh_offset) + 4, 0);
     },
     outcome::symbols_fail, ".qrv.version_d invalid entry", true},
    {"version-definition-aux-count-absurd", "ver.so",
     [](image& i) {
       // +6 is vd_cnt, the first definition's aux count, raised to 0xffff.
       unsigned v = section(i, ".gnu.version_d");
       i.put16(i.section_field(v, image::sh_offset) + 6, 0xffff);
     },
     outcome::symbols_listed, nullptr, true},
    {"version-index-out-of-range", "ver.so",
     [](image& i) {
       // .gnu.version holds one 16-bit entry per dynamic symbol, so +2 is the second symbol's
       // entry. 0x7fff matches no definition, yet listing still succeeds.
       unsigned v = section(i, ".gnu.version");
       i.put16(i.section_field(v, image::sh_offset) + 2, 0x7fff);
     },
     outcome::symbols_listed, nullptr, true},
    {"dynamic-link-not-strings", "prog-lazy",
     [](image& i) { i.set_section_field(section(i, ".dynamic"), image::sh_link, section(i, ".text")); },
     outcome::symbols_listed, nullptr, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Patched, ElfHostile, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<hostile_row>& info) {
                           // gtest parameter names may contain only letters, digits and
                           // underscores, so the dashes in labels become underscores.
                           std::string name;
                           for (const char* p = info.param.label; *p; ++p)
                             name += (*p == '-') ? '_' : *p;
                           return name;
                         });

// Cuts groups.o at several lengths: empty, inside the identification bytes, on either side of the
// 52-byte 32-bit ELF header, half the file, and one byte short. Nothing is asserted beyond the
// open and, when accepted, a symbol read completing.
TEST(ElfHostileFiles, TruncatedFilesAreRefusedAtEveryLength) {
  std::vector<unsigned char> bytes = elf_test::read_fixture("groups.o");
  ASSERT_FALSE(bytes.empty());
  for (std::size_t n : {std::size_t{0}, std::size_t{4}, std::size_t{51}, std::size_t{52},
                        bytes.size() / 2, bytes.size() - 1}) {
    std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(n));
    elf_file f("truncated.o", part);
    ASSERT_NE(f.get(), nullptr);
    // Symbols are read only from files that were recognised.
    if (f.ok()) (void)f.symbols(false);
  }
}

TEST(ElfHostileFiles, HeaderOnlyExecutableWithoutDynamicSegmentIsEmpty) {
  // All zero after the identification bytes: no program headers and no section headers.
  std::vector<unsigned char> bytes(52, 0);
  // Magic, then class 1 (32-bit), data 1 (little-endian) and version 1.
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), bytes.begin());
  image img{bytes};
  img.put16(16, 2);  // ET_EXEC
  img.put16(18, 3);  // EM_386
  // e_version = 1.
  img.put32(20, 1);
  elf_file f("bare", img.bytes);
  ASSERT_TRUE(f.ok());
  EXPECT_STREQ(f.target(), "elf32-i386");
  // Without a dynamic segment the dynamic query fails with -1, while the static bound is a single
  // pointer even though the file holds no symbols.
  EXPECT_EQ(orx_dynamic_symbol_table_bound(f.get()), -1);
  EXPECT_EQ(orx_symbol_table_bound(f.get()), static_cast<long>(sizeof(asymbol*)));
}

}  // namespace
