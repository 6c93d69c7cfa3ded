// The file cache: a ring of the descriptors whose host files are open, most recently used at
// the head. When the number of open host files reaches the limit, the least recently used
// reopenable one is closed; its next use reopens it by name. The host-file I/O vector reaches
// every stream through the cache.
#include "orx/cache.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orx/internal.h"

// Both values are set by init_pagesize before main runs. With 4096-byte pages the map threshold is
// 16384.
orx_size_type orx_page_size = 0;
orx_size_type orx_map_threshold = 0;

namespace {

// The ring is circular and doubly linked. Its head is the most recently used descriptor and
// head->cache_prev the least recently used. open_count rises in link_open and falls in close_one,
// and max_open stays 0 until it is first needed.
orx* ring_head = nullptr;
int open_count = 0;
int max_open = 0;

// Host reads are issued in chunks of at most this many bytes.
constexpr uint64_t read_chunk = 0x800000;
// Small reads of a file read by position fill a window of this size.
constexpr uint64_t window_capacity = uint64_t{64} * 1024;

// A non-positive page size is treated as an internal failure. cache_map masks offsets with
// orx_page_size - 1.
__attribute__((constructor)) void init_pagesize() {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) ORX_FAIL_INTERNAL();
  orx_page_size = static_cast<orx_size_type>(page);
  orx_map_threshold = 4 * orx_page_size;
}

