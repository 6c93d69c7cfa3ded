// The COFF symbol table: storage classes, names from the record, the string table and .file aux
// records, section symbols, big-object records, and malformed tables.
#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// Three sections: .text (1), .data (2) and .bss (3).
coff_builder three_sections() {
  coff_builder b;
  // Section numbers in the symbol records count from 1 in this order. Number 0 reads as *UND* or
  // *COM*, and -1 and -2 both read as *ABS*.
  b.sections.push_back(
      {.name = ".text", .characteristics = 0x60500020, .data = {0x90, 0x90, 0x90, 0xc3}});
  b.sections.push_back({.name = ".data", .characteristics = 0xc0300040, .data = {1, 2, 3, 4}});
  // .bss is given a size and no data.
  b.sections.push_back({.name = ".bss", .characteristics = 0xc0300080, .size = 8});
  return b;
}

// The first five fields are written into the symbol record. The last four are what reading it back
// must give: flags, section name, value and the letter from orx_symbol_class_letter.
struct class_case {
  const char* name;
  uint8_t storage_class;
  int32_t section;
  uint16_t type;
  uint32_t value;
  flagword flags;
  const char* section_name;
  orx_vma symbol_value;
  char letter;
};

// Lets googletest name a failing parameter as name/class instead of dumping its bytes.
void PrintTo(const class_case& c, std::ostream* os) {
  *os << c.name << "/" << int(c.storage_class);
}

class CoffStorageClass : public ::testing::TestWithParam<class_case> {};

}  // namespace

TEST_P(CoffStorageClass, GivesFlagsSectionValueAndLetter) {
  const class_case& c = GetParam();
  coff_builder b = three_sections();
  b.symbols.push_back({.name = c.name,
                       .value = c.value,
                       .section = c.section,
                       .type = c.type,
                       .storage_class = c.storage_class});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  // The three sections add no symbols of their own to the table, so the single record is the whole
  // table.
  ASSERT_EQ(list.count, 1);
  asymbol* s = list.symbols[0];
  EXPECT_STREQ(s->name, c.name);
  // Type 0x20 in a section adds SYM_FUNCTION and SYM_NOT_AT_END. Class 2 in section 0 gets no
  // flags at all, whether the value is 16 as for _common or 0 as for _undef. In class 101, .bf
  // gets SYM_DEBUGGING_RELOC but .ef does not.
  EXPECT_EQ(s->flags, c.flags) << std::hex << s->flags;
  // Section numbers past the three sections, such as 99 and -5, come out as *UND*.
  EXPECT_STREQ(s->section->name, c.section_name);
  // Values are kept as stored, except for a class 104 symbol in its own section: a stored 5 reads
  // back as 0.
  EXPECT_EQ(s->value, c.symbol_value);
  // Lower-case letters mark local symbols, 'w' marks an undefined weak symbol, 'W' a defined weak
  // one, and debugging symbols give '?'.
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, s), c.letter);
  int storage_class = -1;
  unsigned type = 0;
  // Every symbol read from the file has a native record; here it is checked by its type.
  ASSERT_TRUE(orx_coff_symbol_native(s, &storage_class, &type));
  EXPECT_EQ(type, c.type);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CoffStorageClass,
    ::testing::Values(
        class_case{"_func", 2, 1, 0x20, 2, SYM_GLOBAL | SYM_FUNCTION | SYM_NOT_AT_END, ".text", 2, 'T'},
        class_case{"_var", 2, 2, 0, 0, SYM_GLOBAL, ".data", 0, 'D'},
        class_case{"_zero", 2, 3, 0, 4, SYM_GLOBAL, ".bss", 4, 'B'},
        class_case{"_common", 2, 0, 0, 16, 0, "*COM*", 16, 'C'},
        class_case{"_undef", 2, 0, 0x20, 0, 0, "*UND*", 0, 'U'},
        class_case{"_weak", 105, 0, 0, 0, SYM_WEAK, "*UND*", 0, 'w'},
        class_case{"_weakdef", 105, 1, 0x20, 0, SYM_GLOBAL | SYM_FUNCTION | SYM_NOT_AT_END | SYM_WEAK,
                   ".text", 0, 'W'},
        class_case{"_ntweak", 127, 2, 0, 0, SYM_GLOBAL | SYM_WEAK, ".data", 0, 'W'},
        class_case{"_sys", 23, 2, 0, 1, SYM_GLOBAL, ".data", 1, 'D'},
        class_case{"_abs", 2, -1, 0, 7, SYM_GLOBAL, "*ABS*", 7, 'A'},
        class_case{"_static", 3, 3, 0, 0, SYM_LOCAL, ".bss", 0, 'b'},
        class_case{"_label", 6, 1, 0, 3, SYM_LOCAL, ".text", 3, 't'},
        class_case{"@feat.00", 3, -1, 0, 1, SYM_LOCAL, "*ABS*", 1, 'a'},
        class_case{"_dbg", 3, -2, 0, 0, SYM_DEBUGGING, "*ABS*", 0, '?'},
        class_case{"_ldlab", 20, 1, 0, 1, SYM_GLOBAL, ".text", 1, 'T'},
        class_case{"_arg", 9, -2, 4, 8, SYM_DEBUGGING, "*ABS*", 8, '?'},
        class_case{"_tag", 10, -2, 8, 0, SYM_DEBUGGING, "*ABS*", 0, '?'},
        class_case{".eos", 102, -2, 0, 4, SYM_DEBUGGING, "*ABS*", 4, '?'},
        class_case{".bf", 101, 1, 0, 0, SYM_DEBUGGING | SYM_DEBUGGING_RELOC, ".text", 0, '?'},
        class_case{".ef", 101, 1, 0, 3, SYM_DEBUGGING, ".text", 3, '?'},
        class_case{".bb", 100, 1, 0, 1, SYM_DEBUGGING, ".text", 1, '?'},
        class_case{"_end", 255, 1, 0, 0, SYM_DEBUGGING, ".text", 0, '?'},
        class_case{"_hidden", 106, 2, 0, 0, SYM_DEBUGGING, ".data", 0, '?'},
        class_case{".text", 104, 1, 0, 5, SYM_LOCAL, ".text", 0, 't'},
        class_case{"", 0, 0, 0, 0, 0, "*UND*", 0, 'U'},
        class_case{"_far", 2, 99, 0, 3, SYM_GLOBAL, "*UND*", 3, 'U'},
        class_case{"_neg", 2, -5, 0, 3, SYM_GLOBAL, "*UND*", 3, 'U'}));
