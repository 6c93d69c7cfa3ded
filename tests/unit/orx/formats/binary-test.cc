// Raw binary images and the written-only Verilog vector.
#include <gtest/gtest.h>

#include "orx/orx.h"
#include "tests/unit/orx/formats/text-image-support.h"

namespace {

using namespace text_image_test;

// The length is passed explicitly because the bytes contain a zero, which would otherwise end the
// string after the first byte.
TEST(Binary, TheWholeFileIsOneDataSectionWithThreeSymbols) {
  std::string bytes("\x7f\x00\x01\x02\x03", 5);
  orx_handle abfd = open_bytes("dir/my-data.bin", "binary", bytes);
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  EXPECT_EQ(abfd->target, &binary_vec);
  EXPECT_EQ(sections_of(abfd.get()),
            (std::vector<section_view>{
                {".data", 0, 5, SECT_ALLOC | SECT_LOAD | SECT_DATA | SECT_HAS_CONTENTS}}));
  // The name keeps the directories; every character but letters and digits becomes '_'.
  EXPECT_EQ(symbols_of(abfd.get()), (std::vector<symbol_view>{
                                        {"_binary_dir_my_data_bin_start", 0, 'D', ".data"},
                                        {"_binary_dir_my_data_bin_end", 5, 'D', ".data"},
                                        {"_binary_dir_my_data_bin_size", 5, 'A', "*ABS*"},
                                    }));
  // With 8-byte pointers, 32 bytes is four slots: the three symbols plus a null terminator.
  EXPECT_EQ(orx_symbol_table_bound(abfd.get()), 32);
  // The file flags never claim symbols, so the lister says the file has none.
  EXPECT_EQ(abfd->flags & FILE_HAS_SYMBOLS, 0u);
  EXPECT_EQ(contents_of(abfd.get(), ".data"), (std::vector<uint8_t>{0x7f, 0, 1, 2, 3}));
  asection* data = orx_find_section(abfd.get(), ".data");
  // Reading 2 bytes from offset 3 returns the file's fourth and fifth bytes.
  uint8_t tail[2];
  ASSERT_TRUE(orx_read_section(abfd.get(), data, tail, 3, 2));
  EXPECT_EQ(tail[0], 2);
  EXPECT_EQ(tail[1], 3);
}

TEST(Binary, SymbolsAreBuiltAnewOnEveryRequest) {
  orx_handle abfd = open_bytes("my-data.bin", "binary", "abc");
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  // Each array's four slots hold the three symbols plus the null the reader writes after them.
  asymbol* first[4];
  asymbol* second[4];
  ASSERT_EQ(orx_read_symbol_table(abfd.get(), first), 3);
  ASSERT_EQ(orx_read_symbol_table(abfd.get(), second), 3);
  // Different pointers from the two reads show the symbols are new objects each time, not a cached
  // table.
  EXPECT_NE(first[0], second[0]);
  EXPECT_STREQ(second[0]->name, "_binary_my_data_bin_start");
  EXPECT_EQ(second[3], nullptr);
}

TEST(Binary, WithoutATargetNameAFileIsNeverTakenAsBinary) {
  // With no target name the descriptor takes the default, and the binary recognizer is then called
  // directly to show that it is the one refusing.
  orx_handle abfd = open_bytes("plain.txt", nullptr, "plain words\n");
  ASSERT_TRUE(abfd);
  EXPECT_FALSE(orx_recognize(abfd.get(), orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  // Its recognizer refuses a descriptor whose target came from the default.
  EXPECT_TRUE(abfd->default_target_used);
  EXPECT_EQ(binary_vec.recognize[orx_kind_object](abfd.get()), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
}

TEST(Verilog, RecognisesNothingSoTheSearchGoesOn) {
  // Every recognize slot of verilog, for each kind, is orx_wrong_format.
  for (int kind = 0; kind < orx_kind_count; ++kind)
    EXPECT_EQ(verilog_vec.recognize[kind], orx_wrong_format);
  // Named as the target, verilog fails and another vector takes the file.
  orx_handle abfd = open_bytes("header-and-data.srec", "verilog", fixture("header-and-data.srec"));
  ASSERT_TRUE(abfd);
  ASSERT_TRUE(orx_recognize(abfd.get(), orx_kind_object, nullptr)) << orx_last_error();
  EXPECT_EQ(abfd->target, &srec_vec);
}

// Expected constants for one vector; rank is the recognition_rank the vector must carry.
struct constants_case {
  const orx_target_vector* vector;
  const char* name;
  orx_flavour flavour;
  flagword object_flags;
  flagword section_flags;
  uint8_t rank;
};

// Gives gtest the target name to print for a failing parameter.
std::ostream& operator<<(std::ostream& out, const constants_case& c) { return out << c.name; }

class TextImageVector : public testing::TestWithParam<constants_case> {};

// Fields that constants_case does not carry are checked as identical for all six vectors.
TEST_P(TextImageVector, ConstantsFollowTheTargetTable) {
  const constants_case& c = GetParam();
  const orx_target_vector& v = *c.vector;
  EXPECT_STREQ(v.target_name, c.name);
  EXPECT_EQ(v.flavour, c.flavour);
  EXPECT_EQ(v.byte_order, orx_endian_unknown);
  EXPECT_EQ(v.header_byte_order, orx_endian_unknown);
  EXPECT_EQ(v.object_flags_mask, c.object_flags);
  EXPECT_EQ(v.section_flags_mask, c.section_flags);
  EXPECT_EQ(v.leading_char, 0);
  EXPECT_EQ(v.archive_pad_char, ' ');
  EXPECT_EQ(v.archive_name_max, 16);
  EXPECT_EQ(v.recognition_rank, c.rank);
  EXPECT_TRUE(v.retain_section_symbols);
  EXPECT_EQ(v.recognize[orx_kind_archive], orx_wrong_format);
  EXPECT_EQ(v.recognize[orx_kind_core], orx_wrong_format);
  EXPECT_EQ(v.dynamic_symbol_table_bound, orx_invalid_long);
}

// binary is the only vector here with rank 255 and an unknown flavour, and ihex alone has object
// flags 0 and section flags 0x103.
INSTANTIATE_TEST_SUITE_P(
    Vectors, TextImageVector,
    testing::Values(constants_case{&srec_vec, "srec", orx_flavour_srec, 0x2, 0x173, 0},
                    constants_case{&symbolsrec_vec, "symbolsrec", orx_flavour_srec, 0x12, 0x173, 0},
                    constants_case{&verilog_vec, "verilog", orx_flavour_verilog, 0x2, 0x173, 0},
                    constants_case{&tekhex_vec, "tekhex", orx_flavour_tekhex, 0x12, 0x173, 0},
                    constants_case{&binary_vec, "binary", orx_flavour_unknown, 0x2, 0x173, 255},
                    constants_case{&ihex_vec, "ihex", orx_flavour_ihex, 0, 0x103, 0}));

}  // namespace
