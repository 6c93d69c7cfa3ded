// The program-database container: recognition, the stream directory (spread over blocks), stream
// members and their bytes, the end of the stream list, and damaged headers and directories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orx/archive/archive.h"
#include "orx/archive/pdb.h"
#include "orx/internal.h"

namespace {

using bytes_t = std::vector<orx_byte>;

void put32(bytes_t& b, std::size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<orx_byte>(v >> (8 * i));
}

// A multi-stream file laid out as: block 0 the header, block 1 the (unused) free-block map,
// block 2 the block map, then the directory blocks, then the streams' blocks. Stream blocks are
// handed out from the end of the file backwards, so that the reader cannot find them by
// position alone. `directory` can be edited before `bytes()` writes the file.
struct pdb_builder {
  uint32_t block_size;
  std::vector<uint32_t> size_words;  // as written; 0xffffffff marks an empty stream
  std::vector<bytes_t> contents;     // each stream's bytes
  std::vector<uint32_t> directory;   // word 0 count, sizes, block numbers
  std::vector<uint32_t> directory_blocks;
  uint32_t block_count = 0;
  uint32_t block_map_address = 2;

  pdb_builder(uint32_t bs, std::vector<uint32_t> sizes) : block_size(bs), size_words(sizes) {
    std::size_t stream_blocks = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      uint32_t size = sizes[i] == pdb_nil_stream_size ? 0 : sizes[i];
      bytes_t c(size);
      // Every block of every stream holds its own pattern.
      for (uint32_t k = 0; k < size; ++k) c[k] = static_cast<orx_byte>(i * 37 + (k / bs) * 11 + k);
      contents.push_back(c);
      stream_blocks += (size + bs - 1) / bs;
    }
    std::size_t words = 1 + sizes.size() + stream_blocks;
    uint32_t dir_blocks = static_cast<uint32_t>((words * 4 + bs - 1) / bs);
    block_count = 3 + dir_blocks + static_cast<uint32_t>(stream_blocks);
    for (uint32_t k = 0; k < dir_blocks; ++k) directory_blocks.push_back(3 + k);
    directory.push_back(static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes) directory.push_back(s);
    uint32_t next = block_count;
    for (const bytes_t& c : contents)
      for (std::size_t k = 0; k < c.size(); k += bs) directory.push_back(--next);
  }

  bytes_t bytes() const {
    bytes_t b(static_cast<std::size_t>(block_count) * block_size);
    std::memcpy(b.data(), pdb_magic, pdb_magic_size);
    put32(b, 32, block_size);
    put32(b, 36, 1);
    put32(b, 40, block_count);
    put32(b, 44, static_cast<uint32_t>(directory.size() * 4));
    put32(b, 52, block_map_address);
    for (std::size_t k = 0; k < directory_blocks.size(); ++k)
      put32(b, std::size_t{2} * block_size + 4 * k, directory_blocks[k]);
    for (std::size_t w = 0; w < directory.size(); ++w) {
      std::size_t d = 4 * w;
      std::size_t at = std::size_t{directory_blocks[d / block_size]} * block_size + d % block_size;
      if (at + 4 <= b.size()) put32(b, at, directory[w]);
    }
    std::size_t word = 1 + size_words.size();
    for (const bytes_t& c : contents)
      for (std::size_t k = 0; k < c.size(); k += block_size, ++word) {
        uint32_t block = directory[word];
        std::size_t n = std::min<std::size_t>(block_size, c.size() - k);
        if (std::size_t{block} * block_size + n <= b.size())
          std::memcpy(b.data() + std::size_t{block} * block_size, c.data() + k, n);
      }
    return b;
  }
};

// Opens `b` in memory and recognises it as a "pdb" archive; null when that fails.
orx* open_pdb(const bytes_t& b, const char* target = "pdb") {
  orx* abfd = orx_open_memory("test.pdb", target, b.data(), b.size());
  if (!abfd) return nullptr;
  if (!orx_recognize(abfd, orx_kind_archive, nullptr)) {
    (void)orx_close(abfd);
    return nullptr;
  }
  return abfd;
}

