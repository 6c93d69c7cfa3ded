// The byte I/O layer: every read, write and seek of a descriptor goes through here, translated
// to the outermost container and bounded to an archive member's data.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orx/cache.h"
#include "orx/internal.h"

namespace {

member_header_view* member_view(const orx* abfd) {
  return static_cast<member_header_view*>(abfd->member_header);
}

// A member counts as inside a plain archive only when its parent is not thin; thin archive members
// read from their own files, so their offsets are not rebased.
bool in_plain_archive(const orx* abfd) {
  return abfd->archive != nullptr && !abfd->archive->thin_archive;
}

// Starts a transfer in `direction` (1 read, 2 write) on the outermost descriptor. After a
// transfer the other way, the stream needs a seek to the current position first.
bool begin_transfer(orx* abfd, orx* outer, unsigned direction) {
  // Only a switch from read to write or the reverse forces the seek; value 3 stops
  // orx_set_position from skipping it as a no-op, and that call then resets last_io to 0 before
  // direction is recorded.
  if (outer->last_io == (direction == 1 ? 2u : 1u)) {
    outer->last_io = 3;
    if (orx_set_position(abfd, 0, SEEK_CUR) != 0) return false;
  }
  outer->last_io = direction;
  return true;
}

}  // namespace

// Climbs the chain of plain-archive parents, adding each level's origin, so the result is where
// this descriptor's offset zero sits in the outermost stream; for example, a member at origin 68
// inside an outermost archive at origin 0 yields 68.
orx* orx_outermost(orx* abfd, uint64_t* origin_sum) {
  uint64_t sum = 0;
  while (abfd->archive && !abfd->archive->thin_archive) {
    sum += abfd->origin;
    abfd = abfd->archive;
  }
  if (origin_sum) *origin_sum = sum + abfd->origin;
  return abfd;
}

// Reads at the outer stream's current position and advances that cached position by the bytes
// actually returned.
file_ptr orx_read_bytes(void* buffer, orx_size_type count, orx* abfd) {
  uint64_t start = 0;
  orx* outer = orx_outermost(abfd, &start);
  // Clips the read to the member's data: with start 60 and parsed_size 100, position 150 leaves 10
  // bytes, so a request for 50 returns at most 10, while position 160 fails as a bad operation.
  if (in_plain_archive(abfd) && abfd->member_header) {
    uint64_t limit = member_view(abfd)->parsed_size;
    uint64_t pos = outer->position;
    if (pos < start || pos - start >= limit) {
      orx_set_error(orx_err_bad_operation);
      return -1;
    }
    uint64_t left = limit - (pos - start);
    if (count > left) count = left;
  }
  if (!outer->io) {
    orx_set_error(orx_err_bad_operation);
    return -1;
  }
  // The count is passed to the stream as a signed file_ptr, so it is capped at INT64_MAX first.
  if (count > static_cast<orx_size_type>(INT64_MAX)) count = INT64_MAX;
  if (!begin_transfer(abfd, outer, 1)) return -1;
  file_ptr got = outer->io->read(outer, buffer, static_cast<file_ptr>(count));
  if (got != -1) outer->position += got;
  return got;
}

// Writes are not bounded by archive member size; any short write is reported as ENOSPC through
// orx_err_system, but the partial count is still returned and added to the position.
file_ptr orx_write_bytes(const void* buffer, orx_size_type count, orx* abfd) {
  orx* outer = orx_outermost(abfd, nullptr);
  if (!outer->io) {
    orx_set_error(orx_err_bad_operation);
    return -1;
  }
  if (!begin_transfer(abfd, outer, 2)) return -1;
  file_ptr put = outer->io->write(outer, buffer, static_cast<file_ptr>(count));
  if (put != -1) outer->position += put;
  if (put != static_cast<file_ptr>(count)) {
    errno = ENOSPC;
    orx_set_error(orx_err_system);
  }
  return put;
}

