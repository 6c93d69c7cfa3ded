// Path helpers: relocating a configured directory relative to the program, and exclusive
// owner-only temporary files.
#include "support/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct relocation {
  const char* program;
  const char* prefix;
  const char* expected;  // null: no result
};

class RelativePrefix : public ::testing::TestWithParam<relocation> {};

}  // namespace

TEST_P(RelativePrefix, FollowsTheProgramsDirectory) {
  const relocation& row = GetParam();
  char* result = make_relative_prefix(row.program, "/usr/local/bin", row.prefix);
  if (row.expected) {
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, row.expected);
  } else {
    EXPECT_EQ(result, nullptr) << result;
  }
  std::free(result);
}

// The programs named here do not exist, so their paths are taken as they stand.
INSTANTIATE_TEST_SUITE_P(
    Paths, RelativePrefix,
    ::testing::Values(
        relocation{"/opt/tc/bin/symscan", "/usr/local/lib/orx-plugins",
                   "/opt/tc/bin/../lib/orx-plugins"},
        relocation{"/opt/tc/bin/symscan", "/usr/local/bin/../lib/orx-plugins",
                   "/opt/tc/bin/../bin/../lib/orx-plugins"},
        relocation{"/opt/symscan", "/usr/local/lib/orx-plugins", "/opt/../lib/orx-plugins"},
        // The binary directory's last component has no trailing '/', so a program inside it is
        // still relocated.
        relocation{"/usr/local/bin/symscan", "/usr/local/lib/orx-plugins",
                   "/usr/local/bin/../lib/orx-plugins"},
        relocation{"/opt/tc/bin/symscan", "usr/lib/orx-plugins", nullptr},
        relocation{"symscan-not-on-any-path", "/usr/local/lib/orx-plugins", nullptr}));

TEST(TemporaryFile, IsNewOwnerOnlyAndCarriesTheSuffix) {
  char* first = nullptr;
  char* second = nullptr;
  int a = make_temporary_file(".obj-only.o", &first);
  int b = make_temporary_file(".obj-only.o", &second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_STRNE(first, second);
  std::size_t n = std::strlen(first);
  ASSERT_GT(n, 11u);
  EXPECT_STREQ(first + n - 11, ".obj-only.o");
  struct stat sb;
  ASSERT_EQ(fstat(a, &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(sb.st_size, 0);
  close(a);
  close(b);
  unlink(first);
  unlink(second);
  std::free(first);
  std::free(second);
}
