// The file cache (room-making closes, transparent reopening, pinning) and the mapping helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "orx/cache.h"
#include "orx/internal.h"
#include "tests/lib/temp-file.h"

namespace {

using test_files::temp_file;

// Runs a test with a cache limit of `limit` open files, restoring the process's own after.
struct small_cache {
  explicit small_cache(int limit) { _orx_cache_set_max_open(limit); }
  ~small_cache() { _orx_cache_set_max_open(0); }
};

bool is_open(const orx* abfd) { return abfd->stream != nullptr; }

std::string read_at(orx* abfd, file_ptr offset, std::size_t n) {
  std::string out(n, '\0');
  if (!orx_read_at(abfd, offset, out.data(), n)) return "<failed>";
  return out;
}

std::vector<std::string> reports;
void keep_report(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  reports.emplace_back(text);
}

}  // namespace

TEST(FileCache, ClosesTheLeastRecentlyUsedAndReopensItWhereItWas) {
  small_cache limit(3);
  temp_file a("AAAAaaaa"), b("BBBBbbbb"), c("CCCCcccc"), d("DDDDdddd");
  orx* fa = orx_open_read(a.path.c_str(), "binary");
  orx* fb = orx_open_read(b.path.c_str(), "binary");
  orx* fc = orx_open_read(c.path.c_str(), "binary");
  ASSERT_TRUE(fa && fb && fc);
  EXPECT_EQ(read_at(fb, 2, 2), "BB");  // b is now at position 4
  EXPECT_EQ(read_at(fa, 0, 1), "A");   // a is the most recent, b next, c the least recent
  EXPECT_EQ(read_at(fc, 4, 2), "cc");  // c the most recent, b the least recent
  orx* fd = orx_open_read(d.path.c_str(), "binary");
  ASSERT_NE(fd, nullptr);
  EXPECT_FALSE(is_open(fb));
  EXPECT_TRUE(fb->flags & FILE_CLOSED_BY_CACHE);
  EXPECT_TRUE(is_open(fa) && is_open(fc) && is_open(fd));
  // The closed file continues from where it was, and reopening it closes the next oldest (a).
  char next[4];
  ASSERT_EQ(orx_read_bytes(next, 4, fb), 4);
  EXPECT_EQ(std::string(next, 4), "bbbb");
  EXPECT_FALSE(fb->flags & FILE_CLOSED_BY_CACHE);
  EXPECT_FALSE(is_open(fa));
  EXPECT_EQ(orx_file_length(fa), 8u);
  for (orx* f : {fa, fb, fc, fd}) EXPECT_TRUE(orx_close(f));
}

TEST(FileCache, NeverClosesPinnedOrCallerSuppliedStreams) {
  small_cache limit(2);
  temp_file a("alpha"), b("bravo"), c("charlie"), d("delta");
  FILE* given = std::fopen(b.path.c_str(), "r");
  ASSERT_NE(given, nullptr);
  orx* fa = orx_open_read(a.path.c_str(), "binary");
  orx* fb = orx_open_stream(b.path.c_str(), "binary", given);
  ASSERT_TRUE(fa && fb);
  bool previous = true;
  ASSERT_TRUE(orx_cache_pin(fa, true, &previous));
  EXPECT_FALSE(previous);
  // a is pinned and b cannot be reopened: nothing may be closed to make room for c.
  orx* fc = orx_open_read(c.path.c_str(), "binary");
  ASSERT_NE(fc, nullptr);
  EXPECT_TRUE(is_open(fa) && is_open(fb) && is_open(fc));
  EXPECT_EQ(read_at(fa, 0, 5), "alpha");
  // Unpinned, a is the most recent again; room for d is made by closing c.
  ASSERT_TRUE(orx_cache_pin(fa, false, &previous));
  EXPECT_TRUE(previous);
  orx* fd = orx_open_read(d.path.c_str(), "binary");
  ASSERT_NE(fd, nullptr);
  EXPECT_FALSE(is_open(fc));
  EXPECT_TRUE(is_open(fa) && is_open(fb) && is_open(fd));
  EXPECT_EQ(read_at(fb, 1, 4), "ravo");
  EXPECT_EQ(read_at(fc, 0, 7), "charlie");
  for (orx* f : {fa, fb, fc, fd}) EXPECT_TRUE(orx_close(f));
}