// clang-format on

TEST(CoffSymbols, UnknownStorageClassIsReportedAndFailsTheRead) {
  report_capture capture;
  coff_builder b = three_sections();
  b.symbols.push_back({.name = "_x", .section = 2, .storage_class = 5});
  b.symbols.push_back({.name = "_y", .value = 1, .section = 0, .storage_class = 0});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // Classes 5 and 0 make the bound fail. Each symbol is reported with its section's name, and
  // section 0 is named *UND*.
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  ASSERT_EQ(capture.reports().size(), 2u);
  EXPECT_EQ(capture.reports()[0], "t.obj: unrecognized storage class 5 for .data symbol `_x'");
  EXPECT_EQ(capture.reports()[1], "t.obj: unrecognized storage class 0 for *UND* symbol `_y'");
  // The table is kept: a later request succeeds with both symbols as debugging symbols.
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 2);
  // The flags are exactly SYM_DEBUGGING, with no global or local bit.
  EXPECT_EQ(list.symbols[0]->flags, SYM_DEBUGGING);
  // The second request adds no reports.
  EXPECT_EQ(capture.reports().size(), 2u);
}

TEST(CoffSymbols, NamesComeFromTheRecordOrTheStringTable) {
  coff_builder b = three_sections();
  // Eight characters fill the record's name field with no terminator and still read back whole.
  b.symbols.push_back({.name = "_eightch", .section = 1});
  b.symbols.push_back({.name = "_a_rather_long_name", .section = 1});
  // long_name stores even a short name in the string table.
  b.symbols.push_back({.name = "_short", .section = 1, .long_name = true});
  // A string table offset of 0 reads as the empty name.
  b.symbols.push_back({.name = "", .section = 1, .name_offset = 0});
  // Offset 4000 is beyond the string table, so the name is the shared orx_corrupt_name pointer,
  // which the check below compares by address.
  b.symbols.push_back({.name = "", .section = 1, .name_offset = 4000});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 5);
  EXPECT_STREQ(list.symbols[0]->name, "_eightch");
  EXPECT_STREQ(list.symbols[1]->name, "_a_rather_long_name");
  EXPECT_STREQ(list.symbols[2]->name, "_short");
  EXPECT_STREQ(list.symbols[3]->name, "");
  EXPECT_EQ(list.symbols[4]->name, orx_corrupt_name);
  orx_symbol_summary summary;
  orx_fill_symbol_summary(obj.abfd, list.symbols[4], &summary);
  // The summary shows the corrupt name as <corrupt>. Its letter still follows the symbol's
  // section, .text.
  EXPECT_STREQ(summary.name, "<corrupt>");
  EXPECT_EQ(summary.letter, 'T');
}

