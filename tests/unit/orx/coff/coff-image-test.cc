// PE images: recognition behind the DOS header and PE signature, addresses based on ImageBase,
// the entry point, the alignment repairs of the optional header, and refusals.
#include <fstream>
#include <iterator>

#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// Reads the whole built image.exe into memory. If the file cannot be opened the result is empty,
// and the size check in the first image test fails early.
bytes image_bytes() {
  std::ifstream in(built_fixture("image.exe"), std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian 32-bit value at byte offset at. The top byte is cast to uint32_t before
// the 24-bit shift, because the other bytes are promoted to int and a byte of 0x80 or more shifted
// by 24 would overflow it.
uint32_t get32(const bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Offset of the optional header.
std::size_t optional_header(const bytes& b) { return get32(b, 60) + 24; }

}  // namespace

TEST(CoffImage, SectionsAndSymbolsAreBasedOnTheImageBase) {
  report_capture capture;
  bytes data = image_bytes();
  ASSERT_GT(data.size(), 512u);
  memory_object obj(data, nullptr, "image.exe");
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pei-i386");
  EXPECT_TRUE(obj.abfd->flags & FILE_EXECUTABLE);
  EXPECT_TRUE(obj.abfd->flags & FILE_DEMAND_PAGED);
  // In the PE32 optional header, ImageBase sits at offset 28 and AddressOfEntryPoint at 16. The
  // entry point is stored relative to ImageBase, and the descriptor must hold their sum, the
  // absolute address.
  const uint32_t image_base = get32(data, optional_header(data) + 28);
  const uint32_t entry = get32(data, optional_header(data) + 16);
  EXPECT_EQ(obj.abfd->entry_point, image_base + entry);
  asection* text = section_named(obj.abfd, ".text");
  ASSERT_NE(text, nullptr);
  // Section addresses include ImageBase, and .text here starts on a 0x1000 boundary.
  EXPECT_EQ(text->address & 0xfff, 0u);
  EXPECT_GT(text->address, image_base);
  // Raw sizes are rounded to the file alignment; the virtual size is the smaller, true one.
  EXPECT_LT(text->size, 0x200u);
  symbol_list list(obj.abfd);
  asymbol* start = list.find("_start");
  ASSERT_NE(start, nullptr);
  orx_symbol_summary summary;
  // _start's summary value is absolute too, so it equals entry_point.
  orx_fill_symbol_summary(obj.abfd, start, &summary);
  EXPECT_EQ(summary.letter, 'T');
  EXPECT_EQ(summary.value, obj.abfd->entry_point);
  asymbol* helper = list.find("_helper");
  ASSERT_NE(helper, nullptr);
  // _helper is local, so it gets lowercase 't'; _counter is a global data symbol, so 'D'.
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, helper), 't');
  asymbol* counter = list.find("_counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, counter), 'D');
  EXPECT_TRUE(capture.reports().empty());
}

TEST(CoffImage, ObjectVectorsRefuseTheImage) {
  bytes data = image_bytes();
  for (const orx_target_vector* v : {&pe_i386_vec, &pe_bigobj_i386_vec}) {
    orx* abfd = orx_open_memory("image.exe", v->target_name, data.data(), data.size());
    // Each object vector's recognizer is called directly from its table, bypassing the usual
    // recognition, so kind has to be set by hand first.
    abfd->kind = orx_kind_object;
    // A vector refuses by returning nullptr and setting orx_err_wrong_format; pei-i386 is the one
    // that accepts the image.
    EXPECT_EQ(v->recognize[orx_kind_object](abfd), nullptr);
    EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
    (void)orx_close(abfd);
  }
}

TEST(CoffImage, InvalidAlignmentsAreRepairedWithAMessage) {
  report_capture capture;
  bytes data = image_bytes();
  std::size_t opt = optional_header(data);
  // 0x1001 is not a power of two, and a NumberOfRvaAndSizes of 17 is reported as invalid too.
  set32(data, opt + 32, 0x1001);  // SectionAlignment
  set32(data, opt + 92, 17);      // NumberOfRvaAndSizes
  memory_object obj(data, nullptr, "image.exe");
  ASSERT_TRUE(obj.recognize());
  // The reports come in this order. FileAlignment is reported even though its bytes were not
  // changed; only SectionAlignment was altered.
  EXPECT_EQ(capture.reports(),
            (std::vector<std::string>{"image.exe: adjusting invalid SectionAlignment",
                                      "image.exe: adjusting invalid FileAlignment",
                                      "image.exe: invalid NumberOfRvaAndSizes"}));
}

TEST(CoffImage, FileAlignmentThatIsNoPowerOfTwoIsRepaired) {
  report_capture capture;
  bytes data = image_bytes();
  // 0x300 at offset 36 is FileAlignment and is not a power of two. SectionAlignment stays valid,
  // so only the FileAlignment report appears.
  set32(data, optional_header(data) + 36, 0x300);
  memory_object obj(data, nullptr, "image.exe");
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(capture.reports(),
            (std::vector<std::string>{"image.exe: adjusting invalid FileAlignment"}));
}

TEST(CoffImage, BrokenHeadersAreRefused) {
  bytes data = image_bytes();
  bytes no_mz = data;
  // Without 'M' as the first byte, no vector recognizes the DOS header.
  no_mz[0] = 'X';
  memory_object a(no_mz);
  EXPECT_FALSE(a.recognize());
  bytes far_signature = data;
  // Offset 60 of the DOS header gives the file offset of the PE signature; pointing it far past
  // the end of the data must fail recognition.
  set32(far_signature, 60, 0x7fffff00);
  memory_object b(far_signature);
  EXPECT_FALSE(b.recognize());
  bytes bad_signature = data;
  // A wrong second byte of the PE signature also fails recognition.
  bad_signature[get32(data, 60) + 1] = 'X';
  memory_object c(bad_signature);
  EXPECT_FALSE(c.recognize());
  // After the last refusal the error is orx_err_unrecognised, meaning no vector accepted the
  // bytes.
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
}

TEST(CoffImage, TruncatedOptionalHeaderIsTruncated) {
  bytes data = image_bytes();
  // Keeps the signature, the 20-byte file header and only 100 bytes of the optional header, so
  // reading the optional header runs past the end of the data.
  data.resize(get32(data, 60) + 24 + 100);
  orx* abfd = orx_open_memory("image.exe", "pei-i386", data.data(), data.size());
  abfd->kind = orx_kind_object;
  EXPECT_EQ(pei_i386_vec.recognize[orx_kind_object](abfd), nullptr);
  // Short input gives orx_err_truncated, not the wrong-format error that a mismatching file gets.
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  (void)orx_close(abfd);
}