// Holds the library lock for one cache operation.
class cache_lock {
 public:
  // If the lock cannot be taken, ok() is false and the destructor drops nothing. Every caller then
  // returns its failure value without touching the ring.
  cache_lock() : ok_(orx_take_lock()) {}
  ~cache_lock() {
    if (ok_) (void)orx_drop_lock();
  }
  cache_lock(const cache_lock&) = delete;
  cache_lock& operator=(const cache_lock&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

host_file* host(const orx* abfd) { return static_cast<host_file*>(abfd->stream); }

// The limit is one eighth of the open-file limit, with a floor of 10. A soft limit of 1024 gives
// 128, and a limit of 40 gives 10. If the soft limit is unlimited or unreadable, sysconf supplies
// the limit, and a result of -1 also ends at 10.
int compute_max_open() {
  long limit = -1;
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    limit =
        rl.rlim_cur > static_cast<rlim_t>(INT32_MAX) ? INT32_MAX : static_cast<long>(rl.rlim_cur);
  else
    limit = sysconf(_SC_OPEN_MAX);
  long quotient = limit / 8;
  return quotient < 10 ? 10 : static_cast<int>(quotient > INT32_MAX ? INT32_MAX : quotient);
}

// Removing the only member empties the ring, and removing the head moves the head to the next
// entry. Both links are cleared afterwards, so a null cache_next means the descriptor is not in
// the ring.
void ring_unlink(orx* abfd) {
  if (abfd->cache_next == abfd) {
    ring_head = nullptr;
  } else {
    abfd->cache_prev->cache_next = abfd->cache_next;
    abfd->cache_next->cache_prev = abfd->cache_prev;
    if (ring_head == abfd) ring_head = abfd->cache_next;
  }
  abfd->cache_next = abfd->cache_prev = nullptr;
}

// The new entry goes between the old tail and the old head, so the least recently used entry is
// unchanged.
void ring_push_head(orx* abfd) {
  if (!ring_head) {
    abfd->cache_next = abfd->cache_prev = abfd;
  } else {
    abfd->cache_next = ring_head;
    abfd->cache_prev = ring_head->cache_prev;
    ring_head->cache_prev->cache_next = abfd;
    ring_head->cache_prev = abfd;
  }
  ring_head = abfd;
}

void free_host(host_file* h) {
  std::free(h->window);
  delete h;
}

// Closes the host file of a cached descriptor and takes it out of the ring.
bool close_one(orx* abfd, bool save_position) {
  host_file* h = host(abfd);
  bool ok = true;
  if (h) {
    if (save_position && !h->by_position) {
      off_t at = ftello(h->file);
      if (at >= 0) abfd->position = static_cast<uint64_t>(at);
    }
    if (std::fclose(h->file) != 0) {
      orx_set_error(orx_err_system);
      ok = false;
    }
    free_host(h);
  }
  if (abfd->cache_next) ring_unlink(abfd);
  abfd->stream = nullptr;
  ORX_ASSERT(open_count > 0);
  if (open_count > 0) --open_count;
  abfd->flags |= FILE_CLOSED_BY_CACHE;
  return ok;
}

// Closes the least recently used reopenable host file, if any.
bool close_for_room() {
  // The walk starts at the tail and moves toward the head, so it picks the least recently used
  // reopenable entry. If there is none, nothing is closed and the result is still true.
  if (!ring_head) return true;
  orx* victim = nullptr;
  orx* e = ring_head;
  do {
    e = e->cache_prev;
    if (e->reopenable) {
      victim = e;
      break;
    }
  } while (e != ring_head);
  if (!victim) return true;
  return close_one(victim, true);
}

// Each call closes at most one file, so it is called once before each new open.
bool make_room() {
  if (max_open == 0) max_open = compute_max_open();
  if (open_count >= max_open) return close_for_room();
  return true;
}

// Links a descriptor with an open host file in at the head of the ring.
void link_open(orx* abfd) {
  // Switching the descriptor to file_io_vector sends its later reads, writes and seeks through
  // this cache.
  if (!abfd->stream) ORX_FAIL_INTERNAL();
  abfd->io = &file_io_vector;
  ring_push_head(abfd);
  abfd->flags &= ~FILE_CLOSED_BY_CACHE;
  ++open_count;
}

bool insert(orx* abfd) {
  // This is for descriptors whose host file was opened elsewhere. Room is made first, so the count
  // can stay within max_open.
  if (!abfd->stream) ORX_FAIL_INTERNAL();
  if (!make_room()) return false;
  link_open(abfd);
  return true;
}

// Opens a file for reading, refusing anything but a regular file once it is open (a FIFO put in
// a file's place would otherwise block).
FILE* open_for_reading(const char* name) {
  // Opening with O_NONBLOCK lets a FIFO open without waiting. Once the file is known to be
  // regular, the flag is cleared so reads block normally. errno is kept across close so callers
  // see the real cause.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat sb;
  int saved = 0;
  if (fstat(fd, &sb) != 0)
    saved = errno;
  else if (!S_ISREG(sb.st_mode))
    saved = EINVAL;
  if (saved != 0) {
    close(fd);
    errno = saved;
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "r");
  if (!f) {
    saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

FILE* open_for_writing(orx* abfd) {
  FILE* f = nullptr;
  // A reopen uses "r+" so that data already written survives, and falls back to "w+" if that
  // fails. On the first open, an existing non-empty regular file is unlinked before "w+" creates a
  // new one. The "e" mode letter asks for close-on-exec.
  if (abfd->was_opened) {
    f = std::fopen(abfd->file_name, "r+e");
    if (!f) f = std::fopen(abfd->file_name, "w+e");
    return f;
  }
  struct stat sb;
  if (stat(abfd->file_name, &sb) == 0 && sb.st_size != 0 && S_ISREG(sb.st_mode))
    (void)unlink(abfd->file_name);
  f = std::fopen(abfd->file_name, "w+e");
  if (f) abfd->was_opened = 1;
  return f;
}

host_file* open_by_name(orx* abfd) {
  // The descriptor is marked reopenable before the open, which makes it a candidate for
  // close_for_room from now on.
  abfd->reopenable = 1;
  if (!make_room()) return nullptr;
  bool reading = abfd->direction == orx_dir_read;
  // Files in the read direction are read by position with pread, while others go through their
  // stdio stream.
  FILE* f = reading ? open_for_reading(abfd->file_name) : open_for_writing(abfd);
  if (!f) {
    orx_set_error(orx_err_system);
    return nullptr;
  }
  auto* h = new (std::nothrow) host_file;
  if (!h) {
    std::fclose(f);
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  h->file = f;
  h->fd = fileno(f);
  h->by_position = reading;
  abfd->stream = h;
  // Room was made before the file was opened.
  link_open(abfd);
  return h;
}

host_file* lookup(orx* abfd, unsigned mode) {
  // In-memory descriptors and members of non-thin archives never reach the cache. Pinned
  // descriptors are returned as they are, without moving in the ring.
  if ((abfd->flags & FILE_IN_MEMORY) || (abfd->archive && !abfd->archive->thin_archive))
    ORX_FAIL_INTERNAL();
  if (abfd->uncloseable) {
    if (!abfd->stream) ORX_FAIL_INTERNAL();
    return host(abfd);
  }
  if (abfd->stream) {
    // A hit moves the descriptor to the head, which keeps the ring in order of last use.
    if (abfd != ring_head && abfd->cache_next) {
      ring_unlink(abfd);
      ring_push_head(abfd);
    }
    return host(abfd);
  }
  if (mode & CACHE_NO_OPEN) return nullptr;
  // On reopen, a stdio stream is sought back to the saved position unless CACHE_NO_SEEK is set. A
  // seek failure counts only when the mode is exactly CACHE_NORMAL, so CACHE_NO_SEEK_ERROR keeps
  // the handle.
  host_file* h = open_by_name(abfd);
  if (h && !(mode & CACHE_NO_SEEK) && !h->by_position &&
      fseeko(h->file, static_cast<off_t>(abfd->position), SEEK_SET) != 0 && mode == CACHE_NORMAL) {
    orx_set_error(orx_err_system);
    h = nullptr;
  }
  if (!h) {
    orx_report("reopening %pB: %s", abfd, orx_error_text(orx_last_error()));
    return nullptr;
  }
  return h;
}

// ---------------------------------------------------------------------------------------------
// Reading by position.

file_ptr pread_some(int fd, void* buffer, uint64_t count, uint64_t at) {
  for (;;) {
    ssize_t got = pread(fd, buffer, static_cast<std::size_t>(count), static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Each pass takes one of three paths. Bytes already in the window are copied, requests of at least
// window_capacity bytes are read straight into `out` in read_chunk pieces, and anything smaller
// refills the window at `at` and loops to copy from it. For example, reading 10 bytes at 100 fills
// the window from 100, and a later read of 20 bytes at 105 is served from memory. abfd->position
// is not advanced here.
file_ptr read_by_position(orx* abfd, host_file* h, orx_byte* out, uint64_t count) {
  uint64_t done = 0;
  bool failed = false;
  while (done < count) {
    uint64_t at = abfd->position + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) break;
    if (h->window && at >= h->window_start && at - h->window_start < h->window_size) {
      uint64_t offset = at - h->window_start;
      uint64_t n = h->window_size - offset;
      if (n > count - done) n = count - done;
      std::memcpy(out + done, h->window + offset, static_cast<std::size_t>(n));
      done += n;
      continue;
    }
    uint64_t want = count - done;
    if (want >= window_capacity) {
      file_ptr got = pread_some(h->fd, out + done, want < read_chunk ? want : read_chunk, at);
      if (got <= 0) {
        failed = got < 0;
        break;
      }
      done += static_cast<uint64_t>(got);
      continue;
    }
    if (!h->window) {
      h->window = static_cast<orx_byte*>(std::malloc(window_capacity));
      if (!h->window) {
        orx_set_error(orx_err_out_of_memory);
        return -1;
      }
    }
    // The window is emptied before the refill, so a failed pread leaves no stale bytes behind.
    h->window_size = 0;
    file_ptr got = pread_some(h->fd, h->window, window_capacity, at);
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    h->window_start = at;
    h->window_size = static_cast<uint64_t>(got);
  }
  if (done < count) orx_set_error(failed ? orx_err_system : orx_err_truncated);
  return static_cast<file_ptr>(done);
}

// The stdio stream advances its own position. A short fread ends the loop, and ferror tells a read
// error apart from end of file.
file_ptr read_by_stream(host_file* h, orx_byte* out, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    uint64_t want = count - done < read_chunk ? count - done : read_chunk;
    std::size_t got = std::fread(out + done, 1, static_cast<std::size_t>(want), h->file);
    done += got;
    if (got < want) break;
  }
  if (done < count) orx_set_error(std::ferror(h->file) ? orx_err_system : orx_err_truncated);
  return static_cast<file_ptr>(done);
}

// ---------------------------------------------------------------------------------------------
// The host-file I/O vector.

file_ptr cache_read(orx* abfd, void* buffer, file_ptr count) {
  cache_lock lock;
  if (!lock.ok()) return -1;
  host_file* h = lookup(abfd, CACHE_NORMAL);
  if (!h) return -1;
  auto* out = static_cast<orx_byte*>(buffer);
  // The result is the number of bytes read, which may be short, or -1 when the lock or the reopen
  // fails.
  return h->by_position ? read_by_position(abfd, h, out, static_cast<uint64_t>(count))
                        : read_by_stream(h, out, static_cast<uint64_t>(count));
}

file_ptr cache_write(orx* abfd, const void* buffer, file_ptr count) {
  cache_lock lock;
  if (!lock.ok()) return -1;
  host_file* h = lookup(abfd, CACHE_NORMAL);
  if (!h) return 0;
  // Files opened in the read direction accept no writes.
  if (h->by_position) {
    orx_set_error(orx_err_bad_operation);
    return -1;
  }
  std::size_t put = std::fwrite(buffer, 1, static_cast<std::size_t>(count), h->file);
  if (put < static_cast<std::size_t>(count) && std::ferror(h->file)) {
    orx_set_error(orx_err_system);
    return -1;
  }
  return static_cast<file_ptr>(put);
}

// A closed file is not reopened. Its saved position is reported instead, as is the descriptor's
// position for files read by position.
file_ptr cache_tell(orx* abfd) {
  cache_lock lock;
  if (!lock.ok()) return -1;
  host_file* h = lookup(abfd, CACHE_NO_OPEN);
  if (!h || h->by_position) return static_cast<file_ptr>(abfd->position);
  return ftello(h->file);
}

int cache_seek(orx* abfd, file_ptr offset, int whence) {
  cache_lock lock;
  if (!lock.ok()) return -1;
  // SEEK_CUR is relative, so a reopened stream must first be restored to its saved position.
  // Absolute seeks skip that restore because fseeko sets the position anyway.
  host_file* h = lookup(abfd, whence == SEEK_CUR ? CACHE_NORMAL : CACHE_NO_SEEK);
  if (!h) return -1;
  if (!h->by_position) return fseeko(h->file, offset, whence);
  // A file read by position only moves the descriptor's own position, which the caller keeps.
  int64_t target = offset;
  // The target is only checked here. With position 10, SEEK_CUR with offset -20 gives -10 and
  // fails with EINVAL, and SEEK_END is always refused.
  if (whence == SEEK_CUR &&
      __builtin_add_overflow(static_cast<int64_t>(abfd->position), offset, &target))
    target = -1;
  if (whence == SEEK_END || target < 0) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// The position is not saved, so a later reopen starts from the descriptor's stored position.
int cache_close(orx* abfd) { return orx_cache_release(abfd) ? 0 : -1; }

// A closed file, or one read by position, has nothing buffered, so this reports success.
int cache_flush(orx* abfd) {
  cache_lock lock;
  if (!lock.ok()) return -1;
  host_file* h = lookup(abfd, CACHE_NO_OPEN);
  if (!h || h->by_position) return 0;
  if (std::fflush(h->file) != 0) {
    orx_set_error(orx_err_system);
    return -1;
  }
  return 0;
}

int cache_stat(orx* abfd, struct stat* sb) {
  cache_lock lock;
  if (!lock.ok()) return -1;
  host_file* h = lookup(abfd, CACHE_NO_SEEK_ERROR);
  if (!h) return -1;
  if (fstat(h->fd, sb) != 0) {
    orx_set_error(orx_err_system);
    return -1;
  }
  return 0;
}

void* cache_map(orx* abfd, void* addr, orx_size_type length, int prot, int flags, file_ptr offset,
                void** map_addr, orx_size_type* map_length) {
  if (abfd->flags & FILE_IN_MEMORY) ORX_FAIL_INTERNAL();
  cache_lock lock;
  if (!lock.ok()) return nullptr;
  host_file* h = lookup(abfd, CACHE_NO_SEEK_ERROR);
  if (!h) return nullptr;
  // The offset is aligned down to a page. With 4096-byte pages, offset 5000 and length 100,
  // page_offset is 904, start is 4096 and span is 4096. map_addr and map_length receive the whole
  // mapping, while the returned pointer lands on the requested byte.
  uint64_t page_offset = static_cast<uint64_t>(offset) & (orx_page_size - 1);
  uint64_t start = static_cast<uint64_t>(offset) - page_offset;
  uint64_t span;
  if (offset < 0 || !checked_add(length, page_offset, &span) ||
      !checked_add(span, orx_page_size - 1, &span)) {
    orx_set_error(orx_err_bad_value);
    return orx_map_failed;
  }
  span &= ~(orx_page_size - 1);
  void* base =
      mmap(addr, static_cast<std::size_t>(span), prot, flags, h->fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    orx_set_error(orx_err_system);
    return orx_map_failed;
  }
  *map_addr = base;
  *map_length = span;
  return static_cast<orx_byte*>(base) + page_offset;
}

}  // namespace

// The slot order is read, write, tell, seek, close, flush, stat, map.
const orx_io_vector file_io_vector = {cache_read,  cache_write, cache_tell, cache_seek,
                                      cache_close, cache_flush, cache_stat, cache_map};

// Gives null for descriptors on another I/O vector and for ones whose host file is closed right
// now. The file is never reopened here.
FILE* orx_host_stream(const orx* abfd) {
  if (abfd->io != &file_io_vector || !abfd->stream) return nullptr;
  return host(abfd)->file;
}

// The caller's stream is wrapped without being opened or linked into the ring. orx_cache_insert
// links it afterwards.
host_file* orx_wrap_host_stream(FILE* stream) {
  auto* h = new (std::nothrow) host_file;
  if (!h) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  h->file = stream;
  h->fd = fileno(stream);
  return h;
}

host_file* orx_cache_open(orx* abfd) {
  cache_lock lock;
  if (!lock.ok()) return nullptr;
  return open_by_name(abfd);
}

bool orx_cache_insert(orx* abfd) {
  cache_lock lock;
  if (!lock.ok()) return false;
  return insert(abfd);
}

// Unlike the other entry points, this one takes no lock itself.
host_file* orx_cache_lookup_worker(orx* abfd, unsigned mode) { return lookup(abfd, mode); }

// Descriptors on another I/O vector, and ones already closed, succeed without any change.
bool orx_cache_release(orx* abfd) {
  cache_lock lock;
  if (!lock.ok()) return false;
  if (abfd->io != &file_io_vector || !abfd->stream) return true;
  return close_one(abfd, false);
}

bool orx_cache_release_all() {
  cache_lock lock;
  if (!lock.ok()) return false;
  bool ok = true;
  // close_one unlinks every ringed descriptor, so the head changes on each pass. The break guards
  // against a head that does not move. Failures are collected while the remaining files still get
  // closed.
  while (ring_head) {
    orx* before = ring_head;
    ok = close_one(ring_head, false) && ok;
    if (ring_head == before) break;
  }
  return ok;
}

// `previous` receives the old setting, and setting the same value again changes nothing. Pinning
// opens the file if needed and removes it from the ring, so close_for_room can never choose it.
// Unpinning an open descriptor puts it back at the head, and it stays counted in open_count
// throughout.
bool orx_cache_pin(orx* abfd, bool mark, bool* previous) {
  cache_lock lock;
  if (!lock.ok()) return false;
  *previous = abfd->uncloseable != 0;
  if (mark == *previous) return true;
  // Descriptors outside the host-file cache only record the flag.
  if (abfd->io != &file_io_vector || (abfd->flags & FILE_IN_MEMORY) ||
      (abfd->archive && !abfd->archive->thin_archive)) {
    abfd->uncloseable = mark;
    return true;
  }
  if (mark) {
    if (!lookup(abfd, CACHE_NORMAL)) return false;
    if (abfd->cache_next) ring_unlink(abfd);
  } else if (abfd->stream) {
    ring_push_head(abfd);
  }
  abfd->uncloseable = mark;
  return true;
}

// The limit is computed on first use and kept afterwards.
int orx_cache_max_open() {
  if (max_open == 0) max_open = compute_max_open();
  return max_open;
}

// A non-positive limit restores the computed default.
void _orx_cache_set_max_open(int limit) { max_open = limit > 0 ? limit : compute_max_open(); }
