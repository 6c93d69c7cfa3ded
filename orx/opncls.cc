// Opening and closing descriptors, the pool and heap entry points, and the optional library lock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orx/archive/archive.h"
#include "orx/cache.h"
#include "orx/internal.h"

namespace {

// Each new descriptor takes the current value as its id and bumps it, with the optional library
// lock held around the bump.
unsigned next_descriptor_id = 0;

// Set only by orx_set_lock_callbacks; while they are null, orx_take_lock and orx_drop_lock succeed
// without doing anything.
bool (*lock_fn)(void*) = nullptr;
bool (*unlock_fn)(void*) = nullptr;
void* lock_arg = nullptr;

// Only the first two characters count: "r+", "w+" and "a+" give both directions, any other mode
// starting with 'r' gives read, and everything else gives write. For example, "rb+" has 'b' second
// and so is read-only.
unsigned direction_for_mode(const char* mode) {
  if ((mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a') && mode[1] == '+') return orx_dir_both;
  if (mode[0] == 'r') return orx_dir_read;
  return orx_dir_write;
}

// The copy lives in the descriptor's pool, so it goes away with the pool. On failure
// orx_pool_alloc has already set out-of-memory.
bool store_name(orx* abfd, const char* name) {
  abfd->file_name = orx_pool_strdup(abfd, name, std::strlen(name));
  return abfd->file_name != nullptr;
}

// Steps shared by every open: create, select the target, attach the stream.
orx* open_common(const char* file_name, const char* target_name, int fd_to_close) {
  // fd_to_close is closed here on every failure, so callers need not close it; on success it stays
  // with the caller. The name is stored only after a target has been selected.
  orx* abfd = _orx_new_descriptor();
  if (!abfd) {
    if (fd_to_close >= 0) close(fd_to_close);
    return nullptr;
  }
  if (!orx_select_target(target_name, abfd)) {
    if (fd_to_close >= 0) close(fd_to_close);
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  if (!store_name(abfd, file_name)) {
    if (fd_to_close >= 0) close(fd_to_close);
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  return abfd;
}

// Wraps an open stdio stream as the descriptor's host file and puts it into the cache.
bool attach_host_stream(orx* abfd, FILE* stream, bool by_position) {
  host_file* h = orx_wrap_host_stream(stream);
  if (!h) return false;
  // by_position is true only for a read-only descriptor opened by orx_fdopenr; orx_open_stream
  // passes false.
  h->by_position = by_position;
  abfd->stream = h;
  if (!orx_cache_insert(abfd)) {
    delete h;
    // The stream is cleared so that a later free of the descriptor does not see the deleted
    // wrapper.
    abfd->stream = nullptr;
    return false;
  }
  return true;
}

// A host call of orx_fdopenr failed: closes the caller's descriptor (keeping errno), frees the
// new descriptor and reports a system error.
orx* fail_fdopen(orx* abfd, int fd) {
  // close may change errno, so it is saved and restored so that the system error reports the
  // failed fcntl or fdopen.
  int saved = errno;
  close(fd);
  errno = saved;
  orx_set_error(orx_err_system);
  _orx_free_descriptor(abfd);
  return nullptr;
}

}  // namespace

orx* _orx_new_descriptor() {
  // With nothrow new, a failed allocation becomes out-of-memory instead of an exception.
  auto* abfd = new (std::nothrow) orx;
  if (!abfd) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  // No pool exists yet, so a failed lock or unlock needs only a plain delete of the record.
  if (!orx_take_lock()) {
    delete abfd;
    return nullptr;
  }
  abfd->id = next_descriptor_id++;
  if (!orx_drop_lock()) {
    delete abfd;
    return nullptr;
  }
  // From here on, every failure must also delete the pool, as the section-table failure below
  // does.
  abfd->pool = new (std::nothrow) orx_pool;
  if (!abfd->pool) {
    delete abfd;
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  abfd->architecture = &orx_default_arch;
  if (!_orx_section_table_init(abfd)) {
    delete abfd->pool;
    delete abfd;
    return nullptr;
  }
  abfd->plugin_fd = -1;
  return abfd;
}

void _orx_free_descriptor(orx* abfd) {
  // free_cached_data runs only while the pool still exists, so it is skipped after
  // orx_drop_cached_data and always runs before the pool is deleted.
  if (abfd->pool && abfd->target && abfd->target->free_cached_data)
    (void)abfd->target->free_cached_data(abfd);
  if (abfd->pool) {
    orx_hash_table_free(&abfd->section_table);
    delete abfd->pool;
    abfd->pool = nullptr;
  }
  // heap_file_name, the mappings and member_header are released whether or not the pool was
  // dropped.
  std::free(abfd->heap_file_name);
  _orx_release_mappings(abfd);
  std::free(abfd->member_header);
  delete abfd;
}

orx* orx_open_read(const char* file_name, const char* target_name) {
  orx* abfd = open_common(file_name, target_name, -1);
  if (!abfd) return nullptr;
  abfd->direction = direction_for_mode("r");
  if (!orx_cache_open(abfd)) {
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  // was_opened is set only after orx_cache_open succeeds.
  abfd->was_opened = 1;
  return abfd;
}

orx* orx_fdopenr(const char* file_name, const char* target_name, int fd) {
  orx* abfd = open_common(file_name, target_name, fd);
  if (!abfd) return nullptr;
  int fl = fcntl(fd, F_GETFL);
  if (fl == -1) return fail_fdopen(abfd, fd);
  const char* mode;
  // Write-only and read-write descriptors both get "r+", so either ends up with both directions.
  // The default case does not return, so mode is always set.
  switch (fl & O_ACCMODE) {
    case O_RDONLY: mode = "r"; break;
    case O_WRONLY:
    case O_RDWR: mode = "r+"; break;
    default: ORX_FAIL_INTERNAL();
  }
  FILE* f = fdopen(fd, mode);
  if (!f) return fail_fdopen(abfd, fd);
  abfd->direction = direction_for_mode(mode);
  if (!attach_host_stream(abfd, f, abfd->direction == orx_dir_read)) {
    // Once fdopen has succeeded, fclose also closes fd, so fd is not closed a second time here.
    std::fclose(f);
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  abfd->was_opened = 1;
  return abfd;
}

orx* orx_open_stream(const char* file_name, const char* target_name, FILE* stream) {
  orx* abfd = open_common(file_name, target_name, -1);
  if (!abfd) return nullptr;
  abfd->direction = orx_dir_read;
  // The caller's stream may be a pipe or hold buffered input, so it is read as a stream.
  if (!attach_host_stream(abfd, stream, false)) {
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  abfd->was_opened = 1;
  return abfd;
}

orx* orx_open_with_callbacks(const char* file_name, const char* target_name, orx_open_callback open,
                             void* open_arg, orx_pread_callback pread, orx_close_callback close_cb,
                             orx_stat_callback stat_cb) {
  orx* abfd = open_common(file_name, target_name, -1);
  if (!abfd) return nullptr;
  void* stream = open(abfd, open_arg);
  if (!stream) {
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  // The callback record is zeroed pool memory, so position starts at 0 and the record is freed
  // with the pool. If it cannot be made, close_cb (when given) releases the stream that open
  // returned.
  auto* s = pool_new<callback_stream>(abfd);
  if (!s) {
    if (close_cb) close_cb(abfd, stream);
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  s->stream = stream;
  s->pread = pread;
  s->close = close_cb;
  s->stat = stat_cb;
  abfd->stream = s;
  abfd->io = &callback_io_vector;
  abfd->direction = orx_dir_read;
  return abfd;
}

orx* orx_open_memory(const char* file_name, const char* target_name, const void* bytes,
                     orx_size_type size) {
  orx* abfd = open_common(file_name, target_name, -1);
  if (!abfd) return nullptr;
  // The caller's bytes are copied into a block of at least one byte, so a zero size still gives a
  // non-null buffer. The caller may then free its own copy.
  auto* b = static_cast<memory_buffer*>(std::calloc(1, sizeof(memory_buffer)));
  void* data = std::malloc(size ? size : 1);
  if (!b || !data) {
    std::free(b);
    std::free(data);
    orx_set_error(orx_err_out_of_memory);
    _orx_free_descriptor(abfd);
    return nullptr;
  }
  if (size) std::memcpy(data, bytes, size);
  b->data = static_cast<orx_byte*>(data);
  b->size = size;
  abfd->stream = b;
  abfd->io = &memory_io_vector;
  abfd->flags |= FILE_IN_MEMORY;
  abfd->direction = orx_dir_read;
  return abfd;
}

orx* orx_new_member_descriptor(orx* archive) {
  // In-memory archives cannot have member descriptors; this fails with bad archive.
  if (archive->flags & FILE_IN_MEMORY) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  orx* abfd = _orx_new_descriptor();
  if (!abfd) return nullptr;
  abfd->target = archive->target;
  abfd->io = archive->io;
  // Only callback archives share their stream; for other vectors the member's stream stays null.
  if (archive->io == &callback_io_vector) abfd->stream = archive->stream;
  abfd->archive = archive;
  abfd->direction = orx_dir_read;
  abfd->default_target_used = archive->default_target_used;
  return abfd;
}

bool orx_close(orx* abfd) {
  bool ok = true;
  if (abfd->direction & orx_dir_write) {
    // A kind outside the table uses write_format[0]. The close below runs even when writing
    // failed, and both results must succeed.
    unsigned kind = abfd->kind < orx_kind_count ? abfd->kind : 0;
    ok = abfd->target->write_format[kind](abfd);
  }
  return orx_close_without_writing(abfd) && ok;
}

bool orx_close_without_writing(orx* abfd) {
  bool ok = abfd->target ? abfd->target->close_format(abfd) : true;
  // A member read by a vector whose close_format knows nothing of archives must still leave its
  // archive's member cache.
  orx_archive_forget_member(abfd);
  // Members share their archive's stream; only the owner closes it.
  bool owns_stream = abfd->archive == nullptr || abfd->archive->thin_archive;
  // When all is well the stream is closed once and its result counts. After an earlier failure it
  // is still closed, but the result is ignored.
  if (ok && owns_stream && abfd->io && abfd->stream) ok = abfd->io->close(abfd) == 0;
  if (!ok && owns_stream && abfd->io && abfd->stream) (void)abfd->io->close(abfd);
  if (ok && abfd->direction == orx_dir_write && (abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC)) &&
      abfd->file_name) {
    struct stat sb;
    if (stat(abfd->file_name, &sb) == 0 && S_ISREG(sb.st_mode)) {
      // Calling umask(0) and then restoring the value is how the current mask is read. Example:
      // mode 0644 with umask 022 gives 0644 | (0111 & ~022) = 0755.
      mode_t mask = umask(0);
      umask(mask);
      chmod(abfd->file_name, (sb.st_mode & 0777) | (0111 & ~mask));
    }
  }
  _orx_free_descriptor(abfd);
  return ok;
}

bool orx_drop_cached_data(orx* abfd) {
  if (!abfd->pool) return true;
  // file_name may point into the pool, so it is first moved to a heap copy that outlives the pool.
  if (abfd->file_name && !abfd->heap_file_name) {
    abfd->heap_file_name = strdup(abfd->file_name);
    if (!abfd->heap_file_name) {
      orx_set_error(orx_err_out_of_memory);
      return false;
    }
    abfd->file_name = abfd->heap_file_name;
  }
  orx_hash_table_free(&abfd->section_table);
  delete abfd->pool;
  abfd->pool = nullptr;
  // Every pointer that may refer to pool memory is cleared. A second call finds no pool and
  // returns true.
  abfd->output_symbols = nullptr;
  abfd->sections = nullptr;
  abfd->last_section = nullptr;
  abfd->format_data = nullptr;
  abfd->user_data = nullptr;
  return true;
}

bool orx_set_filename(orx* abfd, const char* name) {
  // This is refused when the cache has closed the file and no stream is attached.
  if ((abfd->flags & FILE_CLOSED_BY_CACHE) && !abfd->stream) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  if (!store_name(abfd, name)) return false;
  // After a rename the descriptor is no longer marked reopenable.
  abfd->reopenable = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Pool and heap.

void* orx_pool_alloc(orx* abfd, orx_size_type size) {
  // Sizes near SIZE_MAX are rejected before narrowing to size_t. pool_bytes sums the sizes
  // requested, not the chunk space used.
  if (!abfd->pool || size > SIZE_MAX - 16) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  void* p = abfd->pool->alloc(static_cast<std::size_t>(size));
  if (!p) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  abfd->pool_bytes += size;
  return p;
}

void* orx_pool_zalloc(orx* abfd, orx_size_type size) {
  void* p = orx_pool_alloc(abfd, size);
  if (p) std::memset(p, 0, static_cast<std::size_t>(size));
  return p;
}

void orx_pool_release(orx* abfd, const void* marker) {
  // A foreign marker, or no pool at all, is an internal error and does not return.
  if (!abfd->pool || !abfd->pool->release(marker)) ORX_FAIL_INTERNAL();
}

void* orx_heap_alloc(orx_size_type size) {
  // A size with the top bit set is rejected. Zero is raised to one byte, so success never returns
  // null.
  if (static_cast<int64_t>(size) < 0) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) orx_set_error(orx_err_out_of_memory);
  return p;
}

void* orx_heap_realloc(void* block, orx_size_type size) {
  if (static_cast<int64_t>(size) < 0) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  void* p = std::realloc(block, size ? size : 1);
  if (!p) orx_set_error(orx_err_out_of_memory);
  return p;
}

void* orx_pool_read(orx* abfd, orx_size_type alloc_size, orx_size_type read_size) {
  if (read_size > alloc_size) {
    orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  orx_size_type limit = orx_readable_limit(abfd);
  // A limit of 0 means no bound is known. The bound is checked before anything is allocated.
  if (limit != 0 && limit < read_size) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  void* p = orx_pool_alloc(abfd, alloc_size);
  if (!p) return nullptr;
  if (!_orx_read_exact(abfd, p, read_size)) {
    // Releasing to p frees p and everything allocated after it.
    orx_pool_release(abfd, p);
    return nullptr;
  }
  return p;
}

char* orx_pool_strdup(orx* abfd, const char* text, std::size_t length) {
  // One extra byte holds the terminating NUL.
  char* p = static_cast<char*>(orx_pool_alloc(abfd, length + 1));
  if (!p) return nullptr;
  std::memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

// ---------------------------------------------------------------------------------------------
// Side-by-side work.

namespace {
// Installed by the program before it opens a file, and only read after: no thread reads it while
// it is written.
orx_range_runner range_runner = nullptr;
}  // namespace

void orx_set_range_runner(orx_range_runner runner) { range_runner = runner; }

void orx_run_ranges(std::size_t n, std::size_t min_parallel,
                    const std::function<void(std::size_t, std::size_t)>& fn) {
  // Without a runner, fn gets one call covering [0, n) on this thread, and min_parallel plays no
  // part.
  if (range_runner)
    range_runner(n, min_parallel, fn);
  else
    fn(0, n);
}

// ---------------------------------------------------------------------------------------------
// Locking.

bool orx_set_lock_callbacks(bool (*lock)(void*), bool (*unlock)(void*), void* arg) {
  // Callbacks can be installed only once, and both lock and unlock must be given.
  if (lock_fn || !lock || !unlock) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  lock_fn = lock;
  unlock_fn = unlock;
  lock_arg = arg;
  return true;
}

// With no callbacks installed, both calls report success.
bool orx_take_lock() { return lock_fn ? lock_fn(lock_arg) : true; }
bool orx_drop_lock() { return unlock_fn ? unlock_fn(lock_arg) : true; }
