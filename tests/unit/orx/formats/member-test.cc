// Text images as archive members: the readers stop at the member's end, not the archive's.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "orx/orx.h"
#include "tests/unit/orx/formats/text-image-support.h"

namespace {

using namespace text_image_test;

// One member: its 60-byte header, its bytes, and a newline pad to an even offset.
std::string archive_member(const std::string& name, const std::string& bytes) {
  char header[61];
  std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(), "0",
                "0", "0", "644", bytes.size());
  std::string out(header, 60);
  out += bytes;
  if (bytes.size() % 2) out += '\n';
  return out;
}

TEST(TextImageMember, RecordsRunToTheMembersEnd) {
  // Neither member has an end record, and each ends without a line end, so their scans run
  // into the end of the member; the ihex member is followed by the archive's pad byte.
  std::string srec = "S1050040112287";
  std::string ihex = ":020020000102DB";
  std::string archive =
      "!<arch>\n" + archive_member("a.srec", srec) + archive_member("b.hex", ihex);
  std::filesystem::path path = std::filesystem::temp_directory_path() / "text-image-members.a";
  {
    std::ofstream out(path, std::ios::binary);
    out << archive;
  }
  (void)orx_startup();
  orx_handle archive_handle(orx_open_read(path.c_str(), nullptr));
  orx* abfd = archive_handle.get();
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(orx_recognize(abfd, orx_kind_archive, nullptr)) << orx_error_text(orx_last_error());

  const struct {
    const orx_target_vector* vector;
    std::vector<uint8_t> contents;
  } expected[] = {{&srec_vec, {0x11, 0x22}}, {&ihex_vec, {0x01, 0x02}}};
  orx* member = nullptr;
  for (const auto& e : expected) {
    member = orx_next_archive_member(abfd, member);
    ASSERT_NE(member, nullptr) << abfd->target->target_name << ": "
                               << orx_error_text(orx_last_error());
    ASSERT_TRUE(orx_recognize(member, orx_kind_object, nullptr))
        << member->file_name << ": " << orx_error_text(orx_last_error());
    EXPECT_EQ(member->target, e.vector);
    EXPECT_EQ(contents_of(member, ".sec1"), e.contents);
  }
  EXPECT_TRUE(orx_close(archive_handle.release()));
  std::filesystem::remove(path);
}

}  // namespace
