// Intel hex reading: sections from address runs, base and start-address records, contents,
// and the refusals with their reports.
#include <gtest/gtest.h>

#include "orx/orx.h"
#include "tests/unit/orx/formats/text-image-support.h"

namespace {

using namespace text_image_test;

// The flags that every data section read from these files is expected to carry.
constexpr flagword kLoaded = SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC;

// One fixture's expected sections, in order, together with its start address.
struct ihex_layout_case {
  const char* fixture;
  std::vector<section_view> sections;
  orx_vma entry;
};

std::ostream& operator<<(std::ostream& out, const ihex_layout_case& c) { return out << c.fixture; }

class IhexLayout : public testing::TestWithParam<ihex_layout_case> {};

// Intel hex carries no symbols, so the file flags must not claim any and the symbol table bound
// must be 0.
TEST_P(IhexLayout, DataRecordsBecomeSectionsAndTheStartAddressFollowsTheRecords) {
  const ihex_layout_case& c = GetParam();
  orx_handle abfd = open_bytes(c.fixture, "ihex", fixture(c.fixture));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  EXPECT_EQ(abfd->target, &ihex_vec);
  EXPECT_EQ(sections_of(abfd.get()), c.sections);
  EXPECT_EQ(abfd->entry_point, c.entry);
  EXPECT_EQ(abfd->flags & FILE_HAS_SYMBOLS, 0u);
  EXPECT_EQ(orx_symbol_table_bound(abfd.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IhexLayout,
    testing::Values(
        // An end record alone: no sections, start address 0.
        ihex_layout_case{"end-only.hex", {}, 0},
        // A type-5 record with four data bytes sets the start address.
        ihex_layout_case{"start-linear.hex", {}, 0x1000},
        // Records at 0x0000 and 0x0010 merge.
        ihex_layout_case{"one-run.hex", {{".sec1", 0, 32, kLoaded}}, 0},
        // A type-4 record in between ends the run although the address continues.
        ihex_layout_case{
            "linear-break.hex", {{".sec1", 0, 16, kLoaded}, {".sec2", 0x10, 16, kLoaded}}, 0},
        // Segment base 0x10000, then linear base 0x20000 on top of it; the type-3 record
        // adds CS x 16 + IP to the start address, which the end record then keeps.
        ihex_layout_case{"segments.hex",
                         {{".sec1", 0x10100, 2, kLoaded}, {".sec2", 0x30000, 2, kLoaded}},
                         0x104},
        // A file may end without an end record.
        ihex_layout_case{"no-end-record.hex", {{".sec1", 0x20, 2, kLoaded}}, 0}));

// The loop builds the expected contents as the ascending bytes from 0x10 and from 0x20; checking
// both sections shows that each one refills from its own records.
TEST(IhexContents, SectionsReReadTheirRecordsUntilFull) {
  orx_handle abfd = open_bytes("linear-break.hex", "ihex", fixture("linear-break.hex"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  std::vector<uint8_t> first(16), second(16);
  for (int i = 0; i < 16; ++i) {
    first[i] = static_cast<uint8_t>(0x10 + i);
    second[i] = static_cast<uint8_t>(0x20 + i);
  }
  EXPECT_EQ(contents_of(abfd.get(), ".sec1"), first);
  EXPECT_EQ(contents_of(abfd.get(), ".sec2"), second);

  // Assigning a new handle replaces the first descriptor; the later section here is read from
  // records that follow both base records.
  abfd = open_bytes("segments.hex", "ihex", fixture("segments.hex"));
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  EXPECT_EQ(contents_of(abfd.get(), ".sec2"), (std::vector<uint8_t>{0xbe, 0xef}));
}

struct reread_case {
  const char* fixture;
  // The overriding size written into the section after recognition.
  orx_size_type size;  // larger than the records hold
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const reread_case& c) { return out << c.fixture; }

class IhexReread : public testing::TestWithParam<reread_case> {};

// A section larger than its records stands for a file that changed after the scan.
TEST_P(IhexReread, RecordsThatCannotFillTheSectionAreReported) {
  const reread_case& c = GetParam();
  orx_handle abfd = open_bytes(c.fixture, "ihex", fixture(c.fixture));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  asection* section = orx_find_section(abfd.get(), ".sec1");
  ASSERT_NE(section, nullptr);
  // The size is raised after recognition, so the refill finds fewer record bytes than the section
  // claims.
  section->size = c.size;
  report_capture reports;
  uint8_t bytes[4];
  // The first four bytes do exist in the records, yet the read fails, so reading depends on
  // filling the whole enlarged section.
  EXPECT_FALSE(orx_read_section(abfd.get(), section, bytes, 0, sizeof bytes));
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  EXPECT_EQ(reports.messages(), std::vector<std::string>{c.message});
}

// The message shows what stopped the refill: an end record gives the internal-error text, while
// end of file gives the bad-section-length text.
INSTANTIATE_TEST_SUITE_P(
    Files, IhexReread,
    testing::Values(
        // The end record follows the run.
        reread_case{"one-run.hex", 40, "one-run.hex: internal error in ihex_read_section"},
        // The file ends after the run.
        reread_case{"no-end-record.hex", 6,
                    "no-end-record.hex: bad section length in ihex_read_section"},
        // More bytes than the whole file could hold: refused before anything is allocated.
        reread_case{"no-end-record.hex", orx_size_type{1} << 32,
                    "no-end-record.hex: bad section length in ihex_read_section"}));

struct refusal_case {
  const char* fixture;
  orx_error_type error;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const refusal_case& c) { return out << c.fixture; }

class IhexRefusal : public testing::TestWithParam<refusal_case> {};

// Recognition must fail with the row's error code and produce exactly the row's reports, in order.
TEST_P(IhexRefusal, ScanErrorsFailRecognitionWithTheirReport) {
  const refusal_case& c = GetParam();
  report_capture reports;
  orx_handle abfd = open_bytes(c.fixture, "ihex", fixture(c.fixture));
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), c.error);
  std::vector<std::string> expected;
  // An empty message stands for no report at all.
  if (*c.message) expected.push_back(c.message);
  EXPECT_EQ(reports.messages(), expected);
}

// Each fixture is named after what breaks it; the number after the file name is the line of the
// record at fault.
INSTANTIATE_TEST_SUITE_P(
    Files, IhexRefusal,
    testing::Values(
        refusal_case{"bad-checksum.hex", orx_err_bad_value,
                     "bad-checksum.hex:1: bad checksum in Intel Hex file (expected 254, found 0)"},
        refusal_case{"bad-segment-length.hex", orx_err_bad_value,
                     "bad-segment-length.hex:1: bad extended address record length in Intel Hex "
                     "file"},
        refusal_case{"unknown-type.hex", orx_err_bad_value,
                     "unknown-type.hex:2: unrecognized ihex type 6 in Intel Hex file"},
        refusal_case{"stray-character.hex", orx_err_bad_value,
                     "stray-character.hex:2: unexpected character ` ' in Intel Hex file"},
        refusal_case{"non-hex-data.hex", orx_err_bad_value,
                     "non-hex-data.hex:2: unexpected character `Z' in Intel Hex file"}));

struct start_case {
  const char* bytes;
  orx_error_type error;
};

class IhexStart : public testing::TestWithParam<start_case> {};

// These starts are refused silently with orx_err_wrong_format. The same kind of fault later in a
// file, as in unknown-type.hex, is instead reported as orx_err_bad_value.
TEST_P(IhexStart, OnlyAColonAndEightHexDigitsOfALowTypeStartAFile) {
  orx_handle abfd = open_bytes("start.hex", "ihex", GetParam().bytes);
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), GetParam().error);
}

// In order: the first record is cut short, the second opens with ';' instead of ':', the third has
// a non-hex digit and the fourth has record type 06.
INSTANTIATE_TEST_SUITE_P(Starts, IhexStart,
                         testing::Values(start_case{":000000", orx_err_wrong_format},
                                         start_case{";00000001FF\n", orx_err_wrong_format},
                                         start_case{":0000000G\n", orx_err_wrong_format},
                                         start_case{":00000006FA\n", orx_err_wrong_format}));

// Each row gets its own capture inside the loop so its report list starts empty; "f" is the file
// name each report begins with.
TEST(IhexRefusal, ABadStartLengthNamesItsRecord) {
  struct {
    const char* text;
    const char* message;
  } rows[] = {
      {":0400000400000000F8\n", "f:1: bad extended linear address record length in Intel Hex file"},
      {":020000030000FB\n", "f:1: bad extended start address length in Intel Hex file"},
      {":03000005000000F8\n", "f:1: bad extended linear start address length in Intel Hex file"},
  };
  for (const auto& row : rows) {
    report_capture reports;
    orx_handle abfd = open_bytes("f", "ihex", row.text);
    ASSERT_TRUE(abfd);
    EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
    EXPECT_EQ(orx_last_error(), orx_err_bad_value);
    EXPECT_EQ(reports.messages(), std::vector<std::string>{row.message}) << row.text;
  }
}

}  // namespace
