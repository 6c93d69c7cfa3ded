// Recognition of i386 COFF objects and big objects: file headers, refusals, the section table,
// section names, flags, alignment, relocation-count overflow and COMDAT sections.
#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

constexpr uint32_t text_characteristics = 0x60500020;  // code, 16-byte aligned, execute, read
constexpr uint32_t data_characteristics =
    0xc0300040;  // initialised data, 4-byte aligned, read, write

// This gives a builder with one one-byte `.text` section, which most tests take and then alter one
// header field of.
coff_builder one_text_section() {
  coff_builder b;
  b.sections.push_back({.name = ".text", .characteristics = text_characteristics, .data = {0xc3}});
  return b;
}

// Calls one vector's object recognizer directly, so that its own error code can be seen.
struct direct_attempt {
  orx* abfd;
  recognizer_cleanup cleanup = nullptr;
  orx_error_type error = orx_err_none;
  // The named file is opened under the vector's target name and its kind is forced to object, so
  // only this vector's object recognizer runs.
  direct_attempt(const bytes& data, const orx_target_vector* vector) {
    abfd = orx_open_memory("t.obj", vector->target_name, data.data(), data.size());
    abfd->kind = orx_kind_object;
    // Clearing the error first makes `error` reflect only this recognizer call, not a stale code
    // from an earlier one.
    orx_set_error(orx_err_none);
    // A non-null cleanup means the vector accepted the file; null means it refused, and `error`
    // says why.
    cleanup = vector->recognize[orx_kind_object](abfd);
    error = orx_last_error();
  }
  // `abfd` is closed only here, so tests can still inspect its fields after a refusal.
  ~direct_attempt() { (void)orx_close(abfd); }
};

}  // namespace

