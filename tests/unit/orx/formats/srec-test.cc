// S-record and symbol S-record reading: sections from address runs, start addresses,
// contents, symbols, and the refusals with their reports.
#include <gtest/gtest.h>

#include "orx/orx.h"
#include "tests/unit/orx/formats/text-image-support.h"

namespace {

using namespace text_image_test;

// Flags expected on every section built from data records: it has contents, is loaded and is
// allocated; no test expects code or data flags on an S-record section.
constexpr flagword kLoaded = SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC;

// One layout expectation: the fixture file name, every section in chain order as sections_of lists
// it, and the start address that recognition must store in entry_point.
struct srec_layout_case {
  const char* fixture;
  std::vector<section_view> sections;
  orx_vma entry;
};

class SrecLayout : public testing::TestWithParam<srec_layout_case> {};

// The descriptor is opened with "srec" attached and then goes through the full orx_recognize
// search, so the test checks both that srec_vec wins and what it builds. Sections are named .sec1,
// .sec2 and so on, in the order their runs occur in the file. A plain S-record file must set no
// FILE_HAS_SYMBOLS flag and yield an empty symbol list.
TEST_P(SrecLayout, RunsOfContiguousAddressesBecomeNumberedSections) {
  const srec_layout_case& c = GetParam();
  orx_handle abfd = open_bytes(c.fixture, "srec", fixture(c.fixture));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  EXPECT_EQ(abfd->target, &srec_vec);
  EXPECT_EQ(sections_of(abfd.get()), c.sections);
  EXPECT_EQ(abfd->entry_point, c.entry);
  EXPECT_EQ(abfd->flags & FILE_HAS_SYMBOLS, 0u);
  EXPECT_TRUE(symbols_of(abfd.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrecLayout,
    testing::Values(
        // A header record, then one S1 record of 16 bytes at 0.
        srec_layout_case{"header-and-data.srec", {{".sec1", 0, 16, kLoaded}}, 0},
        // 0x0000 and 0x0010 merge; 0x0100 starts a new section. CR LF line ends.
        srec_layout_case{
            "merged-runs.srec", {{".sec1", 0, 32, kLoaded}, {".sec2", 0x100, 16, kLoaded}}, 0},
        // An S4 record is skipped inside a run; an S5 record ends it, even when the next
        // address continues the run.
        srec_layout_case{
            "run-breaks.srec", {{".sec1", 0, 6, kLoaded}, {".sec2", 6, 2, kLoaded}}, 0},
        // 24- and 32-bit addresses; the S7 record gives the start address.
        srec_layout_case{"wide-addresses.srec",
                         {{".sec1", 0x123456, 2, kLoaded}, {".sec2", 0x80000000, 3, kLoaded}},
                         0x80000004},
        // The termination record ends the scan: what follows it is never looked at.
        srec_layout_case{"garbage-after-end.srec", {{".sec1", 0, 1, kLoaded}}, 0},
        // A file may end without a termination record.
        srec_layout_case{"no-end-record.srec", {{".sec1", 0x40, 2, kLoaded}}, 0}));

// The expected bytes are counting values: .sec1 holds 0x10 through 0x2f over its 32 bytes and
// .sec2 holds 0x30 through 0x3f over its 16, so any misplaced record shows up as a wrong byte.
TEST(SrecContents, SectionsReReadTheirRecords) {
  orx_handle abfd = open_bytes("merged-runs.srec", "srec", fixture("merged-runs.srec"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  std::vector<uint8_t> first(32), second(16);
  for (int i = 0; i < 32; ++i) first[i] = static_cast<uint8_t>(0x10 + i);
  for (int i = 0; i < 16; ++i) second[i] = static_cast<uint8_t>(0x30 + i);
  EXPECT_EQ(contents_of(abfd.get(), ".sec1"), first);
  EXPECT_EQ(contents_of(abfd.get(), ".sec2"), second);

  // A later partial read comes from the kept buffer.
  asection* sec1 = orx_find_section(abfd.get(), ".sec1");
  // Offset 17 of .sec1 holds 0x10 + 17 = 0x21, and the fourth byte read, at offset 20, holds 0x24;
  // the checks on part[0] and part[3] rely on this.
  uint8_t part[4];
  ASSERT_TRUE(orx_read_section(abfd.get(), sec1, part, 17, 4));
  EXPECT_EQ(part[0], 0x21);
  EXPECT_EQ(part[3], 0x24);
}

// The sizes 6 and 2 come from the layout case for run-breaks.srec; the read must stop at the
// section's size and pass over the ignored S4 record without taking its bytes.
TEST(SrecContents, ARunStopsAtItsSizeAndSkipsIgnoredRecords) {
  orx_handle abfd = open_bytes("run-breaks.srec", "srec", fixture("run-breaks.srec"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  EXPECT_EQ(contents_of(abfd.get(), ".sec1"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(contents_of(abfd.get(), ".sec2"), (std::vector<uint8_t>{7, 8}));
}

// The section size is raised by hand after recognition, so the read sees a section far larger than
// the records on file could fill.
TEST(SrecContents, ASectionLargerThanTheFileCouldHoldIsRefusedBeforeAllocating) {
  orx_handle abfd = open_bytes("no-end-record.srec", "srec", fixture("no-end-record.srec"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  asection* section = orx_find_section(abfd.get(), ".sec1");
  ASSERT_NE(section, nullptr);
  // The pool may not exist yet, so its absence counts as zero bytes requested; an unchanged count
  // afterwards shows that the size check came before any allocation.
  uint64_t pool_before = abfd->pool ? abfd->pool->bytes_requested() : 0;
  // A size of 1 << 32 bytes cannot come from a file this short, so the read must fail as truncated
  // rather than try to allocate four gigabytes.
  section->size = orx_size_type{1} << 32;
  uint8_t bytes[4];
  EXPECT_FALSE(orx_read_section(abfd.get(), section, bytes, 0, sizeof bytes));
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  EXPECT_EQ(abfd->pool ? abfd->pool->bytes_requested() : 0, pool_before);
  // A section that the records cannot fill fails with "bad value".
  section->size = 3;
  // Three bytes fit within the file's length, but the records supply only two bytes at 0x40, so
  // the scan cannot fill the section and reports a bad value instead.
  EXPECT_FALSE(orx_read_section(abfd.get(), section, bytes, 0, 3));
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
}

TEST(SymbolSrec, SymbolLinesGiveGlobalAbsoluteSymbolsInFileOrder) {
  // No target is attached, so the default search must pick symbolsrec_vec from the file's content
  // alone.
  orx_handle abfd = open_bytes("symbols.sym", nullptr, fixture("symbols.sym"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  EXPECT_EQ(abfd->target, &symbolsrec_vec);
  EXPECT_NE(abfd->flags & FILE_HAS_SYMBOLS, 0u);
  EXPECT_EQ(sections_of(abfd.get()), (std::vector<section_view>{{".sec1", 0x1000, 4, kLoaded}}));
  EXPECT_EQ(abfd->entry_point, 0x1000u);
  // The bound covers six pointer slots of eight bytes each: the five symbols plus the null slot
  // that ends the table.
  EXPECT_EQ(orx_symbol_table_bound(abfd.get()), 6 * 8);
  // Several definitions share a line, with or without '$', separated by blanks and tabs.
  EXPECT_EQ(symbols_of(abfd.get()), (std::vector<symbol_view>{
                                        {"_start", 0x1000, 'A', "*ABS*"},
                                        {"main", 0x1020, 'A', "*ABS*"},
                                        {"a", 0x10, 'A', "*ABS*"},
                                        {"b", 0x20, 'A', "*ABS*"},
                                        {"c", 0xffffffff, 'A', "*ABS*"},
                                    }));
  // The canonical symbols are built once.
  std::vector<asymbol*> a(6), b(6);
  // Two reads into separate arrays must hand back the same asymbol pointers; equal vectors show
  // that the second read reuses the symbols built by the first.
  ASSERT_EQ(orx_read_symbol_table(abfd.get(), a.data()), 5);
  ASSERT_EQ(orx_read_symbol_table(abfd.get(), b.data()), 5);
  EXPECT_EQ(a, b);
  EXPECT_EQ(contents_of(abfd.get(), ".sec1"), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(SymbolSrec, TheSrecVectorDoesNotClaimASymbolFile) {
  // With srec attached, only that vector's recognize slot runs, and it must refuse a symbol file
  // with a wrong-format error.
  orx_handle abfd = open_bytes("symbols.sym", "srec", fixture("symbols.sym"));
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  // Named explicitly, "srec" fails and the search finds "symbolsrec".
  abfd = open_bytes("symbols.sym", "srec", fixture("symbols.sym"));
  // Through orx_recognize the attached srec vector still fails, but the search continues and
  // settles on symbolsrec_vec.
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  EXPECT_EQ(abfd->target, &symbolsrec_vec);
}

TEST(SymbolSrec, ThePlainVectorsDoNotClaimFilesWithoutTheirMark) {
  // Each vector must refuse the other's input as well as plain text: symbolsrec refuses a plain
  // S-record file without its mark, and srec refuses text that is not a record.
  orx_handle abfd =
      open_bytes("header-and-data.srec", "symbolsrec", fixture("header-and-data.srec"));
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  abfd = open_bytes("text", "srec", "Some text\n");
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  // 'S' must be followed by three hex digits.
  abfd = open_bytes("text", "srec", "SZ00000\n");
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
}

// One refusal: the fixture, the vector to attach, the error expected afterwards and the single
// report expected while scanning.
struct refusal_case {
  const char* fixture;
  const char* target;
  orx_error_type error;
  const char* message;  // "" when none is reported
};

// Lets gtest name each parameter by its fixture file in failure output.
std::ostream& operator<<(std::ostream& out, const refusal_case& c) { return out << c.fixture; }

class SrecRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(SrecRefusal, ScanErrorsFailRecognitionWithTheirReport) {
  const refusal_case& c = GetParam();
  // The capture must exist before the descriptor is opened so that every report from the scan is
  // collected.
  report_capture reports;
  orx_handle abfd = open_bytes(c.fixture, c.target, fixture(c.fixture));
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get()));
  EXPECT_EQ(orx_last_error(), c.error);
  std::vector<std::string> expected;
  // An empty message means the scan must fail silently, as the truncated cases do; otherwise
  // exactly one report is expected.
  if (*c.message) expected.push_back(c.message);
  EXPECT_EQ(reports.messages(), expected);
  // A refused scan must leave no format data attached to the descriptor.
  EXPECT_EQ(abfd->format_data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrecRefusal,
    testing::Values(
        refusal_case{"count-too-small.srec", "srec", orx_err_bad_value,
                     "count-too-small.srec:2: byte count 2 too small"},
        refusal_case{"bad-checksum.srec", "srec", orx_err_bad_value,
                     "bad-checksum.srec:2: bad checksum in S-record file"},
        refusal_case{"lowercase-type.srec", "srec", orx_err_bad_value,
                     "lowercase-type.srec:2: unexpected character `s' in S-record file"},
        refusal_case{"control-character.srec", "srec", orx_err_bad_value,
                     "control-character.srec:2: unexpected character `\\001' in S-record file"},
        refusal_case{"bad-count-digit.srec", "srec", orx_err_bad_value,
                     "bad-count-digit.srec:2: unexpected character `G' in S-record file"},
        refusal_case{"truncated-record.srec", "srec", orx_err_truncated, ""},
        refusal_case{"symbol-bad-value.sym", "symbolsrec", orx_err_bad_value,
                     "symbol-bad-value.sym:2: unexpected character `x' in S-record file"},
        refusal_case{"symbol-at-end.sym", "symbolsrec", orx_err_truncated, ""}));

// Unlike the direct slot call, orx_recognize holds the report back while other vectors are tried,
// prints it once none matches, and turns the error into orx_err_unrecognised.
TEST(SrecRefusal, HeldBackReportIsPrintedWhenNoVectorMatches) {
  report_capture reports;
  orx_handle abfd = open_bytes("bad-checksum.srec", "srec", fixture("bad-checksum.srec"));
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  EXPECT_EQ(reports.messages(),
            (std::vector<std::string>{"bad-checksum.srec:2: bad checksum in S-record file"}));
  // After the failed search, no sections from the abandoned scan remain on the descriptor.
  EXPECT_EQ(abfd->sections, nullptr);
}

}  // namespace