// Only SEEK_SET and SEEK_CUR are accepted; SEEK_SET offsets are relative to this descriptor and
// are rebased by the summed origins.
int orx_set_position(orx* abfd, file_ptr offset, int whence) {
  if (whence == SEEK_END) {
    ORX_ASSERT(whence != SEEK_END);
    return -1;
  }
  uint64_t origins = 0;
  orx* outer = orx_outermost(abfd, &origins);
  uint64_t target = whence == SEEK_SET ? origins + static_cast<uint64_t>(offset) : 0;
  // Seeks that would not move the cached position return early, unless a direction switch is
  // pending.
  if (outer->last_io != 3) {
    if (whence == SEEK_CUR && offset == 0) return 0;
    if (whence == SEEK_SET && target == outer->position) return 0;
  }
  if (!outer->io) {
    orx_set_error(orx_err_bad_operation);
    return -1;
  }
  outer->last_io = 0;
  file_ptr arg = whence == SEEK_SET ? static_cast<file_ptr>(target) : offset;
  if (outer->io->seek(outer, arg, whence) != 0) {
    // An EINVAL from the stream, as memory buffers raise for out-of-range targets, is reported as
    // truncation rather than a system error.
    orx_set_error(errno == EINVAL ? orx_err_truncated : orx_err_system);
    return -1;
  }
  // The cached position is updated here rather than by the stream's seek routine, which is why
  // mem_seek and cb_seek can leave it alone on success.
  if (whence == SEEK_SET)
    outer->position = target;
  else
    outer->position += static_cast<uint64_t>(offset);
  return 0;
}

// Refreshes the cached position from the stream and returns it relative to this descriptor: a tell
// of 500 with origins 68 gives 432.
file_ptr orx_get_position(orx* abfd) {
  uint64_t origins = 0;
  orx* outer = orx_outermost(abfd, &origins);
  if (!outer->io) return -1;
  file_ptr pos = outer->io->tell(outer);
  if (pos < 0) return -1;
  outer->position = static_cast<uint64_t>(pos);
  return pos - static_cast<file_ptr>(origins);
}

int orx_file_status(orx* abfd, struct stat* sb) {
  orx* outer = orx_outermost(abfd, nullptr);
  if (!outer->io || outer->io->stat(outer, sb) != 0) {
    orx_set_error(orx_err_system);
    return -1;
  }
  return 0;
}

// Uses the cached mtime when mtime_known is set, otherwise stats the outer stream and returns 0 on
// failure.
int64_t orx_modification_time(orx* abfd) {
  if (abfd->mtime_known) return abfd->mtime;
  struct stat sb;
  orx* outer = orx_outermost(abfd, nullptr);
  if (!outer->io || outer->io->stat(outer, &sb) != 0) {
    orx_set_error(orx_err_system);
    return 0;
  }
  abfd->mtime = sb.st_mtime;
  return abfd->mtime;
}

orx_size_type orx_file_length(orx* abfd) {
  bool writing = (abfd->direction & orx_dir_write) != 0;
  // In the size field, 0 means not yet known and 1 is stored for a real length of 0 or 1 or after
  // a failed stat; descriptors open for writing always stat afresh.
  if (!writing && abfd->size > 1) return abfd->size;
  if (!writing && abfd->size == 1) return 0;
  struct stat sb;
  orx* outer = orx_outermost(abfd, nullptr);
  if (!outer->io || outer->io->stat(outer, &sb) != 0) {
    orx_set_error(orx_err_system);
    abfd->size = 1;
    return 0;
  }
  orx_size_type size = sb.st_size > 0 ? static_cast<orx_size_type>(sb.st_size) : 0;
  // A stat reporting 0 or a negative size returns 0 but stores 1, so later read-only calls take
  // the early return instead of calling stat again.
  abfd->size = size > 1 ? size : 1;
  return size;
}

