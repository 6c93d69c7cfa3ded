// Static and thin archives: recognition, member headers and the long-name table, opening members
// (with the per-archive member cache and the nested archives of thin archives), the member walk,
// member status and closing.
#include "orx/archive/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orx/archive/archive-format.h"
#include "orx/internal.h"

// The per-archive cache of opened members, keyed by member-header position. The entries are the
// members' parsed headers, chained through `cache_next`.
struct archive_member_cache {
  parsed_member_header** buckets;
  std::size_t bucket_count;  // a power of two
  std::size_t count;
};

namespace {

// File flags an archive hands down to its members.
constexpr flagword inherited_flags = FILE_COMPRESS | FILE_DECOMPRESS | FILE_COMPRESS_GABI;

// Thin archives may name members inside other archives, which may be thin themselves. Opening
// such a member recognises the nested archive, which may open its own first member: the depth of
// this recursion is bounded, whatever the files name.
constexpr unsigned max_nesting_depth = 4;
thread_local unsigned nesting_depth = 0;

struct nesting_guard {
  nesting_guard() { ++nesting_depth; }
  ~nesting_guard() { --nesting_depth; }
  nesting_guard(const nesting_guard&) = delete;
  nesting_guard& operator=(const nesting_guard&) = delete;
};

// Sets `code` unless the failure was a host error, whose code stays.
void set_unless_system(orx_error_type code) {
  if (orx_last_error() != orx_err_system) orx_set_error(code);
}

// Puts back an error code saved before work whose failures do not count.
void restore_error(orx_error_type code) {
  if (code < orx_err_member_input) orx_set_error(code);
}

bool round_up_even(uint64_t value, uint64_t* out) {
  if (!checked_add(value, value & 1, out)) return false;
  return *out <= static_cast<uint64_t>(INT64_MAX);
}

// An unsigned number at the start of a header field (after leading spaces), read in `base`
// within the field's own width; false when the field holds no digit.
bool parse_field(const char* field, std::size_t width, unsigned base, uint64_t* out) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < width; ++i, ++digits) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < '0' || c >= '0' + base) break;
    // Fields are at most 16 characters wide, so octal and decimal values fit in 64 bits.
    value = value * base + (c - '0');
  }
  if (digits == 0) return false;
  *out = value;
  return true;
}

// Decimal digits at `text` (no leading spaces) within `width`; the count of digits read.
std::size_t parse_digits(const char* text, std::size_t width, uint64_t* out) {
  uint64_t value = 0;
  std::size_t i = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  *out = value;
  return i;
}

const char* field_at(const char* raw, archive_header_field f) { return raw + f.offset; }

// ---------------------------------------------------------------------------------------------
// The member cache.

std::size_t bucket_of(const archive_member_cache* c, file_ptr position) {
  // The low 32 bits of the position, spread over the buckets (positions are even).
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(position));
  return (static_cast<uint64_t>(low) * 0x9e3779b1u >> 7) & (c->bucket_count - 1);
}

parsed_member_header* cache_find(const archive_member_cache* c, file_ptr position) {
  if (!c) return nullptr;
  for (parsed_member_header* h = c->buckets[bucket_of(c, position)]; h; h = h->cache_next)
    if (h->cache_key == position) return h;
  return nullptr;
}

bool cache_grow(archive_member_cache* c) {
  std::size_t n = c->bucket_count * 2;
  auto** buckets =
      static_cast<parsed_member_header**>(std::calloc(n, sizeof(parsed_member_header*)));
  if (!buckets) return true;  // a full table still works, only slower
  parsed_member_header** old = c->buckets;
  std::size_t old_count = c->bucket_count;
  c->buckets = buckets;
  c->bucket_count = n;
  for (std::size_t i = 0; i < old_count; ++i)
    for (parsed_member_header* h = old[i]; h;) {
      parsed_member_header* next = h->cache_next;
      std::size_t b = bucket_of(c, h->cache_key);
      h->cache_next = c->buckets[b];
      c->buckets[b] = h;
      h = next;
    }
  std::free(old);
  return true;
}