// The whole contents of a member.
bytes_t member_bytes(orx* member) {
  bytes_t out(orx_file_length(member));
  if (orx_set_position(member, 0, SEEK_SET) != 0) return {};
  if (orx_read_bytes(out.data(), out.size(), member) != static_cast<file_ptr>(out.size()))
    return {};
  return out;
}

// Walks the streams as the lister does; the names, sizes and the error that ended the walk.
struct walk_result {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  orx_error_type end;
};

walk_result walk(orx* archive) {
  walk_result r;
  orx* last = nullptr;
  while (orx* m = orx_next_archive_member(archive, last)) {
    if (last) {
      EXPECT_TRUE(orx_close(last));
    }
    last = m;
    r.names.push_back(m->file_name);
    r.sizes.push_back(orx_file_length(m));
  }
  r.end = orx_last_error();
  if (last) {
    EXPECT_TRUE(orx_close(last));
  }
  return r;
}

TEST(PdbRecognition, MagicAloneIsAnArchiveWhoseFirstStreamIsMalformed) {
  bytes_t b(pdb_magic, pdb_magic + pdb_magic_size);
  orx* ar = open_pdb(b);
  ASSERT_NE(ar, nullptr) << orx_error_text(orx_last_error());
  EXPECT_EQ(ar->kind, static_cast<unsigned>(orx_kind_archive));
  EXPECT_EQ(ar->target, &pdb_vec);
  EXPECT_EQ(orx_next_archive_member(ar, nullptr), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_bad_archive);
  EXPECT_TRUE(orx_close(ar));
}

TEST(PdbRecognition, FoundBySearchAndNeverAnObject) {
  pdb_builder p(1024, {100});
  bytes_t b = p.bytes();
  orx* ar = open_pdb(b, "default");
  ASSERT_NE(ar, nullptr) << orx_error_text(orx_last_error());
  EXPECT_EQ(ar->target, &pdb_vec);
  EXPECT_TRUE(orx_close(ar));

  orx* obj = orx_open_memory("test.pdb", "pdb", b.data(), b.size());
  ASSERT_NE(obj, nullptr);
  EXPECT_FALSE(orx_recognize(obj, orx_kind_object, nullptr));
  EXPECT_TRUE(orx_close(obj));
}