TEST(FileCache, AFileThatCannotBeReopenedFailsTheReadWithAReport) {
  small_cache limit(1);
  auto* a = new temp_file("first");
  temp_file b("second");
  orx* fa = orx_open_read(a->path.c_str(), "binary");
  ASSERT_NE(fa, nullptr);
  std::string name = fa->file_name;
  orx* fb = orx_open_read(b.path.c_str(), "binary");  // closes a to make room
  ASSERT_NE(fb, nullptr);
  EXPECT_FALSE(is_open(fa));
  delete a;  // the file is gone before a's next use
  reports.clear();
  orx_report_hook previous = orx_set_report_hook(keep_report);
  char byte;
  EXPECT_EQ(orx_read_bytes(&byte, 1, fa), -1);
  orx_set_report_hook(previous);
  EXPECT_EQ(orx_last_error(), orx_err_system);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("reopening"), std::string::npos) << reports[0];
  EXPECT_TRUE(orx_close(fa));
  EXPECT_TRUE(orx_close(fb));
}

TEST(FileCache, TheLimitIsAnEighthOfTheFileLimitButAtLeastTen) {
  EXPECT_GE(orx_cache_max_open(), 10);
}

TEST(Mapping, PointsAtTheRequestedByteOfWholePages) {
  ASSERT_GT(orx_page_size, 0u);
  EXPECT_EQ(orx_map_threshold, 4 * orx_page_size);
  std::string bytes(3 * orx_page_size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  temp_file f(bytes);
  orx* abfd = orx_open_read(f.path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  file_ptr offset = static_cast<file_ptr>(orx_page_size + 123);
  void* base = nullptr;
  orx_size_type length = 0;
  void* p = orx_map_bytes(abfd, nullptr, 100, PROT_READ, MAP_PRIVATE, offset, &base, &length);
  ASSERT_NE(p, orx_map_failed);
  EXPECT_EQ(static_cast<char*>(p), static_cast<char*>(base) + 123);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % orx_page_size, 0u);
  EXPECT_EQ(length, orx_page_size);  // 100 bytes from offset 123 fit in one page
  EXPECT_EQ(std::string(static_cast<char*>(p), 100), bytes.substr(offset, 100));
  _orx_munmap_temporary(base, length);
  // A range crossing a page boundary covers both pages.
  p = orx_map_bytes(abfd, nullptr, orx_page_size, PROT_READ, MAP_PRIVATE, offset, &base, &length);
  EXPECT_EQ(length, 2 * orx_page_size);
  EXPECT_EQ(std::string(static_cast<char*>(p), orx_page_size), bytes.substr(offset, orx_page_size));
  _orx_munmap_temporary(base, length);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(Mapping, LargeRangesAreMappedSmallOnesReadAndBothCheckedAgainstTheFile) {
  std::string bytes(6 * orx_page_size, 'x');
  bytes[5 * orx_page_size] = 'y';
  temp_file f(bytes);
  orx* abfd = orx_open_read(f.path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);

  // Small: a heap copy, released by its zero length.
  ASSERT_EQ(orx_set_position(abfd, 16, SEEK_SET), 0);
  void* data = nullptr;
  void* base = nullptr;
  orx_size_type size = 100;
  ASSERT_TRUE(_orx_mmap_read_temporary(&data, &size, &base, abfd, false));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(base, data);
  _orx_munmap_temporary(base, size);

  // Large: a mapping of whole pages.
  ASSERT_EQ(orx_set_position(abfd, 10, SEEK_SET), 0);
  data = nullptr;
  size = 5 * orx_page_size;
  ASSERT_TRUE(_orx_mmap_read_temporary(&data, &size, &base, abfd, false));
  EXPECT_EQ(size, 6 * orx_page_size);
  EXPECT_EQ(static_cast<char*>(data)[5 * orx_page_size - 10], 'y');
  _orx_munmap_temporary(base, size);

  // Persistent: lives until the descriptor is closed; past the end is "file truncated".
  ASSERT_EQ(orx_set_position(abfd, static_cast<file_ptr>(orx_page_size), SEEK_SET), 0);
  auto* kept = static_cast<char*>(orx_map_persistent(abfd, 5 * orx_page_size));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept[4 * orx_page_size], 'y');
  ASSERT_EQ(orx_set_position(abfd, static_cast<file_ptr>(orx_page_size + 1), SEEK_SET), 0);
  EXPECT_EQ(orx_map_persistent(abfd, 5 * orx_page_size), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  data = nullptr;
  size = 5 * orx_page_size;
  EXPECT_FALSE(_orx_mmap_read_temporary(&data, &size, &base, abfd, false));
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(Mapping, MemoryDescriptorsFallBackToReading) {
  std::string bytes(5 * orx_page_size, 'm');
  orx* abfd = orx_open_memory("mem", "binary", bytes.data(), bytes.size());
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(orx_set_position(abfd, 0, SEEK_SET), 0);
  auto* kept = static_cast<char*>(orx_map_persistent(abfd, bytes.size()));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(kept, bytes.size()), bytes);
  EXPECT_TRUE(orx_close(abfd));
}