// With no header changes the object is taken by the default vector.
TEST(CoffRecognize, PlainObjectIsTheDefaultVector) {
  report_capture capture;
  memory_object obj(one_text_section().build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pe-i386");
  EXPECT_EQ(obj.abfd->architecture->arch, orx_arch_i386);
  EXPECT_EQ(obj.abfd->section_count, 1u);
  // No characteristics: relocations, line numbers, locals and debugging information all remain.
  EXPECT_EQ(obj.abfd->flags & 0xff,
            FILE_HAS_RELOCS | FILE_HAS_LINE_NUMBERS | FILE_HAS_LOCALS | FILE_HAS_DEBUG);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(CoffRecognize, CharacteristicsGiveFileFlags) {
  coff_builder b = one_text_section();
  // With these bits set, the four flags the plain object kept are gone under mask 0x1ff,
  // executable and demand-paged appear, and the one symbol adds `FILE_HAS_SYMBOLS`.
  b.characteristics = 0x1 | 0x2 | 0x4 | 0x8 | 0x200;
  b.symbols.push_back({.name = "_x", .section = 1});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(obj.abfd->flags & 0x1ff, FILE_EXECUTABLE | FILE_DEMAND_PAGED | FILE_HAS_SYMBOLS);
  EXPECT_EQ(obj.abfd->symbol_count, 1u);
}

TEST(CoffRecognize, MissingSymbolTablePositionDropsTheSymbolCount) {
  coff_builder b = one_text_section();
  b.symbols.push_back({.name = "_x", .section = 1});
  // A zero symbol-table position makes recognition ignore the symbols: the count becomes 0 and
  // neither the symbols nor the locals flag is set.
  b.symbol_table_position = 0;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(obj.abfd->symbol_count, 0u);
  EXPECT_EQ(obj.abfd->flags & (FILE_HAS_SYMBOLS | FILE_HAS_LOCALS), 0u);
}

TEST(CoffRecognize, ShortFileIsWrongFormat) {
  bytes data = one_text_section().build();
  // At 19 bytes the file is one byte short of the 20-byte file header. The direct recognizer calls
  // this wrong format, while the general recognition, finding no vector that accepts it, reports
  // unrecognised.
  data.resize(19);
  direct_attempt attempt(data, &pe_i386_vec);
  EXPECT_EQ(attempt.cleanup, nullptr);
  EXPECT_EQ(attempt.error, orx_err_wrong_format);
  memory_object obj(data);
  EXPECT_FALSE(obj.recognize());
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
}

TEST(CoffRecognize, X86_64MachineIsRefusedByEveryVector) {
  coff_builder b = one_text_section();
  // Neither the plain nor the big-object layout accepts this machine number.
  b.machine = 0x8664;
  memory_object obj(b.build());
  EXPECT_FALSE(obj.recognize());
  b.bigobj = true;
  memory_object big(b.build());
  EXPECT_FALSE(big.recognize());
}

TEST(CoffRecognize, EveryI386MachineNumberIsAccepted) {
  // Each listed machine number must be accepted by some vector.
  for (uint16_t machine : {0x14c, 0x154, 0x175, 0x10d, 0x4708, 0xac88, 0x7a35, 0x18df}) {
    coff_builder b = one_text_section();
    b.machine = machine;
    memory_object obj(b.build());
    EXPECT_TRUE(obj.recognize()) << machine;
  }
}

TEST(CoffRecognize, OversizedOptionalHeaderIsRefused) {
  coff_builder b = one_text_section();
  // 226 bytes is refused as wrong format, whereas the 224 bytes of the next test are accepted.
  b.optional_header.assign(226, 0);
  direct_attempt attempt(b.build(), &pe_i386_vec);
  EXPECT_EQ(attempt.cleanup, nullptr);
  EXPECT_EQ(attempt.error, orx_err_wrong_format);
}

TEST(CoffRecognize, OptionalHeaderOfAnObjectGivesTheEntryPoint) {
  coff_builder b = one_text_section();
  b.optional_header.assign(224, 0);
  set32(b.optional_header, 16, 0x10);      // AddressOfEntryPoint
  set32(b.optional_header, 28, 0x400000);  // ImageBase
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // The entry point is the image base plus the entry address: 0x400000 + 0x10 = 0x400010.
  EXPECT_EQ(obj.abfd->entry_point, 0x400010u);
  // Object sections are not moved by the image base.
  EXPECT_EQ(obj.abfd->sections->address, 0u);
}

TEST(CoffRecognize, OptionalHeaderBeyondTheFileIsTruncated) {
  bytes data = one_text_section().build();
  data[16] = 0xe0;  // 224 bytes of optional header that the file does not hold
  // 60 bytes hold the 20-byte header and one 40-byte section entry but not the claimed 224-byte
  // optional header, so the error is truncation, not wrong format.
  data.resize(60);
  direct_attempt attempt(data, &pe_i386_vec);
  EXPECT_EQ(attempt.cleanup, nullptr);
  EXPECT_EQ(attempt.error, orx_err_truncated);
}

TEST(CoffRecognize, SectionTableBeyondTheFileIsTruncated) {
  coff_builder b = one_text_section();
  // Three sections are claimed but only two 40-byte entries remain after the header. Truncation
  // must leave `format_data` unset, so no partly built state survives.
  b.section_count = 3;
  bytes data = b.build();
  data.resize(20 + 40 * 2);
  direct_attempt attempt(data, &pe_i386_vec);
  EXPECT_EQ(attempt.cleanup, nullptr);
  EXPECT_EQ(attempt.error, orx_err_truncated);
  EXPECT_EQ(attempt.abfd->format_data, nullptr);
}

TEST(CoffRecognize, HugeBigObjectSectionCountIsTruncatedBeforeAnyAllocation) {
  coff_builder b = one_text_section();
  b.bigobj = true;
  // The size check must come first: a huge claimed count is refused as truncated with
  // `section_count` still 0.
  b.section_count = 0xfffffff0u;
  direct_attempt attempt(b.build(), &pe_bigobj_i386_vec);
  EXPECT_EQ(attempt.cleanup, nullptr);
  EXPECT_EQ(attempt.error, orx_err_truncated);
  EXPECT_EQ(attempt.abfd->section_count, 0u);
}

TEST(CoffRecognize, BigObjectIsTakenByItsOwnVectorOnly) {
  coff_builder b = one_text_section();
  b.bigobj = true;
  b.symbols.push_back({.name = "_main", .section = 1, .type = 0x20});
  bytes data = b.build();
  // The plain vector refuses the big-object layout, so general recognition must pick the
  // big-object vector; the function-typed symbol in `.text` reads as 'T'.
  direct_attempt plain(data, &pe_i386_vec);
  EXPECT_EQ(plain.cleanup, nullptr);
  memory_object obj(data);
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pe-bigobj-i386");
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 1);
  EXPECT_STREQ(list.symbols[0]->name, "_main");
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, list.symbols[0]), 'T');
}