bool cache_insert(archive_data* d, file_ptr position, orx* member) {
  archive_member_cache* c = d->member_cache;
  if (!c) {
    c = static_cast<archive_member_cache*>(std::calloc(1, sizeof *c));
    auto** buckets =
        static_cast<parsed_member_header**>(std::calloc(16, sizeof(parsed_member_header*)));
    if (!c || !buckets) {
      std::free(c);
      std::free(buckets);
      orx_set_error(orx_err_out_of_memory);
      return false;
    }
    c->buckets = buckets;
    c->bucket_count = 16;
    d->member_cache = c;
  }
  if (c->count >= c->bucket_count) (void)cache_grow(c);
  parsed_member_header* h = parsed_header_of(member);
  std::size_t b = bucket_of(c, position);
  h->owner_cache = c;
  h->cache_key = position;
  h->member = member;
  h->cache_next = c->buckets[b];
  c->buckets[b] = h;
  ++c->count;
  return true;
}

void cache_remove(archive_member_cache* c, parsed_member_header* h) {
  parsed_member_header** link = &c->buckets[bucket_of(c, h->cache_key)];
  while (*link && (*link)->cache_key != h->cache_key) link = &(*link)->cache_next;
  if (*link != h) {
    // The entry under this key belongs to another descriptor.
    ORX_ASSERT(*link == h);
    return;
  }
  *link = h->cache_next;
  --c->count;
}

// Detaches the cache from its archive and closes every member it still holds.
bool close_cached_members(archive_data* d) {
  archive_member_cache* c = d->member_cache;
  if (!c) return true;
  d->member_cache = nullptr;
  bool ok = true;
  for (std::size_t i = 0; i < c->bucket_count; ++i) {
    parsed_member_header* h = c->buckets[i];
    c->buckets[i] = nullptr;
    while (h) {
      parsed_member_header* next = h->cache_next;
      h->owner_cache = nullptr;
      h->cache_next = nullptr;
      if (!orx_close_without_writing(h->member)) ok = false;
      h = next;
    }
  }
  std::free(c->buckets);
  std::free(c);
  return ok;
}

