// The build identifier of PE images, taken from the first CodeView record of the debug directory.
#include <string>
#include <vector>

#include "orx/coff/pe.h"
#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// File position of the PE signature, stored at offset 60 of the MZ header.
constexpr uint32_t pe_offset = 0x80;
constexpr uint32_t section_rva = 0x1000;
constexpr uint32_t section_position = 0x200;
constexpr uint32_t section_size = 0x200;
constexpr uint32_t image_base = 0x400000;

struct debug_entry_spec {
  uint32_t type;
  uint32_t data_size;
  uint32_t data_position;
};

// A one-section image (".rdata" at RVA 0x1000, file position 0x200, 0x200 bytes) whose section
// starts with the debug directory entries; `record` is placed at file position 0x280.
bytes image_with_debug(const std::vector<debug_entry_spec>& entries, const bytes& record,
                       uint32_t directory_size) {
  // The file ends at 0x400, the end of the only section. Position 0x300 therefore reads zeros, and
  // 0x7fff0000 lies beyond the file.
  bytes b(section_position + section_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  set32(b, 60, pe_offset);
  std::size_t p = pe_offset;
  set32(b, p, 0x4550);
  b[p + 4] = 0x4c;  // machine 0x14c
  b[p + 5] = 0x01;
  b[p + 6] = 1;     // one section
  b[p + 20] = 224;  // optional header size
  b[p + 22] = 0x02;
  b[p + 23] = 0x01;
  // The optional header starts after the 4-byte signature and the 20-byte file header.
  const std::size_t o = p + 24;
  b[o] = 0x0b;
  b[o + 1] = 0x01;
  set32(b, o + 16, 0x1000);  // entry point
  // The entry point is stored relative to this base, so the test expects 0x400000 + 0x1000.
  set32(b, o + 28, image_base);
  set32(b, o + 32, 0x1000);  // section alignment
  set32(b, o + 36, 0x200);   // file alignment
  set32(b, o + 92, 16);      // NumberOfRvaAndSizes
  // Data directory entries are 8 bytes each, address then size. Entry 6, the debug directory, is
  // set to the section start with directory_size bytes.
  set32(b, o + 96 + 8 * 6, section_rva);
  set32(b, o + 96 + 8 * 6 + 4, directory_size);
  // Section headers follow the 224-byte optional header whose size was stored above.
  const std::size_t s = o + 224;
  const char name[8] = {'.', 'r', 'd', 'a', 't', 'a', 0, 0};
  for (int i = 0; i < 8; ++i) b[s + i] = static_cast<uint8_t>(name[i]);
  set32(b, s + 8, section_size);
  set32(b, s + 12, section_rva);
  set32(b, s + 16, section_size);
  set32(b, s + 20, section_position);
  set32(b, s + 36, 0x40000040);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Debug directory entries are 28 bytes each, back to back from the section start. Each gets
    // its type at 12, data size at 16 and file position at 24; the rest stays zero.
    const std::size_t e = section_position + 28 * i;
    set32(b, e + 12, entries[i].type);
    set32(b, e + 16, entries[i].data_size);
    set32(b, e + 24, entries[i].data_position);
  }
  // The record is clipped at the end of the file instead of growing the buffer.
  for (std::size_t i = 0; i < record.size() && 0x280 + i < b.size(); ++i) b[0x280 + i] = record[i];
  return b;
}