TEST(CoffRecognize, BigObjectWithAWrongClassIdentifierIsRefused) {
  coff_builder b = one_text_section();
  b.bigobj = true;
  bytes data = b.build();
  // Flipping one bit of the class identifier makes the big-object vector refuse the file. The bit
  // is then restored and only the version is changed, which is refused too.
  data[12] ^= 1;
  direct_attempt attempt(data, &pe_bigobj_i386_vec);
  EXPECT_EQ(attempt.cleanup, nullptr);
  EXPECT_EQ(attempt.error, orx_err_wrong_format);
  data[12] ^= 1;
  data[4] = 1;  // version 1
  direct_attempt version(data, &pe_bigobj_i386_vec);
  EXPECT_EQ(version.cleanup, nullptr);
}

TEST(CoffRecognize, ImportMemberAndImageAreNotObjects) {
  // This short header is neither a plain nor a big object, and an image starting with 'MZ' is
  // refused by the plain vector as well.
  bytes member = {0, 0, 0xff, 0xff, 0, 0, 0x4c, 0x01, 0,   0, 0,   0,
                  4, 0, 0,    0,    0, 0, 4,    0,    'a', 0, 'b', 0};
  direct_attempt plain(member, &pe_i386_vec);
  EXPECT_EQ(plain.cleanup, nullptr);
  direct_attempt big(member, &pe_bigobj_i386_vec);
  EXPECT_EQ(big.cleanup, nullptr);
  bytes image(256, 0);
  image[0] = 'M';
  image[1] = 'Z';
  direct_attempt mz(image, &pe_i386_vec);
  EXPECT_EQ(mz.cleanup, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Section names.

namespace {

struct name_case {
  const char* raw;       // the 8 name bytes
  const char* expected;  // null: recognition fails
};

class CoffSectionName : public ::testing::TestWithParam<name_case> {};

}  // namespace

// The eight raw bytes become the section's name field as given, so each table row tests one way of
// writing a name.
TEST_P(CoffSectionName, ReadsShortLongAndBase64Names) {
  const name_case& c = GetParam();
  coff_builder b;
  b.sections.push_back(
      {.characteristics = data_characteristics, .data = {1}, .raw_name = std::string(c.raw, 8)});
  // The string table: "abc" at offset 4, "longname" at 8.
  b.extra_strings = std::string("abc\0longname\0", 13);
  memory_object obj(b.build());
  // A null expectation means recognition must fail as a whole, not just fall back to the raw name.
  if (!c.expected) {
    EXPECT_FALSE(obj.recognize());
    return;
  }
  ASSERT_TRUE(obj.recognize());
  // The table shows the rules. Slash forms that do not parse as a number ("/4x", "/", "/-4") are
  // kept as written. "/ 8" and "/0000008" both resolve to offset 8. The rows with null, such as
  // "/9999999", must make recognition fail.
  EXPECT_STREQ(obj.abfd->sections->name, c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CoffSectionName,
    ::testing::Values(name_case{".data\0\0\0", ".data"},
                      name_case{"eightchr", "eightchr"},
                      name_case{"/4\0\0\0\0\0\0", "abc"},
                      name_case{"/8\0\0\0\0\0\0", "longname"},
                      name_case{"/4x\0\0\0\0\0", "/4x"},
                      name_case{"/\0\0\0\0\0\0\0", "/"},
                      name_case{"/-4\0\0\0\0\0", "/-4"},
                      name_case{"/ 8\0\0\0\0\0", "longname"},
                      name_case{"/0000008", "longname"},
                      name_case{"//AAAAAE", "abc"},
                      name_case{"//AAAAAI", "longname"},
                      name_case{"//AAAA*A", nullptr},
                      name_case{"/9999999", nullptr},
                      name_case{"/16\0\0\0\0\0", nullptr},
                      name_case{"//zzzzzz", nullptr}));
// clang-format on

TEST(CoffSectionName, LongNameWithoutStringTableFailsRecognition) {
  coff_builder b;
  b.sections.push_back({.characteristics = data_characteristics,
                        .data = {1},
                        .raw_name = std::string("/4\0\0\0\0\0\0", 8)});
  // With neither string table nor symbols the file has no string table, so "/4" cannot resolve and
  // recognition fails.
  b.omit_string_table = true;
  b.omit_symbols = true;
  memory_object obj(b.build());
  EXPECT_FALSE(obj.recognize());
}

// ---------------------------------------------------------------------------------------------
// Section flags, sizes and alignment.

namespace {

struct flags_case {
  const char* name;
  uint32_t characteristics;
  bool with_contents;
  flagword flags;
};

class CoffSectionFlags : public ::testing::TestWithParam<flags_case> {};

}  // namespace

TEST_P(CoffSectionFlags, FollowCharacteristicsAndName) {
  const flags_case& c = GetParam();
  coff_builder b;
  coff_section_spec s{.name = c.name, .characteristics = c.characteristics};
  // Without contents the section is given only a size, like an uninitialised section; the `.bss`
  // row then expects `SECT_ALLOC` alone.
  if (c.with_contents)
    s.data = {1, 2, 3, 4};
  else
    s.size = 4;
  b.sections.push_back(s);
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // Names matter as well as characteristics: `.comment` and `.other` share characteristics, but
  // only `.comment` gains `SECT_DEBUGGING`, and the `.linkonce` name adds `SECT_LINK_ONCE`.
  EXPECT_EQ(obj.abfd->sections->flags, c.flags) << std::hex << obj.abfd->sections->flags;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, CoffSectionFlags,
    ::testing::Values(
        flags_case{".text", 0x60500020, true,
                   SECT_READONLY | SECT_CODE | SECT_ALLOC | SECT_LOAD | SECT_HAS_CONTENTS},
        flags_case{".data", 0xc0300040, true, SECT_DATA | SECT_ALLOC | SECT_LOAD | SECT_HAS_CONTENTS},
        flags_case{".bss", 0xc0300080, false, SECT_ALLOC},
        flags_case{".rdata", 0x40300040, true,
                   SECT_READONLY | SECT_DATA | SECT_ALLOC | SECT_LOAD | SECT_HAS_CONTENTS},
        flags_case{".drectve", 0x00100a00, true,
                   SECT_READONLY | SECT_COFF_NOREAD | SECT_DEBUGGING | SECT_EXCLUDE | SECT_HAS_CONTENTS},
        flags_case{".debug_info", 0x42100040, true, SECT_READONLY | SECT_DEBUGGING | SECT_HAS_CONTENTS},
        flags_case{".debug$S", 0x42100040, true, SECT_READONLY | SECT_DEBUGGING | SECT_HAS_CONTENTS},
        flags_case{".comment", 0x02000000, true,
                   SECT_READONLY | SECT_COFF_NOREAD | SECT_DEBUGGING | SECT_HAS_CONTENTS},
        flags_case{".other", 0x02000000, true, SECT_READONLY | SECT_COFF_NOREAD | SECT_HAS_CONTENTS},
        flags_case{".stab", 0x42000800, true, SECT_READONLY | SECT_DEBUGGING | SECT_HAS_CONTENTS},
        flags_case{".shared", 0xd0000040, true,
                   SECT_DATA | SECT_ALLOC | SECT_LOAD | SECT_COFF_SHARED | SECT_HAS_CONTENTS},
        flags_case{".noload", 0x40000002, true, SECT_READONLY | SECT_NEVER_LOAD | SECT_HAS_CONTENTS},
        flags_case{".qrv.linkonce.t.f", 0x60000020, true,
                   SECT_READONLY | SECT_CODE | SECT_ALLOC | SECT_LOAD | SECT_LINK_ONCE |
                       SECT_HAS_CONTENTS},
        flags_case{".x", 0x20000000, true, SECT_READONLY | SECT_COFF_NOREAD | SECT_CODE | SECT_HAS_CONTENTS}));
// clang-format on

TEST(CoffSectionFlags, UnsupportedCharacteristicIsReportedAndFailsRecognition) {
  report_capture capture;
  coff_builder b;
  // This flag is reported once with file and section in the message, and it makes recognition
  // fail.
  b.sections.push_back({.name = ".odd", .characteristics = 0x40000041, .data = {1}});
  memory_object obj(b.build());
  EXPECT_FALSE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], "t.obj (.odd): section flag STYP_DSECT (0x1) ignored");
}

TEST(CoffSectionFlags, NotPagedIsOnlyAWarning) {
  report_capture capture;
  coff_builder b;
  // Unlike the flag above, this one gives a warning and recognition still succeeds.
  b.sections.push_back({.name = ".np", .characteristics = 0x48000040, .data = {1}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0],
            "t.obj: warning: ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in section .np");
}

TEST(CoffSections, UninitialisedSectionTakesItsVirtualSize) {
  coff_builder b;
  // A section with no raw size takes its virtual size (0x100). `.data`, which has contents, keeps
  // its raw size of 2 despite the same virtual size.
  b.sections.push_back(
      {.name = ".bss", .characteristics = 0xc0000080, .size = 0, .virtual_size = 0x100});
  b.sections.push_back(
      {.name = ".data", .characteristics = 0xc0000040, .data = {1, 2}, .virtual_size = 0x100});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  asection* bss = obj.abfd->sections;
  EXPECT_EQ(bss->size, 0x100u);
  EXPECT_EQ(bss->next->size, 2u);
}

TEST(CoffSections, AddressesPositionsAndLoadAddress) {
  coff_builder b;
  b.sections.push_back({.name = ".text",
                        .characteristics = text_characteristics,
                        .data = {1, 2, 3},
                        .virtual_size = 7,
                        .address = 0x40});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  asection* s = obj.abfd->sections;
  EXPECT_EQ(s->address, 0x40u);
  EXPECT_EQ(s->load_address, 0x40u);
  // 60 = 20-byte file header + one 40-byte section entry, where the contents begin. The size is
  // the 3 raw bytes, not the virtual size 7.
  EXPECT_EQ(s->file_pos, 60);
  EXPECT_EQ(s->size, 3u);
  orx_byte contents[3];
  // Reading back the contents confirms that `file_pos` points at the section's bytes.
  ASSERT_TRUE(orx_read_section(obj.abfd, s, contents, 0, 3));
  EXPECT_EQ(contents[2], 3);
}

namespace {

struct align_case {
  const char* name;
  uint32_t characteristics;
  unsigned power;
};

class CoffSectionAlignment : public ::testing::TestWithParam<align_case> {};

}  // namespace

TEST_P(CoffSectionAlignment, FromCharacteristicsElseFromName) {
  const align_case& c = GetParam();
  coff_builder b;
  b.sections.push_back({.name = c.name, .characteristics = c.characteristics, .data = {1}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // The rows show characteristics winning where they carry an alignment (`.debug_line` gets 2, not
  // 0). Where they carry none, the name decides: debugging and `.stabstr` names give 0, `.stab`,
  // `.idata$2`, `.ctors` and `.text` give 2.
  EXPECT_EQ(obj.abfd->sections->align_log2, c.power);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CoffSectionAlignment,
                         ::testing::Values(align_case{".text", 0x60500020, 4},
                                           align_case{".text", 0x60100020, 0},
                                           align_case{".text", 0x60e00020, 13},
                                           align_case{".text", 0x60f00020, 2},
                                           align_case{".text", 0x60000020, 2},
                                           align_case{".debug_info", 0x42000040, 0},
                                           align_case{".zdebug_info", 0x42000040, 0},
                                           align_case{".stabstr", 0x42000040, 0},
                                           align_case{".stab", 0x42000040, 2},
                                           align_case{".idata$2", 0xc0000040, 2},
                                           align_case{".ctors", 0xc0000040, 2},
                                           align_case{".debug_line", 0x42300040, 2}));
// clang-format on

TEST(CoffSections, RelocationCountOverflowTakesTheFirstRecord) {
  coff_builder b;
  coff_section_spec s{.name = ".text", .characteristics = 0x61000020, .data = {1}};
  // The first record carries the true count in its first field, and the section's 16-bit count is
  // pinned at 0xffff.
  s.relocs = {{0x10000, 0, 0}, {0, 0, 6}};
  s.relocation_count = 0xffff;
  b.sections.push_back(s);
  b.symbols.push_back({.name = "_x", .section = 1});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  asection* text = obj.abfd->sections;
  EXPECT_EQ(text->relocation_count, 0xffffu);
  // 61 = 60 header bytes + the 1-byte contents where relocations start; the extra 10 skips the
  // first record, which only holds the count.
  EXPECT_EQ(text->rel_file_pos, 61 + 10);
  EXPECT_TRUE(text->flags & SECT_RELOC);
}

TEST(CoffSections, RelocationCountOverflowTooSmallIsReported) {
  report_capture capture;
  coff_builder b;
  coff_section_spec s{.name = ".text", .characteristics = 0x61000020, .data = {1}};
  // An overflow count of 0xffff cannot cover the records, so it is reported and the section keeps
  // the single record it actually has.
  s.relocs = {{0xffff, 0, 0}};
  b.sections.push_back(s);
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], "t.obj: overflow reloc count too small");
  EXPECT_EQ(obj.abfd->sections->relocation_count, 1u);
}

TEST(CoffSections, SixtyFiveThousandFiveHundredThirtyFiveRelocationsWithoutOverflowAreReported) {
  report_capture capture;
  coff_builder b;
  coff_section_spec s{.name = ".text", .characteristics = text_characteristics, .data = {1}};
  // A count of 0xffff without the overflow characteristic is a warning only; recognition still
  // succeeds.
  s.relocation_count = 0xffff;
  b.sections.push_back(s);
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], "t.obj: warning: claims to have 0xffff relocs, without overflow");
}

