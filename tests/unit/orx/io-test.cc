// The I/O layer: member bounds, memory buffers and position handling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "orx/archive/archive.h"
#include "orx/internal.h"
#include "tests/lib/temp-file.h"

namespace {

using test_files::temp_file;

// Makes `member` a member of `archive` whose data is `size` bytes at `origin`.
orx* make_member(orx* archive, uint64_t origin, uint64_t size, const char* terminator = "`\n") {
  // Builds a member by hand: a zeroed header, the two-byte terminator at offsets 58 and 59 of the
  // raw header, the parsed data size and the origin in the archive.
  orx* m = orx_new_member_descriptor(archive);
  EXPECT_NE(m, nullptr);
  auto* h = static_cast<parsed_member_header*>(std::calloc(1, sizeof(parsed_member_header)));
  // The standard terminator is backquote and newline; "Z\n" marks the member as compressed, and
  // the readable limit is computed differently for it.
  std::memcpy(h->view.raw + 58, terminator, 2);
  h->view.parsed_size = size;
  m->member_header = h;
  m->origin = origin;
  return m;
}

}  // namespace

TEST(OrxIo, MemberReadsAreClippedToTheMember) {
  temp_file f("0123456789abcdefghijklmnopqrstuvwxyz");
  orx* ar = orx_open_read(f.path.c_str(), "binary");
  ASSERT_NE(ar, nullptr);
  // The archive's bytes 10 to 29 form the member, so member offset 15 is 'a' + 15 = 'p'.
  orx* m = make_member(ar, 10, 20);  // bytes "abcdefghijklmnopqrst"
  char buf[16] = {};
  ASSERT_EQ(orx_set_position(m, 15, SEEK_SET), 0);
  // Ten bytes are asked for, but only five remain before the member's end at 20, so the read
  // returns "pqrst".
  EXPECT_EQ(orx_read_bytes(buf, 10, m), 5);
  EXPECT_EQ(std::string(buf, 5), "pqrst");
  // At the member's end the read is refused.
  ASSERT_EQ(orx_set_position(m, 20, SEEK_SET), 0);
  // A read at the member's end fails with a bad-operation error and leaves the position at 20.
  EXPECT_EQ(orx_read_bytes(buf, 1, m), -1);
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  EXPECT_EQ(orx_get_position(m), 20);
  EXPECT_TRUE(orx_close(m));
  EXPECT_TRUE(orx_close(ar));
}

TEST(OrxIo, CompressedMemberMayClaimEightTimesTheArchive) {
  temp_file f(std::string(100, 'x'));
  orx* ar = orx_open_read(f.path.c_str(), "binary");
  ASSERT_NE(ar, nullptr);
  // Both members claim 5000 bytes in an archive of 100; the plain one is limited to the archive's
  // 100 bytes, the compressed one to eight times that, 800.
  orx* plain = make_member(ar, 0, 5000);
  orx* compressed = make_member(ar, 0, 5000, "Z\n");
  EXPECT_EQ(orx_readable_limit(plain), 100u);
  EXPECT_EQ(orx_readable_limit(compressed), 800u);
  EXPECT_TRUE(orx_close(plain));
  EXPECT_TRUE(orx_close(compressed));
  EXPECT_TRUE(orx_close(ar));
}

TEST(OrxIo, MemoryBufferShortReadLeavesFileTruncated) {
  const char bytes[] = "hello";
  orx* abfd = orx_open_memory("mem", "binary", bytes, 5);
  ASSERT_NE(abfd, nullptr);
  char buf[8];
  ASSERT_EQ(orx_set_position(abfd, 3, SEEK_SET), 0);
  // The error is cleared first so that the truncated error checked next can only come from this
  // read.
  orx_set_error(orx_err_none);
  // From position 3 in a five-byte buffer only two bytes remain, so asking for eight returns 2 and
  // sets the truncated error.
  EXPECT_EQ(orx_read_bytes(buf, 8, abfd), 2);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  // Seeking past the end of a read-only buffer fails the same way.
  EXPECT_NE(orx_set_position(abfd, 9, SEEK_SET), 0);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxIo, FileLengthOfEmptyFileIsCached) {
  temp_file f("");
  orx* abfd = orx_open_read(f.path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // The test pins size at 1 after an empty file's length is taken, and the second call must still
  // return 0.
  EXPECT_EQ(orx_file_length(abfd), 0u);
  EXPECT_EQ(abfd->size, 1u);
  EXPECT_EQ(orx_file_length(abfd), 0u);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxIo, PoolReadRefusesMoreThanTheFileHoldsOrTheAllocation) {
  const char bytes[] = "0123456789";
  orx* abfd = orx_open_memory("mem", "binary", bytes, 10);
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(orx_set_position(abfd, 0, SEEK_SET), 0);
  // The buffer holds ten bytes, so both requests that name 11 are refused as truncated; the 4 and
  // 8 request is refused too, while 12 and 10 returns a copy of all ten bytes.
  EXPECT_EQ(orx_pool_read(abfd, 11, 11), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  EXPECT_EQ(orx_pool_read(abfd, 4, 8), nullptr);
  void* p = orx_pool_read(abfd, 12, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, bytes, 10), 0);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxIo, SeekToCurrentPositionCallsNoHostSeek) {
  const char bytes[] = "abc";
  orx* abfd = orx_open_memory("mem", "binary", bytes, 3);
  ASSERT_NE(abfd, nullptr);
  // Break the stream: any host call would now fail.
  const orx_io_vector* io = abfd->io;
  // With the I/O vector removed, any call down to the host stream would fail, so seeking from 0 to
  // 0, absolute or relative, must succeed without one. The vector is put back before closing.
  abfd->io = nullptr;
  EXPECT_EQ(orx_set_position(abfd, 0, SEEK_SET), 0);
  EXPECT_EQ(orx_set_position(abfd, 0, SEEK_CUR), 0);
  abfd->io = io;
  EXPECT_TRUE(orx_close(abfd));
}