// For a plain archive member, the limit is the smaller of its parsed_size and the outer file's
// length.
orx_size_type orx_readable_limit(orx* abfd) {
  if (in_plain_archive(abfd) && abfd->member_header) {
    member_header_view* h = member_view(abfd);
    orx* outer = orx_outermost(abfd, nullptr);
    orx_size_type file_size = orx_file_length(outer);
    // When header bytes 58 and 59 are 'Z' and a newline, the file-length cap is multiplied by 8,
    // saturating at UINT64_MAX on overflow.
    if (h->raw[58] == 'Z' && h->raw[59] == '\n') {
      orx_size_type scaled;
      file_size = checked_mul(file_size, 8, &scaled) ? scaled : UINT64_MAX;
    }
    return h->parsed_size < file_size ? h->parsed_size : file_size;
  }
  return orx_file_length(abfd);
}

// A read that succeeds but returns fewer bytes than asked is treated as failure and leaves
// orx_err_truncated as the error.
bool _orx_read_exact(orx* abfd, void* buffer, orx_size_type count) {
  file_ptr got = orx_read_bytes(buffer, count, abfd);
  if (got < 0) return false;
  if (static_cast<orx_size_type>(got) != count) {
    if (orx_last_error() != orx_err_truncated) orx_set_error(orx_err_truncated);
    return false;
  }
  return true;
}

bool orx_read_at(orx* abfd, file_ptr offset, void* buffer, orx_size_type count) {
  return orx_set_position(abfd, offset, SEEK_SET) == 0 && _orx_read_exact(abfd, buffer, count);
}

// Returns an empty block if allocation fails or the seek or exact read fails, so callers need only
// test the result.
heap_block _orx_read_heap_block(orx* abfd, file_ptr offset, orx_size_type count) {
  heap_block block = _orx_heap_block(count);
  if (block && !orx_read_at(abfd, offset, block.get(), count)) block.reset();
  return block;
}

