// Tektronix extended hex reading: sections from symbol records, symbols of every item class,
// sparse data contents, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "orx/orx.h"
#include "tests/unit/orx/formats/text-image-support.h"

namespace {

using namespace text_image_test;

// Flags of a section that has data records; the tests add SECT_CODE or SECT_DATA according to the
// symbol items that name it.
constexpr flagword kLoaded = SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC;

// A record with the given type and payload; the checksum digits are not checked on reading.
std::string tek_record(char type, const std::string& payload) {
  // The head is '%', two hex digits of the payload length plus five, the type character and two
  // checksum digits; payload "210" with type '6' gives "%08600210". Payloads up to 250 bytes keep
  // the length at two digits and the head within its eight bytes.
  char head[8];
  std::snprintf(head, sizeof head, "%%%02X%c00", static_cast<unsigned>(payload.size() + 5), type);
  return head + payload;
}

// code-range.tek gives one section, code, at 0x100 with 0x100 bytes; bytes that no data record
// writes read back as zero.
TEST(Tekhex, ARangeAndACodeSymbolMakeACodeSection) {
  orx_handle abfd = open_bytes("code-range.tek", "tekhex", fixture("code-range.tek"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  EXPECT_EQ(abfd->target, &tekhex_vec);
  EXPECT_NE(abfd->flags & FILE_HAS_SYMBOLS, 0u);
  EXPECT_EQ(sections_of(abfd.get()),
            (std::vector<section_view>{{"code", 0x100, 0x100, kLoaded | SECT_CODE}}));
  // The value is relative to the section; the summary adds the address back. The record
  // after the one whose length digits are not hex is never read.
  EXPECT_EQ(symbols_of(abfd.get()), (std::vector<symbol_view>{{"main", 0x120, 'T', "code"}}));
  std::vector<uint8_t> bytes(0x100);
  // The data records fill the first five bytes with 1 to 5 and the last two bytes, at offsets 0xfe
  // and 0xff, with 0xaa and 0xbb.
  bytes[0] = 1, bytes[1] = 2, bytes[2] = 3, bytes[3] = 4, bytes[4] = 5;
  bytes[0xfe] = 0xaa, bytes[0xff] = 0xbb;
  EXPECT_EQ(contents_of(abfd.get(), "code"), bytes);
}

TEST(Tekhex, SymbolItemsPlaceTheirSymbolsByClass) {
  // Every item class in one file: global and local code, data and absolute symbols, a bss section
  // and an undefined symbol.
  orx_handle abfd = open_bytes("symbol-classes.tek", "tekhex", fixture("symbol-classes.tek"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  // The code item gives "text" SECT_CODE; the data items that follow go to an alternate
  // "text" with the data flag; "bss" takes the data flag itself.
  EXPECT_EQ(sections_of(abfd.get()), (std::vector<section_view>{
                                         {"text", 0x1000, 0x100, kLoaded | SECT_CODE},
                                         {"text", 0, 0, kLoaded | SECT_DATA},
                                         {"bss", 0, 0, SECT_DATA},
                                     }));
  // Letters follow the usual convention: upper case for global symbols, lower case for local ones,
  // A for absolute, T for code, D for data and U for undefined.
  EXPECT_EQ(symbols_of(abfd.get()), (std::vector<symbol_view>{
                                        {"plain", 0x1004, 'T', "text"},
                                        // Absolute values are relative to the record's section.
                                        {"gabs", 0x8, 'A', "*ABS*"},
                                        {"labs", 0x10, 'a', "*ABS*"},
                                        {"lcode", 0x1020, 't', "text"},
                                        // The alternate section is at 0, so its symbols keep
                                        // their offset from the named section.
                                        {"gdata", 0x40, 'D', "text"},
                                        {"ldata", 0x80, 'd', "text"},
                                        {"counter", 0x10, 'd', "bss"},
                                        {"absolute", 0x42, 'A', "*ABS*"},
                                        {"missing", 0, 'U', "*UND*"},
                                    }));
  // Nine symbols are counted, and the bound allows ten eight-byte slots, the nine plus the
  // terminating null.
  EXPECT_EQ(abfd->symbol_count, 9u);
  EXPECT_EQ(orx_symbol_table_bound(abfd.get()), 10 * 8);
}

// The values of the shared absolute and undefined sections are saved before any record is read so
// that a scan writing into them would show up as a changed value.
TEST(Tekhex, RecordsNeverChangeTheSharedStandardSections) {
  flagword abs_flags = orx_abs_section.flags;
  orx_vma abs_address = orx_abs_section.address;
  orx_size_type abs_size = orx_abs_section.size;
  flagword und_flags = orx_und_section.flags;
  orx_handle abfd = open_bytes("symbol-classes.tek", "tekhex", fixture("symbol-classes.tek"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  EXPECT_EQ(orx_abs_section.flags, abs_flags);
  EXPECT_EQ(orx_abs_section.address, abs_address);
  EXPECT_EQ(orx_abs_section.size, abs_size);
  EXPECT_EQ(orx_und_section.flags, und_flags);
}

// A numeric field is a digit count followed by that many hex digits. The section record reads as
// name "wide", then "10" for a start of 0 and "48000" for a size of 0x8000. The data records put
// 0x11 at 0, and 0x22 at 0x7fff with a 0 at 0x8000 just past the range.
TEST(Tekhex, SparseDataReadsAsZerosAcrossChunks) {
  // Bytes at both ends of a wide range, and a zero byte that is never stored.
  std::string text = tek_record('3',
                                "4wide"
                                "1"
                                "10"
                                "48000") +
                     "\n" +
                     tek_record('6',
                                "10"
                                "11") +
                     "\n" +  // 0x0000: 0x11
                     tek_record('6',
                                "47FFF"
                                "2200") +
                     "\n";  // 0x7fff: 0x22, 0x8000: 0
  orx_handle abfd = open_bytes("sparse.tek", "tekhex", text);
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  std::vector<uint8_t> bytes = contents_of(abfd.get(), "wide");
  // The size is the section record's 0x8000, not the highest address written plus one, so the zero
  // at 0x8000 is never stored.
  ASSERT_EQ(bytes.size(), 0x8000u);
  std::vector<uint8_t> expected(0x8000);
  expected[0] = 0x11;
  expected[0x7fff] = 0x22;
  EXPECT_EQ(bytes, expected);
}

// One refused file, with why giving the reason printed when the file is not refused.
struct refusal_case {
  const char* fixture;
  const char* why;
};

std::ostream& operator<<(std::ostream& out, const refusal_case& c) { return out << c.fixture; }

class TekhexRefusal : public testing::TestWithParam<refusal_case> {};

// Every record error in these files must end the scan with orx_err_bad_value and leave no format
// data on the descriptor.
TEST_P(TekhexRefusal, AFailingRecordFailsTheScan) {
  orx_handle abfd = open_bytes(GetParam().fixture, "tekhex", fixture(GetParam().fixture));
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(recognize_with_attached_vector(abfd.get())) << GetParam().why;
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  EXPECT_EQ(abfd->format_data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TekhexRefusal,
    testing::Values(refusal_case{"bad-item.tek", "item '5' is no item"},
                    refusal_case{"short-length.tek", "a length below the header's five"},
                    refusal_case{"big-range.tek", "a range size with bit 31 set"}));

// A hand-built record, whether the tekhex slot must accept it, and the reason shown when it does
// not.
struct payload_case {
  std::string text;
  bool accepted;
  const char* why;
};

std::ostream& operator<<(std::ostream& out, const payload_case& c) { return out << c.why; }

class TekhexPayload : public testing::TestWithParam<payload_case> {};

// The record is built in memory with tek_record, so the checksum digits are always "00" and only
// the payload decides the outcome.
TEST_P(TekhexPayload, NumbersAndNamesMustBeComplete) {
  orx_handle abfd = open_bytes("p.tek", "tekhex", GetParam().text);
  ASSERT_TRUE(abfd);
  EXPECT_EQ(recognize_with_attached_vector(abfd.get()), GetParam().accepted) << GetParam().why;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Records, TekhexPayload,
    testing::Values(
        payload_case{tek_record('6', "210") + "\n", true, "an address without data"},
        payload_case{tek_record('6', "310") + "\n", false, "three digits announced, two there"},
        payload_case{tek_record('6', "2G0") + "\n", false, "a digit that is not hex"},
        payload_case{tek_record('3', "4ab") + "\n", false, "a name of four, two there"},
        payload_case{tek_record('3', "1s" "2" "1x") + "\n", false, "a symbol without its number"},
        payload_case{tek_record('3', "1s") + "\n", true, "a section name alone"},
        payload_case{tek_record('3', "1s"), true, "the file may end right after a record"},
        payload_case{"%0A30001s", false, "the payload is cut short"},
        payload_case{tek_record('3', std::string("1s\0" "5", 4)), true, "a NUL ends the items"},
        payload_case{tek_record('8', "1234567") + "\n", true, "other types are skipped"}));
// clang-format on

TEST(TekhexStart, OnlyAPercentAndThreeHexDigitsStartAFile) {
  // Three starts are refused: 'G' is not a hex digit, '#' is not '%', and "%0A" stops before its
  // third hex digit.
  for (const char* text : {"%0G6\n", "#0A6\n", "%0A"}) {
    orx_handle abfd = open_bytes("s.tek", "tekhex", text);
    ASSERT_TRUE(abfd);
    EXPECT_FALSE(recognize_with_attached_vector(abfd.get())) << text;
  }
}

}  // namespace