TEST(CoffSymbols, FileNameSpansItsAuxRecords) {
  // Thirty characters do not fit in one 18-byte aux record, so the first .file spreads them over
  // two.
  const std::string thirty = "a_source_file_name_of_30_chars";
  ASSERT_EQ(thirty.size(), 30u);
  coff_builder b = three_sections();
  b.symbols.push_back({.name = ".file",
                       .value = 2,
                       .section = -2,
                       .storage_class = 103,
                       .aux = {aux_bytes(thirty.substr(0, 18)), aux_bytes(thirty.substr(18))}});
  b.symbols.push_back(
      {.name = ".file", .section = -2, .storage_class = 103, .aux = {aux_bytes(thirty)}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.symbols[0]->name, thirty);
  EXPECT_EQ(list.symbols[1]->name, thirty.substr(0, 18));
  // A .file symbol carries SYM_FILE beside SYM_DEBUGGING, and its value 2 is kept.
  EXPECT_EQ(list.symbols[0]->flags, SYM_FILE | SYM_DEBUGGING);
  EXPECT_EQ(list.symbols[0]->value, 2u);
  int storage_class = 0;
  // type starts at 1 so the check below can see it overwritten with 0.
  unsigned type = 1;
  ASSERT_TRUE(orx_coff_symbol_native(list.symbols[0], &storage_class, &type));
  EXPECT_EQ(storage_class, 103);
  EXPECT_EQ(type, 0u);
}

TEST(CoffSymbols, FileNameFromTheStringTable) {
  coff_builder b = three_sections();
  // An aux record whose first four bytes are zero takes its name from the string table, at the
  // offset held in bytes 4 to 7.
  bytes aux(18, 0);
  set32(aux, 4, 4);
  // The explicit length keeps the terminator in the std::string. Offset 4 is the first byte after
  // the table's size field, because no other name is stored before it.
  b.extra_strings = std::string("long/path/to/source.c\0", 22);
  b.symbols.push_back({.name = ".file", .section = -2, .storage_class = 103, .aux = {aux}});
  bytes bad(18, 0);
  // Offset 9999 is past the string table.
  set32(bad, 4, 9999);
  b.symbols.push_back({.name = ".file", .section = -2, .storage_class = 103, .aux = {bad}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.symbols[0]->name, "long/path/to/source.c");
  EXPECT_EQ(list.symbols[1]->name, orx_corrupt_name);
}

TEST(CoffSymbols, SectionSymbolWithoutSectionMakesOne) {
  coff_builder b = three_sections();
  // Class 104 with section 0 names a section by the symbol's name, and no .idata$4 exists among
  // the three sections.
  b.symbols.push_back({.name = ".idata$4", .section = 0, .storage_class = 104});
  b.symbols.push_back({.name = ".data", .value = 9, .section = 0, .storage_class = 104});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  ASSERT_EQ(obj.abfd->section_count, 3u);
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 2);
  // Reading the symbols added the section: the count goes from 3 to 4, and the new section is
  // last.
  ASSERT_EQ(obj.abfd->section_count, 4u);
  asection* made = obj.abfd->last_section;
  EXPECT_STREQ(made->name, ".idata$4");
  // The new section gets an alignment of 2 as log2, which is 4 bytes.
  EXPECT_EQ(made->align_log2, 2u);
  EXPECT_EQ(list.symbols[0]->section, made);
  EXPECT_EQ(list.symbols[0]->flags, SYM_LOCAL);
  // Its letter is 'i', unlike the 't', 'd' or 'b' of the three given sections.
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, list.symbols[0]), 'i');
  // An existing section of that name is taken instead.
  EXPECT_STREQ(list.symbols[1]->section->name, ".data");
  // Value 9 reads as 0 once the symbol is bound to the existing .data.
  EXPECT_EQ(list.symbols[1]->value, 0u);
  int storage_class = 0;
  unsigned type = 0;
  ASSERT_TRUE(orx_coff_symbol_native(list.symbols[1], &storage_class, &type));
  // The native record is rewritten to class 3, where the file said 104.
  EXPECT_EQ(storage_class, 3);
}