TEST(PdbRecognition, OtherBytesAreTheWrongFormat) {
  bytes_t b(pdb_magic, pdb_magic + pdb_magic_size);
  b[25] = '\0';  // the line feed of the magic
  orx* abfd = orx_open_memory("test.pdb", "pdb", b.data(), b.size());
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(pdb_recognize(abfd), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  orx* shorter = orx_open_memory("short.pdb", "pdb", pdb_magic, 31);
  ASSERT_NE(shorter, nullptr);
  EXPECT_EQ(pdb_recognize(shorter), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_wrong_format);
  EXPECT_TRUE(orx_close(shorter));
  EXPECT_TRUE(orx_close(abfd));
}

// Block size 1024, sizes 100, empty, 3000: directory words are [3, 100, ~0, 3000, s0, s2a, s2b,
// s2c], so stream 2's blocks are words 5, 6 and 7 and its last block gives 952 bytes.
TEST(PdbStreams, BlocksOfALaterStreamFollowTheEarlierOnes) {
  pdb_builder p(1024, {100, pdb_nil_stream_size, 3000});
  ASSERT_EQ(p.directory.size(), 8u);
  bytes_t b = p.bytes();
  orx* ar = open_pdb(b);
  ASSERT_NE(ar, nullptr);

  orx* s2 = orx_member_at_index(ar, 2);
  ASSERT_NE(s2, nullptr) << orx_error_text(orx_last_error());
  EXPECT_STREQ(s2->file_name, "0002");
  EXPECT_EQ(member_bytes(s2), p.contents[2]);
  bytes_t tail(p.contents[2].end() - 952, p.contents[2].end());
  bytes_t last_block(b.begin() + std::size_t{p.directory[7]} * 1024,
                     b.begin() + std::size_t{p.directory[7]} * 1024 + 952);
  EXPECT_EQ(tail, last_block);
  struct stat st;
  ASSERT_EQ(pdb_stat_stream(s2, &st), 0);
  EXPECT_EQ(st.st_size, 3000);
  EXPECT_EQ(st.st_mode, 0644u);
  EXPECT_EQ(st.st_mtime, 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);

  orx* s1 = orx_member_at_index(ar, 1);
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(orx_file_length(s1), 0u);
  orx* s0 = orx_member_at_index(ar, 0);
  ASSERT_NE(s0, nullptr);
  EXPECT_EQ(member_bytes(s0), p.contents[0]);

  // Index equal to the count of streams ends the list.
  EXPECT_EQ(orx_member_at_index(ar, 3), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_end_of_archive);

  // The streams are ordinary descriptors of their own: closing the archive first is safe.
  EXPECT_TRUE(orx_close(ar));
  EXPECT_EQ(member_bytes(s0), p.contents[0]);
  EXPECT_TRUE(orx_close(s0));
  EXPECT_TRUE(orx_close(s1));
  EXPECT_TRUE(orx_close(s2));
}

TEST(PdbStreams, WalkNamesEveryStreamInHexadecimal) {
  std::vector<uint32_t> sizes(0x1f, 1);
  sizes[0x1e] = 5;
  pdb_builder p(512, sizes);
  orx* ar = open_pdb(p.bytes());
  ASSERT_NE(ar, nullptr);
  walk_result w = walk(ar);
  ASSERT_EQ(w.names.size(), 0x1fu);
  EXPECT_EQ(w.names[0], "0000");
  EXPECT_EQ(w.names[0x1e], "001e");
  EXPECT_EQ(w.sizes[0x1e], 5u);
  EXPECT_EQ(w.end, orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

// 200 one-byte streams at block size 512: 401 directory words over four directory blocks.
TEST(PdbStreams, DirectorySpreadOverSeveralBlocks) {
  pdb_builder p(512, std::vector<uint32_t>(200, 1));
  ASSERT_EQ(p.directory_blocks.size(), 4u);
  orx* ar = open_pdb(p.bytes());
  ASSERT_NE(ar, nullptr);
  for (long i : {0L, 127L, 128L, 199L}) {
    orx* m = orx_member_at_index(ar, i);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(member_bytes(m), p.contents[i]) << i;
    EXPECT_EQ(parsed_header_of(m)->cache_key, i);
    EXPECT_TRUE(orx_close(m));
  }
  EXPECT_TRUE(orx_close(ar));
}

TEST(PdbStreams, StreamBytesAreNotAnObject) {
  pdb_builder p(1024, {100});
  orx* ar = open_pdb(p.bytes());
  ASSERT_NE(ar, nullptr);
  orx* m = orx_next_archive_member(ar, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(orx_recognize(m, orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  EXPECT_TRUE(orx_close(m));
  EXPECT_TRUE(orx_close(ar));
}

// The directory is read once per archive: a later stream costs the reads of its own blocks, not
// of every earlier stream's size.
struct counted_file {
  const bytes_t* bytes;
  int reads = 0;
};

file_ptr counted_pread(orx*, void* stream, void* buffer, file_ptr count, file_ptr offset) {
  auto* f = static_cast<counted_file*>(stream);
  ++f->reads;
  if (offset < 0 || static_cast<uint64_t>(offset) >= f->bytes->size()) return 0;
  std::size_t n = std::min<std::size_t>(count, f->bytes->size() - offset);
  std::memcpy(buffer, f->bytes->data() + offset, n);
  return static_cast<file_ptr>(n);
}

int counted_stat(orx*, void* stream, struct stat* sb) {
  sb->st_size = static_cast<off_t>(static_cast<counted_file*>(stream)->bytes->size());
  return 0;
}

TEST(PdbStreams, LaterStreamsDoNotRereadTheDirectory) {
  pdb_builder p(512, std::vector<uint32_t>(1000, 1));
  bytes_t b = p.bytes();
  counted_file f{&b};
  orx* ar = orx_open_with_callbacks(
      "counted.pdb", "pdb", [](orx*, void* arg) { return arg; }, &f, counted_pread, nullptr,
      counted_stat);
  ASSERT_NE(ar, nullptr);
  ASSERT_TRUE(orx_recognize(ar, orx_kind_archive, nullptr));
  orx* first = orx_member_at_index(ar, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(orx_close(first));
  for (long i : {999L, 998L, 500L}) {
    int before = f.reads;
    orx* m = orx_member_at_index(ar, i);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(member_bytes(m), p.contents[i]) << i;
    // One block-map word, one directory block, one data block.
    EXPECT_LE(f.reads - before, 3) << i;
    EXPECT_TRUE(orx_close(m));
  }
  EXPECT_TRUE(orx_close(ar));
}

// A stream count far beyond what the file holds allocates no more than the file's size, and the
// streams it names past the readable sizes are malformed.
TEST(PdbStreams, HugeStreamCountIsBoundedByTheFile) {
  pdb_builder p(1024, {100, pdb_nil_stream_size, 3000});
  bytes_t b = p.bytes();
  put32(b, std::size_t{p.directory_blocks[0]} * 1024, 0xfffffff0u);
  orx* ar = open_pdb(b);
  ASSERT_NE(ar, nullptr);
  EXPECT_EQ(orx_member_at_index(ar, 0x10000000L), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_bad_archive);
  EXPECT_LT(ar->pool_bytes, 4 * b.size());
  EXPECT_EQ(orx_member_at_index(ar, 0xfffffff0L), nullptr);
  EXPECT_EQ(orx_last_error(), orx_err_end_of_archive);
  EXPECT_TRUE(orx_close(ar));
}

// Damage to the header or directory, and the first stream index whose opening fails.
struct damage_case {
  const char* what;
  void (*apply)(pdb_builder&, bytes_t&);
  long failing_index;  // streams before it open
  orx_error_type error;
};

class PdbDamage : public testing::TestWithParam<damage_case> {};

TEST_P(PdbDamage, StreamsFromTheDamageOnAreMalformed) {
  const damage_case& c = GetParam();
  pdb_builder p(1024, {100, pdb_nil_stream_size, 3000});
  bytes_t b = p.bytes();
  c.apply(p, b);
  orx* ar = open_pdb(b);
  ASSERT_NE(ar, nullptr) << c.what;
  for (long i = 0; i < c.failing_index; ++i) {
    orx* m = orx_member_at_index(ar, i);
    ASSERT_NE(m, nullptr) << c.what << " stream " << i;
    EXPECT_TRUE(orx_close(m));
  }
  EXPECT_EQ(orx_member_at_index(ar, c.failing_index), nullptr) << c.what;
  EXPECT_EQ(orx_last_error(), c.error) << c.what;
  // A second attempt gives the same answer.
  EXPECT_EQ(orx_member_at_index(ar, c.failing_index), nullptr) << c.what;
  EXPECT_EQ(orx_last_error(), c.error) << c.what;
  EXPECT_TRUE(orx_close(ar));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdbDamage,
    testing::Values(
        damage_case{"block size 256", [](pdb_builder&, bytes_t& b) { put32(b, 32, 256); }, 0,
                    orx_err_bad_archive},
        damage_case{"block size 8192", [](pdb_builder&, bytes_t& b) { put32(b, 32, 8192); }, 0,
                    orx_err_bad_archive},
        damage_case{"block size not a power of two",
                    [](pdb_builder&, bytes_t& b) { put32(b, 32, 1536); }, 0, orx_err_bad_archive},
        damage_case{"header cut before the block-map address",
                    [](pdb_builder&, bytes_t& b) { b.resize(50); }, 0, orx_err_bad_archive},
        damage_case{"block map beyond the file",
                    [](pdb_builder&, bytes_t& b) { put32(b, 52, 0xffffffffu); }, 0,
                    orx_err_bad_archive},
        damage_case{"directory block beyond the file",
                    [](pdb_builder&, bytes_t& b) { put32(b, 2 * 1024, 0xfffffff0u); }, 0,
                    orx_err_bad_archive},
        damage_case{"stream 0's block beyond the file",
                    [](pdb_builder& p, bytes_t& b) {
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024 + 16, 0x00400000u);
                    },
                    0, orx_err_bad_archive},
        damage_case{"stream 2's last block beyond the file",
                    [](pdb_builder& p, bytes_t& b) {
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024 + 28, 0xffffffffu);
                    },
                    2, orx_err_bad_archive},
        damage_case{"stream 2's last block cut by the end of the file",
                    [](pdb_builder& p, bytes_t& b) {
                      // Stream 2's last block becomes the file's last, cut to 900 bytes.
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024 + 28, p.block_count - 1);
                      b.resize(std::size_t{p.block_count - 1} * 1024 + 900);
                    },
                    2, orx_err_bad_archive},
        damage_case{"stream larger than the file",
                    [](pdb_builder& p, bytes_t& b) {
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024 + 12, 0x7fffffffu);
                    },
                    2, orx_err_bad_archive},
        damage_case{"stream sizes that together exceed the file",
                    [](pdb_builder& p, bytes_t& b) {
                      // Stream 0 claims the whole file (its extra block numbers read as block
                      // 0), so stream 2's 3000 bytes no longer fit beside it.
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024 + 4,
                            static_cast<uint32_t>(b.size()));
                    },
                    2, orx_err_bad_archive},
        damage_case{"a huge stream count whose sizes the file cannot hold",
                    [](pdb_builder& p, bytes_t& b) {
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024, 0xfffffff0u);
                    },
                    // Stream 0's block number would be directory word 0xfffffff1, far beyond
                    // what the block map and the file hold.
                    0, orx_err_bad_archive},
        damage_case{"no streams",
                    [](pdb_builder& p, bytes_t& b) {
                      put32(b, std::size_t{p.directory_blocks[0]} * 1024, 0);
                    },
                    0, orx_err_end_of_archive}));

// A file written by llvm-pdbutil: seven streams of 0, 89, 56, 115, 56, 0 and 25 bytes in
// 4096-byte blocks; stream 1 starts with the version (VC70, 20000404), signature 1234 and age 1.
TEST(PdbFixture, WrittenFileListsItsStreams) {
  std::string path = std::string(SYMSCAN_BUILD_FIXTURES) + "/pdb/small.pdb";
  orx* ar = orx_open_read(path.c_str(), "default");
  ASSERT_NE(ar, nullptr) << path;
  ASSERT_TRUE(orx_recognize(ar, orx_kind_archive, nullptr)) << orx_error_text(orx_last_error());
  EXPECT_EQ(ar->target, &pdb_vec);
  walk_result w = walk(ar);
  EXPECT_EQ(w.names,
            (std::vector<std::string>{"0000", "0001", "0002", "0003", "0004", "0005", "0006"}));
  EXPECT_EQ(w.sizes, (std::vector<uint64_t>{0, 89, 56, 115, 56, 0, 25}));
  EXPECT_EQ(w.end, orx_err_end_of_archive);

  orx* info = orx_member_at_index(ar, 1);
  ASSERT_NE(info, nullptr);
  bytes_t b = member_bytes(info);
  ASSERT_EQ(b.size(), 89u);
  byte_cursor c(b.data(), b.size(), orx_little_endian_slots);
  EXPECT_EQ(c.u32(), 20000404u);
  EXPECT_EQ(c.u32(), 1234u);
  EXPECT_EQ(c.u32(), 1u);
  EXPECT_FALSE(orx_recognize(info, orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  EXPECT_TRUE(orx_close(info));
  EXPECT_TRUE(orx_close(ar));
}

}  // namespace