// ---------------------------------------------------------------------------------------------
// COMDAT sections.

namespace {

// A COMDAT code section: its section symbol with a section-definition aux record, then `symbol`.
coff_builder comdat_object(const char* section_name, uint8_t selection, coff_symbol_spec symbol) {
  coff_builder b;
  b.sections.push_back({.name = ".text", .characteristics = text_characteristics, .data = {0xc3}});
  // The second section is the COMDAT one. Each section gets a static section symbol whose aux
  // record's last field is the selection, and `symbol` follows as the candidate COMDAT symbol.
  b.sections.push_back({.name = section_name, .characteristics = 0x60501020, .data = {0xc3}});
  b.symbols.push_back(
      {.name = ".text", .section = 1, .storage_class = 3, .aux = {aux_section(1, 0, 0, 0, 0, 0)}});
  b.symbols.push_back({.name = section_name,
                       .section = 2,
                       .storage_class = 3,
                       .aux = {aux_section(1, 0, 0, 0, 0, selection)}});
  b.symbols.push_back(symbol);
  return b;
}

}  // namespace

namespace {

struct comdat_case {
  uint8_t selection;
  flagword flags;
};

class CoffComdat : public ::testing::TestWithParam<comdat_case> {};

}  // namespace

TEST_P(CoffComdat, SelectionGivesLinkOnceFlags) {
  const comdat_case& c = GetParam();
  memory_object obj(
      comdat_object(".text$foo", c.selection, {.name = "_foo", .section = 2, .type = 0x20})
          .build());
  ASSERT_TRUE(obj.recognize());
  asection* s = section_named(obj.abfd, ".text$foo");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & (SECT_LINK_ONCE | SECT_DUP_SAME_CONTENTS), c.flags);
  // The COMDAT symbol is found by matching the text after '$' ("foo") against the symbol name
  // minus its first character ("_foo" gives "foo"). The symbol is shown in brackets, while the
  // non-COMDAT `.text` shows its name alone.
  EXPECT_EQ(section_text(s), ".text$foo[_foo]");
  EXPECT_EQ(section_text(obj.abfd->sections), ".text");
}

