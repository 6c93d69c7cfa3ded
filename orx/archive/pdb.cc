// The program-database container vector: a multi-stream file presented as an archive of its
// streams. The stream directory is read and checked once per archive; every stream is then
// copied from its blocks into an in-memory descriptor of its own.
#include "orx/archive/pdb.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/archive/archive.h"
#include "orx/internal.h"

namespace {

// The stream directory as far as the file holds it (pool memory of the archive, kept in its
// `archive_data`).
struct pdb_directory {
  uint32_t block_size;
  uint64_t block_map_position;  // block-map address × block size
  uint64_t file_size;
  uint32_t stream_count;       // as the directory states it
  uint32_t known_count;        // streams whose size word, and every earlier one, could be read
                               // and whose sizes together fit in the file
  uint32_t* sizes;             // known_count sizes, 0xffffffff already turned into 0
  uint64_t* first_block_word;  // directory word of each stream's first block number
};
static_assert(std::is_trivially_destructible_v<pdb_directory>);

uint64_t blocks_for(uint64_t size, uint32_t block_size) {
  return size / block_size + (size % block_size != 0);
}

// Reads `count` bytes at `position`, which must lie inside the file's `file_size` bytes; anything
// outside, or a short read, is "malformed archive". A failed seek keeps the seek's error.
bool read_inside(orx* archive, uint64_t file_size, uint64_t position, void* buffer,
                 uint64_t count) {
  if (position > file_size || count > file_size - position) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  if (orx_set_position(archive, static_cast<file_ptr>(position), SEEK_SET) != 0) return false;
  file_ptr got = orx_read_bytes(buffer, count, archive);
  if (got < 0 || static_cast<uint64_t>(got) != count) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  return true;
}

bool read_u32_inside(orx* archive, uint64_t file_size, uint64_t position, uint32_t* out) {
  orx_byte bytes[4];
  if (!read_inside(archive, file_size, position, bytes, sizeof bytes)) return false;
  *out = archive->target->header.get_u32(bytes);
  return true;
}

// Reads directory words, one directory block at a time. Word w lies at byte 4w of the
// directory; the directory's k-th block is the one whose number is the k-th word of the block
// map.
class directory_reader {
 public:
  directory_reader(orx* archive, const pdb_directory& dir) : archive_(archive), dir_(dir) {}
  directory_reader(const directory_reader&) = delete;
  directory_reader& operator=(const directory_reader&) = delete;
  ~directory_reader() { std::free(block_); }

  bool word(uint64_t index, uint32_t* out) {
    uint64_t offset;
    if (!checked_mul(index, 4, &offset)) return malformed();
    uint64_t k = offset / dir_.block_size;
    uint32_t within = static_cast<uint32_t>(offset % dir_.block_size);
    if (k != block_index_ && !load_block(k)) return false;
    if (within > valid_ || 4 > valid_ - within) return malformed();
    *out = archive_->target->header.get_u32(block_ + within);
    return true;
  }

 private:
  bool malformed() {
    orx_set_error(orx_err_bad_archive);
    return false;
  }

  bool load_block(uint64_t k) {
    block_index_ = UINT64_MAX;
    valid_ = 0;
    if (!block_) {
      block_ = static_cast<orx_byte*>(orx_heap_alloc(dir_.block_size));
      if (!block_) return false;
    }
    uint64_t entry;
    if (!checked_mul(k, 4, &entry) || !checked_add(entry, dir_.block_map_position, &entry))
      return malformed();
    uint32_t number;
    if (!read_u32_inside(archive_, dir_.file_size, entry, &number)) return false;
    uint64_t start = static_cast<uint64_t>(number) * dir_.block_size;
    if (start >= dir_.file_size) return malformed();
    // The file's last block may be cut short; words beyond its end are unreadable.
    uint64_t left = dir_.file_size - start;
    uint32_t n = left < dir_.block_size ? static_cast<uint32_t>(left) : dir_.block_size;
    if (!read_inside(archive_, dir_.file_size, start, block_, n)) return false;
    block_index_ = k;
    valid_ = n;
    return true;
  }