TEST(CoffSymbols, BigObjectRecordsHaveWideSectionNumbersAndNoSectionRewrite) {
  coff_builder b = three_sections();
  b.bigobj = true;
  // The 19-character name fits in one aux record of the big-object format.
  b.symbols.push_back({.name = ".file",
                       .section = -2,
                       .storage_class = 103,
                       .aux = {aux_bytes("twenty_chars_name.c")}});
  b.symbols.push_back({.name = ".data", .section = 2, .storage_class = 104});
  b.symbols.push_back({.name = ".absec", .section = -1, .storage_class = 104});
  b.symbols.push_back({.name = ".nosec", .section = 0, .storage_class = 104});
  // Cut to 16 bits, 0x10002 would be 2, which is .data. Read whole, it is past the three sections
  // and gives *UND*.
  b.symbols.push_back({.name = "_x", .value = 2, .section = 0x10002, .storage_class = 2});
  b.symbols.push_back({.name = "_t",
                       .section = 1,
                       .type = 0x20,
                       .storage_class = 2,
                       .aux = {aux_function(0, 4, 0, 0)}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pe-bigobj-i386");
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 6);
  EXPECT_STREQ(list.symbols[0]->name, "twenty_chars_name.c");
  EXPECT_EQ(list.symbols[1]->flags, SYM_LOCAL);
  EXPECT_STREQ(list.symbols[1]->section->name, ".data");
  // A class 104 symbol in section -1 becomes a global section symbol of *ABS*.
  EXPECT_EQ(list.symbols[2]->flags, SYM_SECTION | SYM_GLOBAL);
  EXPECT_STREQ(list.symbols[2]->section->name, "*ABS*");
  EXPECT_EQ(list.symbols[3]->flags, 0u);
  EXPECT_STREQ(list.symbols[3]->section->name, "*UND*");
  // Unlike in a regular object, section 0 with class 104 makes no new section here: the count
  // stays 3 and the symbol is undefined with no flags.
  EXPECT_EQ(obj.abfd->section_count, 3u);
  EXPECT_STREQ(list.symbols[4]->section->name, "*UND*");
  // The function aux record is taken as _t's aux, so _t is the sixth symbol and reads as a global
  // text symbol.
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, list.symbols[5]), 'T');
}

TEST(CoffSymbols, AuxCountPastTheTableFailsTheRead) {
  coff_builder b = three_sections();
  b.symbols.push_back({.name = "_a", .section = 1});
  // Three aux records are claimed after the last symbol, where the table ends.
  b.symbols.push_back({.name = "_b", .section = 1, .aux_count = 3});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  void* array = nullptr;
  unsigned element = 0;
  // The compact reader fails too, with orx_err_no_symbols rather than a truncation error.
  EXPECT_EQ(orx_read_compact_symbols(obj.abfd, false, &array, &element), -1);
  EXPECT_EQ(orx_last_error(), orx_err_no_symbols);
}