INSTANTIATE_TEST_SUITE_P(Table, CoffComdat,
                         ::testing::Values(comdat_case{1, 0}, comdat_case{2, SECT_LINK_ONCE},
                                           comdat_case{3, SECT_LINK_ONCE | SECT_DUP_SAME_SIZE},
                                           comdat_case{4, SECT_LINK_ONCE | SECT_DUP_SAME_CONTENTS},
                                           comdat_case{5, 0}, comdat_case{6, SECT_LINK_ONCE},
                                           comdat_case{0, SECT_LINK_ONCE}));

TEST(CoffComdat, SectionNameWithoutDollarTakesTheNextSymbol) {
  // Without a '$' there is no suffix to match, so the symbol after the section symbol is taken
  // whatever its name.
  memory_object obj(comdat_object(".text", 2, {.name = "_f", .section = 2, .type = 0x20}).build());
  ASSERT_TRUE(obj.recognize());
  asection* second = obj.abfd->sections->next;
  EXPECT_EQ(section_text(second), ".text[_f]");
  EXPECT_TRUE(second->flags & SECT_LINK_ONCE);
}

TEST(CoffComdat, SymbolThatDoesNotMatchTheSuffixIsNotTheComdatSymbol) {
  memory_object obj(
      comdat_object(".rdata$.refptr._x", 2, {.name = ".refptr._x", .section = 2}).build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(section_text(obj.abfd->sections->next), ".rdata$.refptr._x");
}

TEST(CoffComdat, EmptySymbolNameDoesNotReadBeforeOrPastItsText) {
  // The symbol after the section symbol has an empty long name (offset 0).
  memory_object obj(
      comdat_object(".text$", 2, {.name = "", .section = 2, .name_offset = 0}).build());
  ASSERT_TRUE(obj.recognize());
  // The text after '$' is empty, like the name without its first character.
  EXPECT_EQ(section_text(obj.abfd->sections->next), ".text$[]");
}

// A COMDAT section with no symbol table is still link-once and gets no bracketed symbol.
TEST(CoffComdat, SectionWithoutSymbolsIsLinkOnce) {
  coff_builder b;
  b.sections.push_back({.name = ".text$x", .characteristics = 0x60501020, .data = {0xc3}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_TRUE(obj.abfd->sections->flags & SECT_LINK_ONCE);
  EXPECT_EQ(section_text(obj.abfd->sections), ".text$x");
}

TEST(CoffComdat, FirstSymbolWithAValueIsAnError) {
  report_capture capture;
  coff_builder b;
  b.sections.push_back({.name = ".text$f", .characteristics = 0x60501020, .data = {0xc3}});
  // The first symbol of the section has a non-zero value, so it is reported as an error and
  // recognition fails.
  b.symbols.push_back({.name = "_f", .value = 4, .section = 1, .type = 0x20});
  memory_object obj(b.build());
  EXPECT_FALSE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], "t.obj: error: unexpected symbol '_f' in COMDAT section");
}

TEST(CoffComdat, StaticSymbolWithAnotherNameIsAWarning) {
  report_capture capture;
  coff_builder b;
  b.sections.push_back({.name = ".text$f", .characteristics = 0x60501020, .data = {0xc3}});
  // A static symbol whose name differs from the section's gives a warning only; the aux selection
  // still makes the section link-once.
  b.symbols.push_back(
      {.name = ".other", .section = 1, .storage_class = 3, .aux = {aux_section(1, 0, 0, 0, 0, 2)}});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0],
            "t.obj: warning: COMDAT symbol '.other' does not match section name '.text$f'");
  EXPECT_TRUE(obj.abfd->sections->flags & SECT_LINK_ONCE);
}