  orx* archive_;
  const pdb_directory& dir_;
  orx_byte* block_ = nullptr;
  uint64_t block_index_ = UINT64_MAX;
  uint32_t valid_ = 0;
};

// Reads the header and the stream sizes. Sizes are read until the first word the file cannot
// supply or the first size that no longer fits in the file beside the earlier ones; at most one
// size per four bytes of the file is ever allocated for, whatever count the directory states.
pdb_directory* load_directory(orx* archive) {
  uint64_t file_size = orx_readable_limit(archive);
  pdb_directory probe{};
  probe.file_size = file_size;
  if (!read_u32_inside(archive, file_size, pdb_block_size_offset, &probe.block_size))
    return nullptr;
  uint32_t bs = probe.block_size;
  if (bs < pdb_min_block_size || bs > pdb_max_block_size || (bs & (bs - 1)) != 0) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  uint32_t map_address;
  if (!read_u32_inside(archive, file_size, pdb_block_map_offset, &map_address)) return nullptr;
  probe.block_map_position = static_cast<uint64_t>(map_address) * bs;

  directory_reader reader(archive, probe);
  if (!reader.word(0, &probe.stream_count)) return nullptr;

  uint64_t room = file_size / 4;
  uint32_t capacity = probe.stream_count < room ? probe.stream_count : static_cast<uint32_t>(room);
  auto* dir = pool_new<pdb_directory>(archive);
  if (!dir) return nullptr;
  *dir = probe;
  dir->sizes = pool_new_array<uint32_t>(archive, capacity);
  dir->first_block_word = pool_new_array<uint64_t>(archive, capacity);
  if (!dir->sizes || !dir->first_block_word) {
    orx_pool_release(archive, dir);
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  // Block numbers follow the size words, stream after stream.
  uint64_t next_block_word = uint64_t{1} + dir->stream_count;
  // Streams are made of distinct blocks of the file, so together they never hold more than the
  // file does. A directory whose sizes add up to more is damaged from the stream that overflows
  // on; without this bound every stream could copy the whole file again through a directory
  // that names the same blocks over and over.
  uint64_t total = 0;
  uint32_t known = 0;
  for (; known < capacity; ++known) {
    uint32_t size;
    if (!reader.word(uint64_t{1} + known, &size)) break;
    if (size == pdb_nil_stream_size) size = 0;
    if (size > file_size - total) break;
    total += size;
    dir->sizes[known] = size;
    dir->first_block_word[known] = next_block_word;
    next_block_word += blocks_for(size, bs);
  }
  // An unreadable size only matters to the streams from there on.
  dir->known_count = known;
  return dir;
}

const pdb_directory* directory_of(orx* archive) {
  archive_data* d = archive_data_or_fail(archive);
  if (!d) return nullptr;
  if (!d->format_private) d->format_private = load_directory(archive);
  return static_cast<const pdb_directory*>(d->format_private);
}

// Copies the blocks of stream `index` into a heap block of its size.
orx_byte* read_stream(orx* archive, const pdb_directory& dir, uint32_t index) {
  uint32_t size = dir.sizes[index];
  auto* bytes = static_cast<orx_byte*>(orx_heap_alloc(size));
  if (!bytes) return nullptr;
  directory_reader reader(archive, dir);
  uint64_t word = dir.first_block_word[index];
  for (uint32_t done = 0; done < size; ++word) {
    uint32_t number;
    if (!reader.word(word, &number)) {
      std::free(bytes);
      return nullptr;
    }
    uint32_t n = size - done < dir.block_size ? size - done : dir.block_size;
    if (!read_inside(archive, dir.file_size, static_cast<uint64_t>(number) * dir.block_size,
                     bytes + done, n)) {
      std::free(bytes);
      return nullptr;
    }
    done += n;
  }
  return bytes;
}

// The member for stream `index`: a read-only in-memory descriptor with the archive's vector,
// recognised afresh like any other member.
orx* make_stream_member(orx* archive, long index, orx_byte* bytes, uint32_t size) {
  orx* member = _orx_new_descriptor();
  auto* buffer = static_cast<memory_buffer*>(std::calloc(1, sizeof(memory_buffer)));
  auto* header = static_cast<parsed_member_header*>(std::calloc(1, sizeof(parsed_member_header)));
  if (!member || !buffer || !header) {
    if (member) _orx_free_descriptor(member);
    std::free(buffer);
    std::free(header);
    std::free(bytes);
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  buffer->data = bytes;
  buffer->size = size;
  member->stream = buffer;
  member->io = &memory_io_vector;
  member->flags |=
      FILE_IN_MEMORY | (archive->flags & (FILE_COMPRESS | FILE_DECOMPRESS | FILE_COMPRESS_GABI));
  member->direction = orx_dir_read;
  member->target = archive->target;
  member->default_target_used = 1;
  member->linker_input = archive->linker_input;
  header->view.parsed_size = size;
  header->cache_key = index;
  member->member_header = header;

  char name[24];
  int length = std::snprintf(name, sizeof name, "%04lx", static_cast<unsigned long>(index));
  member->file_name = orx_pool_strdup(member, name, static_cast<std::size_t>(length));
  if (!member->file_name) {
    (void)orx_close_without_writing(member);
    return nullptr;
  }
  return member;
}

}  // namespace

recognizer_cleanup pdb_recognize(orx* abfd) {
  char magic[pdb_magic_size];
  if (orx_read_bytes(magic, sizeof magic, abfd) != static_cast<file_ptr>(sizeof magic) ||
      std::memcmp(magic, pdb_magic, pdb_magic_size) != 0) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  auto* d = pool_new<archive_data>(abfd);
  if (!d) return nullptr;
  abfd->format_data = d;
  abfd->has_archive_map = 0;
  return orx_no_cleanup;
}

orx* pdb_open_stream(orx* archive, long index) {
  if (index < 0) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  const pdb_directory* dir = directory_of(archive);
  if (!dir) return nullptr;
  if (static_cast<unsigned long>(index) >= dir->stream_count) {
    orx_set_error(orx_err_end_of_archive);
    return nullptr;
  }
  uint32_t i = static_cast<uint32_t>(index);
  // A stream is made of distinct blocks of the file, so it is never larger than the file.
  if (i >= dir->known_count || dir->sizes[i] > dir->file_size) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  orx_byte* bytes = read_stream(archive, *dir, i);
  if (!bytes) return nullptr;
  return make_stream_member(archive, index, bytes, dir->sizes[i]);
}

orx* pdb_next_stream(orx* archive, orx* previous) {
  if (!previous) return pdb_open_stream(archive, 0);
  const parsed_member_header* h = parsed_header_of(previous);
  if (!h || h->cache_key < 0) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  if (h->cache_key >= LONG_MAX) {
    orx_set_error(orx_err_end_of_archive);
    return nullptr;
  }
  return pdb_open_stream(archive, static_cast<long>(h->cache_key + 1));
}

int pdb_stat_stream(orx* member, struct stat* status) {
  const parsed_member_header* h = begin_member_status(member, status);
  if (!h) return -1;
  status->st_mode = 0644;
  status->st_size = static_cast<off_t>(member_data_size(h));
  return 0;
}

namespace {
long pdb_no_symbols(orx*, bool, void**, unsigned*) {
  orx_set_error(orx_err_no_symbols);
  return -1;
}
asymbol* pdb_no_symbol(orx*, bool, const void*, asymbol*) {
  orx_set_error(orx_err_no_symbols);
  return nullptr;
}
}  // namespace

constinit const orx_target_vector pdb_vec = {
    .target_name = "pdb",
    .byte_order = orx_endian_little,
    .header_byte_order = orx_endian_little,
    .data = orx_little_endian_slots,
    .header = orx_little_endian_slots,
    .recognize = {orx_wrong_format, orx_wrong_format, pdb_recognize, orx_wrong_format},
    .read_archive_map = orx_invalid_bool,
    .read_long_name_table = orx_invalid_bool,
    .next_archive_member = pdb_next_stream,
    .member_at_index = pdb_open_stream,
    .stat_member = pdb_stat_stream,
    .read_compact_symbols = pdb_no_symbols,
    .compact_to_symbol = pdb_no_symbol,
};