TEST(CoffSymbols, SymbolTablePastTheEndIsTruncated) {
  coff_builder b = three_sections();
  b.symbols.push_back({.name = "_a", .section = 1});
  // The header claims 1000 symbols but only one is written, so the table would run past the file.
  b.symbol_count = 1000;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
}

TEST(CoffSymbols, HugeSymbolCountIsRefusedBeforeAllocating) {
  coff_builder b = three_sections();
  b.symbols.push_back({.name = "_a", .section = 1});
  // The largest count is refused with the same truncation error as a count of 1000.
  b.symbol_count = 0xffffffffu;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
}

namespace {

struct string_table_case {
  // Written into the string table's size field in place of the real size.
  uint32_t stored_size;
  const char* report;  // null: no report
};

class CoffStringTable : public ::testing::TestWithParam<string_table_case> {};

}  // namespace

TEST_P(CoffStringTable, BadSizesAreReported) {
  report_capture capture;
  coff_builder b = three_sections();
  // The name is too long for the record, so reading it needs the string table.
  b.symbols.push_back({.name = "_a_long_symbol_name", .section = 1});
  b.string_table_size = GetParam().stored_size;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // Each bad size makes the bound fail with exactly one report, and the size is printed in
  // decimal: 0x7fffffff shows as 2147483647.
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), -1);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], GetParam().report);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CoffStringTable,
                         ::testing::Values(string_table_case{2, "t.obj: bad string table size 2"},
                                           string_table_case{0x7fffffff,
                                                             "t.obj: bad string table size 2147483647"},
                                           string_table_case{30, "t.obj: bad string table size 30"}));
// clang-format on

TEST(CoffSymbols, MissingStringTableIsEmpty) {
  coff_builder b = three_sections();
  b.symbols.push_back({.name = "_a_long_symbol_name", .section = 1});
  // With no string table the long name cannot be found. The read still succeeds, and the name is
  // orx_corrupt_name.
  b.omit_string_table = true;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.symbols[0]->name, orx_corrupt_name);
}

TEST(CoffSymbols, NewSymbolHasNoNativeRecordAndSectionSymbolsHaveAStaticOne) {
  memory_object obj(three_sections().build());
  ASSERT_TRUE(obj.recognize());
  // A symbol made through orx_new_symbol belongs to the descriptor but has no native record.
  asymbol* made = orx_new_symbol(obj.abfd);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->owner, obj.abfd);
  int storage_class = 0;
  unsigned type = 0;
  EXPECT_FALSE(orx_coff_symbol_native(made, &storage_class, &type));
  // The section symbol of .text exists after recognition. Its only flag is SYM_SECTION, and it has
  // a native record of class 3.
  asymbol* section_symbol = obj.abfd->sections->section_symbol;
  ASSERT_NE(section_symbol, nullptr);
  EXPECT_EQ(section_symbol->flags, SYM_SECTION);
  ASSERT_TRUE(orx_coff_symbol_native(section_symbol, &storage_class, &type));
  EXPECT_EQ(storage_class, 3);
  asymbol plain{obj.abfd, "x", 0, 0, &orx_abs_section, {nullptr}};
  orx* other = orx_open_memory("x", "binary", "x", 1);
  // A hand-built symbol whose owner is a descriptor of the binary target has no native record.
  plain.owner = other;
  EXPECT_FALSE(orx_coff_symbol_native(&plain, &storage_class, &type));
  (void)orx_close(other);
}

TEST(CoffSymbols, ObjectWithoutSymbolsHasAnEmptyTable) {
  coff_builder b = three_sections();
  b.omit_symbols = true;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // Without a symbol table the bound is still 8: one slot for the terminator.
  EXPECT_EQ(orx_symbol_table_bound(obj.abfd), 8);
  // FILE_HAS_SYMBOLS stays clear for an object without symbols.
  EXPECT_FALSE(obj.abfd->flags & FILE_HAS_SYMBOLS);
  void* array = nullptr;
  unsigned element = 0;
  EXPECT_EQ(orx_read_compact_symbols(obj.abfd, false, &array, &element), 0);
}