TEST(CoffComdat, AuxRecordBeyondTheTableIsReportedAndSkipped) {
  report_capture capture;
  coff_builder b;
  b.sections.push_back({.name = ".text$f", .characteristics = 0x60501020, .data = {0xc3}});
  // The aux count promises a record that the table does not hold, so the section symbol is
  // reported as missing and skipped, and the section stays link-once.
  b.symbols.push_back({.name = ".text$f", .section = 1, .storage_class = 3, .aux_count = 1});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0], "t.obj: warning: no symbol for section '.text$f' found");
  EXPECT_TRUE(obj.abfd->sections->flags & SECT_LINK_ONCE);
}

TEST(CoffComdat, FakeSectionOfTheWalkIsNumberedAfterEveryHeaderSection) {
  // The COMDAT walk runs while section 1 is being made; the section symbol '.idata$4' (class
  // 104, section 0) then makes a fake section, which must not take the number 2 of '.data'.
  coff_builder b;
  b.sections.push_back({.name = ".text$f", .characteristics = 0x60501020, .data = {0xc3}});
  b.sections.push_back(
      {.name = ".data", .characteristics = data_characteristics, .data = {1, 2, 3, 4}});
  b.symbols.push_back({.name = ".text$f",
                       .section = 1,
                       .storage_class = 3,
                       .aux = {aux_section(1, 0, 0, 0, 0, 2)}});
  b.symbols.push_back({.name = ".idata$4", .section = 0, .storage_class = 104});
  b.symbols.push_back({.name = "_d", .section = 2});
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  // Three sections: the two from the header plus the fake `.idata$4`, which must come after both.
  EXPECT_EQ(obj.abfd->section_count, 3u);
  symbol_list list(obj.abfd);
  ASSERT_EQ(list.count, 3);
  asymbol* d = list.find("_d");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->section->name, ".data");
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, d), 'D');
  asymbol* idata = list.find(".idata$4");
  ASSERT_NE(idata, nullptr);
  EXPECT_STREQ(idata->section->name, ".idata$4");
  // The fake section is marked linker-created and loadable data, and its symbol reads as lowercase
  // 'i'.
  EXPECT_EQ(idata->section->flags,
            SECT_HAS_CONTENTS | SECT_ALLOC | SECT_DATA | SECT_LOAD | SECT_LINKER_CREATED);
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, idata), 'i');
}