namespace {

// Streams held in memory or behind callbacks cannot be mapped.
void* no_map(orx*, void*, orx_size_type, int, int, file_ptr, void**, orx_size_type*) {
  return orx_map_failed;
}

// ---------------------------------------------------------------------------------------------
// Memory buffers.

memory_buffer* mem(orx* abfd) { return static_cast<memory_buffer*>(abfd->stream); }

// Capacity is kept in 128-byte steps: growing size 100 to 200 reallocates from 128 to 256 bytes,
// then zeroes bytes 200 to 255 and 100 to 199.
bool mem_grow(memory_buffer* b, orx_size_type new_size) {
  orx_size_type old_rounded = (b->size + 127) & ~static_cast<orx_size_type>(127);
  orx_size_type new_rounded = (new_size + 127) & ~static_cast<orx_size_type>(127);
  // Rounding a size near the top of the range wraps to a smaller value, so this rejects it before
  // any allocation.
  if (new_rounded < new_size) return false;
  if (new_rounded > old_rounded || !b->data) {
    auto* d = static_cast<orx_byte*>(std::realloc(b->data, new_rounded ? new_rounded : 128));
    if (!d) {
      std::free(b->data);
      b->data = nullptr;
      b->size = 0;
      return false;
    }
    b->data = d;
  }
  if (new_rounded > new_size) std::memset(b->data + new_size, 0, new_rounded - new_size);
  if (new_size > b->size) std::memset(b->data + b->size, 0, new_size - b->size);
  b->size = new_size;
  return true;
}

file_ptr mem_read(orx* abfd, void* buffer, file_ptr count) {
  memory_buffer* b = mem(abfd);
  uint64_t pos = abfd->position;
  uint64_t avail = pos < b->size ? b->size - pos : 0;
  uint64_t n = static_cast<uint64_t>(count);
  // Reads past the end are cut short and flagged: position 90 in a 100-byte buffer with count 20
  // copies 10 bytes.
  if (n > avail) {
    orx_set_error(orx_err_truncated);
    n = avail;
  }
  if (n) std::memcpy(buffer, b->data + pos, n);
  return static_cast<file_ptr>(n);
}

file_ptr mem_write(orx* abfd, const void* buffer, file_ptr count) {
  memory_buffer* b = mem(abfd);
  uint64_t end;
  // Returns 0 when position plus count overflows or growth fails, which orx_write_bytes then
  // reports as a short write.
  if (!checked_add(abfd->position, static_cast<uint64_t>(count), &end)) return 0;
  if (end > b->size && !mem_grow(b, end)) return 0;
  if (count) std::memcpy(b->data + abfd->position, buffer, static_cast<std::size_t>(count));
  return count;
}

file_ptr mem_tell(orx* abfd) { return static_cast<file_ptr>(abfd->position); }

int mem_seek(orx* abfd, file_ptr offset, int whence) {
  memory_buffer* b = mem(abfd);
  file_ptr target = whence == SEEK_CUR ? static_cast<file_ptr>(abfd->position) + offset : offset;
  if (target < 0) {
    abfd->position = 0;
    errno = EINVAL;
    return -1;
  }
  // A target inside the buffer needs no work here, since orx_set_position stores the new position
  // itself.
  if (static_cast<uint64_t>(target) <= b->size) return 0;
  // Seeking past the end fails for read-only buffers, leaving the position at the end; writable
  // buffers are zero-extended to the target instead.
  if (!(abfd->direction & orx_dir_write)) {
    abfd->position = b->size;
    errno = EINVAL;
    orx_set_error(orx_err_truncated);
    return -1;
  }
  if (!mem_grow(b, static_cast<uint64_t>(target))) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// Frees both the bytes and the buffer record and clears stream.
int mem_close(orx* abfd) {
  memory_buffer* b = mem(abfd);
  if (b) {
    std::free(b->data);
    std::free(b);
  }
  abfd->stream = nullptr;
  return 0;
}

int mem_flush(orx*) { return 0; }

// Only st_size is filled in; every other stat field reads as zero.
int mem_stat(orx* abfd, struct stat* sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(mem(abfd)->size);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Caller-supplied streams.

callback_stream* cbs(orx* abfd) { return static_cast<callback_stream*>(abfd->stream); }

// The callback stream keeps its own offset, passed explicitly to pread and advanced only on
// positive results.
file_ptr cb_read(orx* abfd, void* buffer, file_ptr count) {
  callback_stream* s = cbs(abfd);
  file_ptr got = s->pread(abfd, s->stream, buffer, count, static_cast<file_ptr>(s->position));
  if (got > 0) s->position += static_cast<uint64_t>(got);
  return got;
}
// Callback streams accept no writes; every write reports -1.
file_ptr cb_write(orx*, const void*, file_ptr) { return -1; }
file_ptr cb_tell(orx* abfd) { return static_cast<file_ptr>(cbs(abfd)->position); }
// SEEK_CUR adds the offset as unsigned, so negative offsets wrap back correctly in two's
// complement.
int cb_seek(orx* abfd, file_ptr offset, int whence) {
  if (whence == SEEK_SET)
    cbs(abfd)->position = static_cast<uint64_t>(offset);
  else if (whence == SEEK_CUR)
    cbs(abfd)->position += static_cast<uint64_t>(offset);
  else
    return -1;
  return 0;
}
// Calls the caller's close hook only when one was supplied, and returns its result.
int cb_close(orx* abfd) {
  callback_stream* s = cbs(abfd);
  int r = 0;
  if (s && s->close) r = s->close(abfd, s->stream);
  abfd->stream = nullptr;
  return r;
}
int cb_flush(orx*) { return 0; }
// Without a stat callback the zeroed struct is returned with success, so file length reads as 0.
int cb_stat(orx* abfd, struct stat* sb) {
  std::memset(sb, 0, sizeof *sb);
  callback_stream* s = cbs(abfd);
  return s->stat ? s->stat(abfd, s->stream, sb) : 0;
}

}  // namespace

// Slot order is read, write, tell, seek, close, flush, stat, map; neither stream kind supports
// mapping.
const orx_io_vector memory_io_vector = {mem_read,  mem_write, mem_tell, mem_seek,
                                        mem_close, mem_flush, mem_stat, no_map};
const orx_io_vector callback_io_vector = {cb_read,  cb_write, cb_tell, cb_seek,
                                          cb_close, cb_flush, cb_stat, no_map};