// Closes the archives a thin archive opened on behalf of its members.
bool close_inner_archives(orx* archive) {
  bool ok = true;
  orx* n = archive->inner_archives;
  archive->inner_archives = nullptr;
  while (n) {
    orx* next = n->next_member;
    if (!orx_close(n)) ok = false;
    n = next;
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Member headers.

// Sets the name of a plain name field: at most `name_max` characters, cut at the first NUL if
// there is one, else at the first "/", else at the first space.
std::size_t plain_name_length(const char* field, std::size_t name_max) {
  if (const void* nul = std::memchr(field, '\0', name_max))
    return static_cast<const char*>(nul) - field;
  if (const void* slash = std::memchr(field, '/', name_max))
    return static_cast<const char*>(slash) - field;
  if (const void* space = std::memchr(field, ' ', name_max))
    return static_cast<const char*>(space) - field;
  return name_max;
}

parsed_member_header* new_header_block(std::size_t name_storage) {
  auto* h = static_cast<parsed_member_header*>(
      std::calloc(1, sizeof(parsed_member_header) + name_storage));
  if (!h) orx_set_error(orx_err_out_of_memory);
  return h;
}

char* name_storage_of(parsed_member_header* h) { return reinterpret_cast<char*>(h + 1); }

// ---------------------------------------------------------------------------------------------
// Thin archives.

// The member's path: relative names are taken from the directory of the archive's own name.
// A heap block the caller frees.
char* thin_member_path(const orx* archive, const char* name) {
  std::size_t dir_length = 0;
  if (name[0] != '/' && archive->file_name) {
    if (const char* slash = std::strrchr(archive->file_name, '/'))
      dir_length = static_cast<std::size_t>(slash - archive->file_name) + 1;
  }
  std::size_t name_length = std::strlen(name);
  char* path = static_cast<char*>(std::malloc(dir_length + name_length + 1));
  if (!path) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  // An archive without a name gives no directory, and a null source is not allowed even for
  // an empty copy.
  if (dir_length > 0) std::memcpy(path, archive->file_name, dir_length);
  std::memcpy(path + dir_length, name, name_length + 1);
  return path;
}

// Opens a file a thin archive names, for reading, with the archive's target when the archive's
// was chosen explicitly. Only regular files are opened: a FIFO, a device or a directory named by
// a member would block or make no sense as a member.
orx* open_named_file(const orx* archive, const char* path) {
  orx_set_error(orx_err_none);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    orx_set_error(orx_err_system);
    return nullptr;
  }
  struct stat sb;
  if (fstat(fd, &sb) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    orx_set_error(orx_err_system);
    return nullptr;
  }
  if (!S_ISREG(sb.st_mode)) {
    close(fd);
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  orx* abfd = orx_fdopenr(path, nullptr, fd);
  if (!abfd) {
    if (orx_last_error() == orx_err_none) orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  abfd->reopenable = 1;
  if (!archive->default_target_used) {
    abfd->target = archive->target;
    abfd->default_target_used = 0;
  }
  return abfd;
}

// Whether `candidate` is the same host file as `archive` or as any archive enclosing it.
bool is_enclosing_file(orx* candidate, orx* archive) {
  struct stat a;
  if (orx_file_status(candidate, &a) != 0) return false;
  for (orx* e = archive; e; e = e->archive) {
    struct stat b;
    if (orx_file_status(e, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  }
  return false;
}

void link_to_archive(orx* abfd, orx* archive) {
  abfd->archive = archive;
  abfd->link_mark_1 = archive->link_mark_1;
  abfd->link_mark_4 = archive->link_mark_4;
}

// The member at `nested_origin` inside the archive named `path`, opened on behalf of `thin`.
orx* open_nested_member(orx* thin, const char* path, uint64_t nested_origin, uint64_t header_end) {
  if (thin->file_name && std::strcmp(path, thin->file_name) == 0) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  if (nesting_depth >= max_nesting_depth || nested_origin > static_cast<uint64_t>(INT64_MAX)) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  orx* nested = thin->inner_archives;
  while (nested && std::strcmp(nested->file_name, path) != 0) nested = nested->next_member;
  if (!nested) {
    nested = open_named_file(thin, path);
    if (!nested) return nullptr;
    if (is_enclosing_file(nested, thin)) {
      (void)orx_close(nested);
      orx_set_error(orx_err_bad_archive);
      return nullptr;
    }
    link_to_archive(nested, thin);
    nested->next_member = thin->inner_archives;
    thin->inner_archives = nested;
  }
  nesting_guard guard;
  if (!orx_recognize(nested, orx_kind_archive, nullptr)) {
    if (orx_last_error() == orx_err_none) orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  // A member opened while the thin archive keeps no cache is not cached by the nested one either.
  unsigned saved_no_cache = nested->no_member_cache;
  nested->no_member_cache = thin->no_member_cache;
  orx* member = open_member_at(nested, static_cast<file_ptr>(nested_origin));
  nested->no_member_cache = saved_no_cache;
  if (!member) return nullptr;
  member->header_origin = header_end;
  member->flags |= thin->flags & inherited_flags;
  return member;
}

// Runs when an archive recognition is discarded: the archives opened for its thin members go.
void archive_recognition_cleanup(orx* abfd) { (void)close_inner_archives(abfd); }

// With a map and the default target, the first member tells whether the archive holds this
// vector's objects: if another vector claims it, "archive object file in wrong format" marks the
// match as a fall-back.
void check_first_member(orx* abfd, archive_data* d) {
  orx_error_type saved = orx_last_error();
  unsigned saved_no_cache = abfd->no_member_cache;
  abfd->no_member_cache = 1;
  orx* first = open_member_at(abfd, d->first_member_position);
  abfd->no_member_cache = saved_no_cache;
  bool foreign = false;
  if (first) {
    first->default_target_used = 0;
    if (orx_recognize(first, orx_kind_object, nullptr) && first->target != abfd->target)
      foreign = true;
    (void)orx_close(first);
  }
  if (foreign)
    orx_set_error(orx_err_wrong_member_format);
  else
    restore_error(saved);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void* orx_archive_read_member_header(orx* archive, file_ptr position) {
  if (position >= 0 && orx_set_position(archive, position, SEEK_SET) != 0) return nullptr;
  char raw[archive_header_size];
  file_ptr got = orx_read_bytes(raw, sizeof raw, archive);
  if (got != static_cast<file_ptr>(sizeof raw)) {
    set_unless_system(orx_err_end_of_archive);
    return nullptr;
  }
  if (std::memcmp(field_at(raw, ar_terminator_field), archive_header_terminator,
                  ar_terminator_field.width) != 0) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  uint64_t size;
  if (!parse_field(field_at(raw, ar_size_field), ar_size_field.width, 10, &size)) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }

  const archive_data* d = archive_data_of(archive);
  std::size_t name_max = archive->target->archive_name_max;
  if (name_max > ar_name_field.width) name_max = ar_name_field.width;
  const char* name = field_at(raw, ar_name_field);
  parsed_member_header* h = nullptr;

  bool long_reference = d && d->long_names &&
                        (name[0] == '/' || (name[0] == ' ' && !std::memchr(name, '/', name_max)));
  if (long_reference) {
    uint64_t offset;
    std::size_t digits = parse_digits(name + 1, ar_name_field.width - 1, &offset);
    if (digits == 0 || offset >= d->long_names_size) {
      orx_set_error(orx_err_bad_archive);
      return nullptr;
    }
    uint64_t nested_origin = 0;
    std::size_t after = 1 + digits;
    if (archive->thin_archive && after < ar_name_field.width && name[after] == ':') {
      if (parse_digits(name + after + 1, ar_name_field.width - after - 1, &nested_origin) == 0) {
        orx_set_error(orx_err_bad_archive);
        return nullptr;
      }
    }
    h = new_header_block(0);
    if (!h) return nullptr;
    h->member_name = d->long_names + offset;
    h->nested_origin = nested_origin;
  } else if (std::memcmp(name, bsd44_name_prefix, 3) == 0 && name[3] >= '0' && name[3] <= '9') {
    uint64_t length;
    (void)parse_digits(name + 3, ar_name_field.width - 3, &length);
    orx_size_type limit = orx_readable_limit(archive);
    if (length > size || length > bsd44_name_max || (limit != 0 && length > limit)) {
      orx_set_error(orx_err_bad_archive);
      return nullptr;
    }
    h = new_header_block(static_cast<std::size_t>(length) + 1);
    if (!h) return nullptr;
    char* storage = name_storage_of(h);
    got = orx_read_bytes(storage, length, archive);
    if (got < 0 || static_cast<uint64_t>(got) != length) {
      std::free(h);
      set_unless_system(orx_err_end_of_archive);
      return nullptr;
    }
    storage[length] = '\0';
    h->member_name = storage;
    h->name_extra = length;
    size -= length;
  } else {
    std::size_t n = plain_name_length(name, name_max);
    h = new_header_block(n + 1);
    if (!h) return nullptr;
    char* storage = name_storage_of(h);
    std::memcpy(storage, name, n);
    storage[n] = '\0';
    h->member_name = storage;
  }
  std::memcpy(h->view.raw, raw, sizeof raw);
  h->view.parsed_size = size;
  return h;
}

bool orx_archive_read_long_name_table(orx* archive) {
  archive_data* d = archive_data_or_fail(archive);
  if (!d) return false;
  d->long_names = nullptr;
  d->long_names_size = 0;
  if (orx_set_position(archive, d->first_member_position, SEEK_SET) != 0) return false;
  char name[16];
  if (orx_read_bytes(name, sizeof name, archive) != static_cast<file_ptr>(sizeof name)) return true;
  if (orx_set_position(archive, d->first_member_position, SEEK_SET) != 0) return false;
  if (std::memcmp(name, gnu_long_names_name, 16) != 0 &&
      std::memcmp(name, svr4_long_names_name, 16) != 0)
    return true;

  auto* h = static_cast<parsed_member_header*>(orx_archive_read_member_header(archive, -1));
  if (!h) return false;
  uint64_t size = member_data_size(h);
  uint64_t data_start =
      static_cast<uint64_t>(d->first_member_position) + archive_header_size + h->name_extra;
  std::free(h);
  orx_size_type limit = orx_readable_limit(archive);
  if (size == UINT64_MAX || (limit != 0 && size > limit)) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  auto* table = static_cast<char*>(orx_pool_alloc(archive, size + 1));
  if (!table) return false;
  file_ptr got = orx_read_bytes(table, size, archive);
  if (got < 0 || static_cast<uint64_t>(got) != size) {
    set_unless_system(orx_err_bad_archive);
    orx_pool_release(archive, table);
    return false;
  }
  // A newline ends a name, and a "/" just before it belongs to the terminator; backslashes in
  // names written on other hosts are directory separators.
  for (uint64_t i = 0; i < size; ++i) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/') table[i - 1] = '\0';
      table[i] = '\0';
    }
    if (table[i] == '\\') table[i] = '/';
  }
  table[size] = '\0';
  uint64_t next;
  if (!round_up_even(data_start + size, &next)) {
    orx_set_error(orx_err_bad_archive);
    orx_pool_release(archive, table);
    return false;
  }
  d->long_names = table;
  d->long_names_size = size;
  d->first_member_position = static_cast<file_ptr>(next);
  return true;
}

recognizer_cleanup orx_archive_recognize(orx* abfd) {
  abfd->has_archive_map = 0;
  char magic[archive_magic_size];
  if (orx_read_bytes(magic, sizeof magic, abfd) != static_cast<file_ptr>(sizeof magic)) {
    set_unless_system(orx_err_wrong_format);
    return nullptr;
  }
  bool thin = std::memcmp(magic, thin_archive_magic, archive_magic_size) == 0;
  if (!thin && std::memcmp(magic, archive_magic, archive_magic_size) != 0) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  abfd->thin_archive = thin;
  auto* d = pool_new<archive_data>(abfd);
  if (!d) {
    abfd->thin_archive = 0;
    return nullptr;
  }
  d->first_member_position = static_cast<file_ptr>(archive_magic_size);
  abfd->format_data = d;

  if (!abfd->target->read_archive_map(abfd) || !abfd->target->read_long_name_table(abfd)) {
    set_unless_system(orx_err_wrong_format);
    abfd->format_data = nullptr;
    abfd->has_archive_map = 0;
    abfd->thin_archive = 0;
    orx_pool_release(abfd, d);
    return nullptr;
  }
  if (abfd->has_archive_map && abfd->default_target_used) check_first_member(abfd, d);
  return archive_recognition_cleanup;
}

static orx* open_member(orx* archive, file_ptr position, bool use_cache);

orx* open_member_at(orx* archive, file_ptr position) {
  return open_member(archive, position, true);
}

orx* open_uncached_member_at(orx* archive, file_ptr position) {
  unsigned saved_no_cache = archive->no_member_cache;
  archive->no_member_cache = 1;
  orx* member = open_member(archive, position, false);
  archive->no_member_cache = saved_no_cache;
  return member;
}

// Opens the member whose header is at `position`; with `use_cache`, one already cached is
// returned instead of a new descriptor.
static orx* open_member(orx* archive, file_ptr position, bool use_cache) {
  archive_data* d = archive_data_or_fail(archive);
  if (!d) return nullptr;
  if (position < 0) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  if (use_cache)
    if (parsed_member_header* cached = cache_find(d->member_cache, position)) return cached->member;

  auto* h = static_cast<parsed_member_header*>(orx_archive_read_member_header(archive, position));
  if (!h) return nullptr;
  uint64_t header_end = static_cast<uint64_t>(position) + archive_header_size + h->name_extra;

  orx* member;
  if (archive->thin_archive) {
    char* path = thin_member_path(archive, h->member_name);
    if (!path) {
      std::free(h);
      return nullptr;
    }
    if (h->nested_origin > 0) {
      uint64_t nested_origin = h->nested_origin;
      std::free(h);
      member = open_nested_member(archive, path, nested_origin, header_end);
      std::free(path);
      return member;
    }
    member = open_named_file(archive, path);
    std::free(path);
    if (!member) {
      std::free(h);
      return nullptr;
    }
    link_to_archive(member, archive);
  } else {
    member = orx_new_member_descriptor(archive);
    if (!member) {
      std::free(h);
      return nullptr;
    }
    member->file_name = orx_pool_strdup(member, h->member_name, std::strlen(h->member_name));
    if (!member->file_name) {
      std::free(h);
      (void)orx_close(member);
      return nullptr;
    }
  }
  member->header_origin = header_end;
  member->origin = archive->thin_archive ? 0 : header_end;
  member->member_header = h;
  member->flags |= archive->flags & inherited_flags;
  member->linker_input = archive->linker_input;
  if (!archive->no_member_cache && !cache_insert(d, position, member)) {
    (void)orx_close(member);
    return nullptr;
  }
  return member;
}

orx* orx_archive_next_member(orx* archive, orx* previous) {
  archive_data* d = archive_data_or_fail(archive);
  if (!d) return nullptr;
  if (!previous) return open_member_at(archive, d->first_member_position);
  const parsed_member_header* h = parsed_header_of(previous);
  if (!h) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  uint64_t next = previous->header_origin;
  if (!archive->thin_archive) {
    // Member data of odd length is followed by one padding byte.
    if (!checked_add(next, member_data_size(h), &next) || !round_up_even(next, &next)) {
      orx_set_error(orx_err_bad_archive);
      return nullptr;
    }
  }
  if (next > static_cast<uint64_t>(INT64_MAX)) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  return open_member_at(archive, static_cast<file_ptr>(next));
}

orx* orx_archive_member_at_index(orx* archive, long index) {
  archive_data* d = archive_data_of(archive);
  if (!d || index < 0 || index >= d->map_entry_count) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  return open_member_at(archive, d->map_entries[index].member_position);
}

const char* orx_archive_member_name_at_index(orx* archive, long index) {
  archive_data* d = archive_data_of(archive);
  if (!d || index < 0 || index >= d->map_entry_count) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  file_ptr position = d->map_entries[index].member_position;
  if (position < 0) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  const orx* member = nullptr;
  if (parsed_member_header* cached = cache_find(d->member_cache, position))
    member = cached->member;
  else if (archive->thin_archive)
    member = open_member_at(archive, position);
  if (member || archive->thin_archive) {
    if (!member) return nullptr;
    return member->file_name ? member->file_name : "";
  }
  // Consecutive entries mostly name one member: its header is read once for all of them.
  if (!d->named_header || d->named_position != position) {
    std::free(d->named_header);
    d->named_header = nullptr;
    auto* h = static_cast<parsed_member_header*>(orx_archive_read_member_header(archive, position));
    if (!h) return nullptr;
    d->named_header = h;
    d->named_position = position;
  }
  // Members of an archive held in memory cannot be opened (orx_new_member_descriptor).
  if (archive->flags & FILE_IN_MEMORY) {
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  return d->named_header->member_name;
}

const parsed_member_header* begin_member_status(const orx* member, struct stat* status) {
  const parsed_member_header* h = parsed_header_of(member);
  if (!h) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  std::memset(status, 0, sizeof *status);
  return h;
}

int orx_archive_stat_member(orx* member, struct stat* status) {
  const parsed_member_header* h = begin_member_status(member, status);
  if (!h) return -1;
  const char* raw = h->view.raw;
  uint64_t date, uid, gid, mode;
  if (!parse_field(field_at(raw, ar_date_field), ar_date_field.width, 10, &date) ||
      !parse_field(field_at(raw, ar_uid_field), ar_uid_field.width, 10, &uid) ||
      !parse_field(field_at(raw, ar_gid_field), ar_gid_field.width, 10, &gid) ||
      !parse_field(field_at(raw, ar_mode_field), ar_mode_field.width, 8, &mode))
    return -1;
  status->st_mtime = static_cast<time_t>(date);
  status->st_uid = static_cast<uid_t>(uid);
  status->st_gid = static_cast<gid_t>(gid);
  status->st_mode = static_cast<mode_t>(mode);
  status->st_size = static_cast<off_t>(member_data_size(h));
  return 0;
}

void orx_archive_forget_member(orx* member) {
  parsed_member_header* h = parsed_header_of(member);
  if (!h || !h->owner_cache) return;
  cache_remove(h->owner_cache, h);
  h->owner_cache = nullptr;
  h->cache_next = nullptr;
}

bool orx_archive_close_format(orx* abfd) {
  orx_archive_forget_member(abfd);
  bool ok = close_inner_archives(abfd);
  if (abfd->kind == orx_kind_archive && (abfd->direction & orx_dir_read) && abfd->format_data) {
    archive_data* d = archive_data_of(abfd);
    if (!close_cached_members(d)) ok = false;
    std::free(d->named_header);
    d->named_header = nullptr;
  }
  if (abfd->plugin_fd != -1) {
    close(abfd->plugin_fd);
    abfd->plugin_fd = -1;
  }
  return ok;
}

orx* _orx_archive_cached_member(orx* archive, file_ptr position) {
  const archive_data* d = archive_data_of(archive);
  const parsed_member_header* h = d ? cache_find(d->member_cache, position) : nullptr;
  return h ? h->member : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The front end's entries.

orx* orx_next_archive_member(orx* archive, orx* previous) {
  if (archive->kind != orx_kind_archive || archive->direction == orx_dir_write ||
      !archive->target->next_archive_member) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  return archive->target->next_archive_member(archive, previous);
}

const char* orx_get_archive_filename(const orx* abfd) {
  return abfd->archive ? abfd->archive->file_name : nullptr;
}