bytes text_bytes(const std::string& text) {
  bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

// A record with a 16-byte signature of the bytes 0 to 15, age 3 and the name app.pdb: 4 + 16 + 4 +
// 8 = 32 bytes.
bytes rsds_record() {
  bytes r = {'R', 'S', 'D', 'S'};
  for (uint8_t i = 0; i < 16; ++i) r.push_back(i);
  put32(r, 3);  // age
  bytes name = text_bytes("app.pdb");
  r.insert(r.end(), name.begin(), name.end());
  return r;
}

// A record with the 4-byte signature 0xde 0xad 0xbe 0xef after four zero bytes, age 9 and the name
// old.pdb: 24 bytes.
bytes nb10_record() {
  bytes r = {'N', 'B', '1', '0', 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
  put32(r, 9);  // age
  bytes name = text_bytes("old.pdb");
  r.insert(r.end(), name.begin(), name.end());
  return r;
}

// The image, the build identifier expected from it, and the expected report, which is null when
// none is expected.
struct build_id_case {
  const char* label;
  bytes image;
  bytes expected;  // empty: no build identifier
  const char* report;
};

std::vector<build_id_case> build_id_cases() {
  const bytes rsds = rsds_record();
  const bytes nb10 = nb10_record();
  const uint32_t rsds_size = static_cast<uint32_t>(rsds.size());
  const uint32_t nb10_size = static_cast<uint32_t>(nb10.size());
  // The build identifier is the 16-byte signature with its first three fields byte-reversed: 0 1 2
  // 3 becomes 3 2 1 0, 4 5 becomes 5 4, 6 7 becomes 7 6, and bytes 8 to 15 stay as they are.
  const bytes guid = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  bytes unknown = rsds;
  // Only the first signature byte changes, so the record is of an unknown form but otherwise
  // whole.
  unknown[0] = 'X';
  // Directory sizes are 28 bytes per entry, 56 for two. With two CodeView entries only the first
  // is read; it points at 0x300, where the file holds zeros. Size 24 cuts off the 32-byte record,
  // and size 16 cuts off the 24-byte one. Size 0 means there is no directory. Size 0x201 runs one
  // byte past the 0x200-byte section, and it is the only case that reports.
  return {
      {"GuidForm", image_with_debug({{2, rsds_size, 0x280}}, rsds, 28), guid, nullptr},
      {"ShortForm",
       image_with_debug({{2, nb10_size, 0x280}}, nb10, 28),
       {0xde, 0xad, 0xbe, 0xef},
       nullptr},
      {"FirstCodeViewEntryAfterOthers",
       image_with_debug({{1, 8, 0x300}, {2, nb10_size, 0x280}}, nb10, 56),
       {0xde, 0xad, 0xbe, 0xef},
       nullptr},
      {"OnlyTheFirstCodeViewEntryCounts",
       image_with_debug({{2, rsds_size, 0x300}, {2, rsds_size, 0x280}}, rsds, 56),
       {},
       nullptr},
      {"GuidFormNeedsMoreThan24Bytes", image_with_debug({{2, 24, 0x280}}, rsds, 28), {}, nullptr},
      {"RecordOf16BytesIsTooShort", image_with_debug({{2, 16, 0x280}}, nb10, 28), {}, nullptr},
      {"UnknownForm", image_with_debug({{2, rsds_size, 0x280}}, unknown, 28), {}, nullptr},
      {"RecordBeyondTheFile",
       image_with_debug({{2, rsds_size, 0x7fff0000}}, rsds, 28),
       {},
       nullptr},
      {"NoDebugDirectory", image_with_debug({{2, rsds_size, 0x280}}, rsds, 0), {}, nullptr},
      {"DirectoryBeyondItsSection",
       image_with_debug({{2, rsds_size, 0x280}}, rsds, 0x201),
       {},
       "img.exe: error: debug data ends beyond end of debug directory"},
  };
}

class ImageBuildId : public testing::TestWithParam<build_id_case> {};

TEST_P(ImageBuildId, ComesFromTheFirstCodeViewRecord) {
  const build_id_case& c = GetParam();
  report_capture capture;
  // The name img.exe is what the expected report text begins with.
  memory_object obj(c.image, nullptr, "img.exe");
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pei-i386");
  // Every image stores entry point 0x1000 relative to base 0x400000.
  EXPECT_EQ(obj.abfd->entry_point, image_base + 0x1000u);
  if (c.expected.empty()) {
    EXPECT_EQ(obj.abfd->build_id, nullptr);
  } else {
    ASSERT_NE(obj.abfd->build_id, nullptr);
    bytes id(obj.abfd->build_id->data, obj.abfd->build_id->data + obj.abfd->build_id->size);
    EXPECT_EQ(id, c.expected);
  }
  if (c.report) {
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0], c.report);
  } else {
    EXPECT_TRUE(capture.reports().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageBuildId, testing::ValuesIn(build_id_cases()),
                         [](const testing::TestParamInfo<build_id_case>& info) {
                           return std::string(info.param.label);
                         });

TEST(ImageBuildId, CodeViewRecordGivesTheProgramDatabaseName) {
  report_capture capture;
  const bytes rsds = rsds_record();
  bytes image = image_with_debug({{2, static_cast<uint32_t>(rsds.size()), 0x280}}, rsds, 28);
  memory_object obj(image, nullptr, "img.exe");
  ASSERT_TRUE(obj.recognize());
  pe_codeview_info info;
  char* name = nullptr;
  // Reads the record directly from its file position and size, outside recognition.
  ASSERT_TRUE(pe_read_codeview(obj.abfd, 0x280, static_cast<uint32_t>(rsds.size()), &info, &name));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "app.pdb");
  EXPECT_EQ(info.age, 3u);
  EXPECT_EQ(info.signature_length, 16u);
  // The name is handed to the caller, which releases it with free.
  std::free(name);
}

TEST(ImageBuildId, LinkedProgramWithDebugRecord) {
  report_capture capture;
  // Built fixtures: one program linked with a debug record and one linked without.
  memory_object obj((std::string(SYMSCAN_BUILD_FIXTURES) + "/import/app-debug.exe").c_str());
  ASSERT_TRUE(obj.recognize());
  ASSERT_NE(obj.abfd->build_id, nullptr);
  // A 16-byte identifier, the length of the guid form.
  EXPECT_EQ(obj.abfd->build_id->size, 16u);
  memory_object plain((std::string(SYMSCAN_BUILD_FIXTURES) + "/import/app.exe").c_str());
  ASSERT_TRUE(plain.recognize());
  EXPECT_EQ(plain.abfd->build_id, nullptr);
  EXPECT_TRUE(capture.reports().empty());
}

}  // namespace
