// Separate debug files: reading the debug link, the alternate link and the build-identifier note,
// and the candidate search that finds and verifies the files they name.
#include "orx/debuglink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "orx/internal.h"
#include "support/xalloc.h"

namespace {

constexpr const char debuglink_section_name[] = ".qrv_debuglink";
constexpr const char debugaltlink_section_name[] = ".qrv_debugaltlink";
constexpr const char build_id_section_name[] = ".note.qrv.build-id";

// Both link sections hold at least a one-character name with its terminator and some data.
constexpr orx_size_type min_link_section_size = 8;

// An ELF note: name size, descriptor size and type (32 bits each), then the name and the
// descriptor, each padded to 4 bytes.
constexpr std::size_t note_head_size = 12;
constexpr uint32_t note_type_build_id = 3;
constexpr char note_owner[] = "QRV";
static_assert(sizeof note_owner == 4);
constexpr uint32_t max_build_id_size = 0x7ffffffe;
// The smallest note that carries an identifier: the head, the padded owner and one byte.
constexpr orx_size_type min_build_id_section_size = note_head_size + sizeof note_owner + 1;

// The CRC of a debug file is computed over blocks of this size.
constexpr std::size_t crc_block_size = 8192;

const char* system_debug_dir = "/usr/lib/debug";

constexpr std::size_t padding_to_4(uint32_t size) { return (4 - (size & 3)) & 3; }

// A section with contents of at least `min_size` bytes, read whole into a heap block; null (with
// the error set) otherwise.
orx_byte* read_link_section(orx* abfd, const char* name, orx_size_type min_size,
                            orx_size_type* size) {
  asection* s = orx_find_section(abfd, name);
  if (!s || !(s->flags & SECT_HAS_CONTENTS) || s->size < min_size) {
    orx_set_error(orx_err_no_debug_section);
    return nullptr;
  }
  orx_byte* contents = nullptr;
  if (!orx_malloc_and_get_section(abfd, s, &contents)) return nullptr;
  *size = s->size;
  return contents;
}

// A link section read whole, whose first field is a file name: `name_length` is the name's
// length. Fails with "bad value" when the name has no terminator inside the section.
orx_byte* read_link_name(orx* abfd, const char* section_name, orx_size_type* size,
                         orx_size_type* name_length) {
  unique_free_ptr<orx_byte> contents(
      read_link_section(abfd, section_name, min_link_section_size, size));
  if (!contents) return nullptr;
  const void* nul = std::memchr(contents.get(), 0, *size);
  if (!nul) {
    orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  *name_length = static_cast<orx_size_type>(static_cast<const orx_byte*>(nul) - contents.get());
  return contents.release();
}

// Opens `path` for reading only when it names a regular file, so that a FIFO, a directory or a
// device named by a hostile link is never opened and never read. The check is repeated on the
// open file because the name may have been replaced in between; O_NONBLOCK keeps that open from
// waiting on a FIFO. Returns the descriptor and the file's status, or -1.
int open_regular_file(const char* path, struct stat* st) {
  if (stat(path, st) != 0 || !S_ISREG(st->st_mode)) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The part of `path` up to and including its last '/', or empty.
std::string_view directory_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? std::string_view(path, static_cast<std::size_t>(slash - path + 1))
               : std::string_view();
}

// Yields the wanted base name as a heap block that starts with it, or null with the error set;
// `data` carries what the checker compares against.
using debug_name_getter = char* (*)(orx* abfd, void* data);
using debug_file_checker = bool (*)(const char* path, void* data);

// Builds the candidate paths in their fixed order and returns the first one the checker accepts,
// as a heap block the caller frees.
char* find_separate_debug_file(orx* abfd, const char* global_dir, bool include_dirs,
                               debug_name_getter get_name, debug_file_checker check, void* data) {
  if (!abfd->file_name) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  if (!global_dir) global_dir = ".";
  unique_free_ptr<char> name_block(get_name(abfd, data));
  if (!name_block) return nullptr;
  const std::string_view base(name_block.get());
  if (base.empty()) {
    orx_set_error(orx_err_no_debug_section);
    return nullptr;
  }

  std::string_view dir;
  std::string_view canon_dir;
  unique_free_ptr<char> real_name;
  if (include_dirs) {
    dir = directory_part(abfd->file_name);
    real_name.reset(realpath(abfd->file_name, nullptr));
    if (real_name) canon_dir = directory_part(real_name.get());
  }
  // The system directories take the file's own directory below them; without it, or when the real
  // path is unknown, the base name sits directly below them.
  const std::string_view system_part = include_dirs && !canon_dir.empty() ? canon_dir : "/";
  const std::string_view global(global_dir);
  const std::string_view system(system_debug_dir);
  const std::string_view global_part = include_dirs ? canon_dir : std::string_view();
  const bool global_needs_slash = global.size() > 1 && global.back() != '/' &&
                                  (global_part.empty() || global_part.front() != '/');

  constexpr std::string_view dot_debug = ".debug/";
  constexpr std::string_view usr = "/usr";
  const std::size_t longest_prefix =
      std::max({dir.size() + dot_debug.size(), system.size() + usr.size() + system_part.size(),
                global.size() + 1 + global_part.size()});
  auto* path = static_cast<char*>(orx_heap_alloc(longest_prefix + base.size() + 1));
  if (!path) return nullptr;

  auto try_candidate = [&](std::initializer_list<std::string_view> parts) {
    char* end = path;
    for (std::string_view part : parts) {
      if (part.empty()) continue;  // an empty view may have no data pointer at all
      std::memcpy(end, part.data(), part.size());
      end += part.size();
    }
    *end = '\0';
    return check(path, data);
  };
  if (try_candidate({dir, base}) || try_candidate({dir, dot_debug, base}) ||
      try_candidate({system, system_part, base}) ||
      try_candidate({system, usr, system_part, base}) ||
      try_candidate({global, global_needs_slash ? "/" : "", global_part, base}))
    return path;
  std::free(path);
  return nullptr;
}

// The debug link's name; the stored CRC goes to `data`.
char* get_debuglink_name(orx* abfd, void* data) {
  return orx_read_debuglink(abfd, static_cast<uint32_t*>(data));
}

// Accepts a regular file whose whole contents have the wanted CRC-32.
bool check_debuglink_crc(const char* path, void* data) {
  struct stat st;
  int fd = open_regular_file(path, &st);
  if (fd < 0) return false;
  orx_byte buffer[crc_block_size];
  uint32_t crc = 0;
  // The file's size bounds the read, so a file that grows while it is read cannot keep it going.
  uint64_t left = static_cast<uint64_t>(st.st_size);
  bool complete = true;
  while (left > 0) {
    ssize_t n = read(fd, buffer, static_cast<std::size_t>(std::min<uint64_t>(left, sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      complete = false;
      break;
    }
    if (n == 0) break;
    crc = orx_debuglink_crc(crc, buffer, static_cast<orx_size_type>(n));
    left -= static_cast<uint64_t>(n);
  }
  close(fd);
  return complete && crc == *static_cast<const uint32_t*>(data);
}

// The alternate link's name; its identifier is not needed to find the file.
char* get_debugaltlink_name(orx* abfd, void* data) {
  orx_size_type id_length = 0;
  orx_byte* id = nullptr;
  char* contents = orx_read_debugaltlink(abfd, &id_length, &id);
  std::free(id);
  return contents;
}

// Accepts a regular file that can be opened for reading.
bool check_file_exists(const char* path, void* data) {
  struct stat st;
  int fd = open_regular_file(path, &st);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ".build-id/" + the first identifier byte in hexadecimal + "/" + the rest in hexadecimal +
// ".debug"; the identifier goes to `data`.
char* get_build_id_name(orx* abfd, void* data) {
  const struct orx_build_id* id = orx_build_id(abfd);
  if (!id) return nullptr;
  *static_cast<const struct orx_build_id**>(data) = id;
  // The identifier has at least one byte and at most max_build_id_size, so this cannot overflow.
  auto* name = static_cast<char*>(orx_heap_alloc(2 * id->size + 18));
  if (!name) return nullptr;
  static constexpr char hex[] = "0123456789abcdef";
  char* p = name;
  std::memcpy(p, ".build-id/", 10);
  p += 10;
  for (orx_size_type i = 0; i < id->size; ++i) {
    *p++ = hex[id->data[i] >> 4];
    *p++ = hex[id->data[i] & 0xf];
    if (i == 0) *p++ = '/';
  }
  std::memcpy(p, ".debug", 7);
  return name;
}

// Accepts an object whose own build identifier equals the wanted one.
bool check_build_id_file(const char* path, void* data) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto* wanted = *static_cast<const struct orx_build_id**>(data);
  orx* file = orx_open_read(path, nullptr);
  if (!file) return false;
  bool same = false;
  if (orx_recognize(file, orx_kind_object, nullptr)) {
    const struct orx_build_id* id = orx_build_id(file);
    same = id && id->size == wanted->size && std::memcmp(id->data, wanted->data, id->size) == 0;
  }
  (void)orx_close(file);
  return same;
}

}  // namespace

uint32_t orx_debuglink_crc(uint32_t crc, const orx_byte* bytes, orx_size_type length) {
  // zlib takes lengths of an unsigned int; longer ranges are fed in pieces.
  while (length > 0) {
    const auto piece = static_cast<uInt>(std::min<orx_size_type>(length, UINT_MAX));
    crc = static_cast<uint32_t>(crc32(crc, bytes, piece));
    bytes += piece;
    length -= piece;
  }
  return crc;
}

char* orx_read_debuglink(orx* abfd, uint32_t* crc) {
  ORX_ASSERT(abfd);
  ORX_ASSERT(crc);
  if (!abfd || !crc) return nullptr;
  orx_size_type size = 0;
  orx_size_type name_length = 0;
  unique_free_ptr<orx_byte> contents(
      read_link_name(abfd, debuglink_section_name, &size, &name_length));
  if (!contents) return nullptr;
  // The CRC follows the name's terminator, aligned to 4 bytes.
  const orx_size_type crc_offset = (name_length & ~orx_size_type{3}) + 4;
  if (crc_offset > size - 4) {
    orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  *crc = abfd->target->data.get_u32(contents.get() + crc_offset);
  return reinterpret_cast<char*>(contents.release());
}

char* orx_read_debugaltlink(orx* abfd, orx_size_type* id_length, orx_byte** id) {
  ORX_ASSERT(abfd);
  ORX_ASSERT(id_length);
  ORX_ASSERT(id);
  if (!abfd || !id_length || !id) return nullptr;
  orx_size_type size = 0;
  orx_size_type name_length = 0;
  unique_free_ptr<orx_byte> contents(
      read_link_name(abfd, debugaltlink_section_name, &size, &name_length));
  if (!contents) return nullptr;
  // The identifier starts after the name's terminator and fills the rest of the section.
  const orx_size_type start = name_length + 1;
  if (start >= size) {
    orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  auto* bytes = static_cast<orx_byte*>(orx_heap_alloc(size - start));
  if (!bytes) return nullptr;
  std::memcpy(bytes, contents.get() + start, size - start);
  *id_length = size - start;
  *id = bytes;
  return reinterpret_cast<char*>(contents.release());
}

struct orx_build_id* _orx_set_build_id(orx* abfd, const orx_byte* desc, uint32_t size) {
  auto* id = static_cast<struct orx_build_id*>(
      orx_pool_alloc(abfd, sizeof(struct orx_build_id) + std::size_t{size}));
  if (!id) return nullptr;
  auto* bytes = reinterpret_cast<orx_byte*>(id + 1);
  std::memcpy(bytes, desc, size);
  id->size = size;
  id->data = bytes;
  abfd->build_id = id;
  return id;
}

const struct orx_build_id* orx_build_id(orx* abfd) {
  if (abfd->build_id && abfd->build_id->size != 0) return abfd->build_id;
  asection* s = orx_find_section(abfd, build_id_section_name);
  if (!s || !(s->flags & SECT_HAS_CONTENTS)) {
    orx_set_error(orx_err_no_debug_section);
    return nullptr;
  }
  if (s->size < min_build_id_section_size) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  orx_byte* raw = nullptr;
  if (!orx_malloc_and_get_section(abfd, s, &raw)) return nullptr;
  unique_free_ptr<orx_byte> contents(raw);

  // The first note of type 3 owned by "QRV" with a nonempty descriptor is the identifier. A note
  // whose declared sizes leave the section ends the walk.
  byte_cursor c(contents.get(), static_cast<std::size_t>(s->size), abfd->target->header);
  while (c.remaining() >= note_head_size) {
    const uint32_t name_size = c.u32();
    const uint32_t desc_size = c.u32();
    const uint32_t type = c.u32();
    const orx_byte* name = c.bytes(name_size);
    c.skip(padding_to_4(name_size));
    const orx_byte* desc = c.bytes(desc_size);
    if (!c.ok()) break;
    if (type == note_type_build_id && name_size == sizeof note_owner &&
        std::memcmp(name, note_owner, sizeof note_owner) == 0 && desc_size >= 1 &&
        desc_size <= max_build_id_size) {
      return _orx_set_build_id(abfd, desc, desc_size);
    }
    c.skip(padding_to_4(desc_size));
  }
  orx_set_error(orx_err_bad_operation);
  return nullptr;
}

char* orx_locate_debuglink_file(orx* abfd, const char* global_dir) {
  uint32_t crc = 0;
  return find_separate_debug_file(abfd, global_dir, true, get_debuglink_name, check_debuglink_crc,
                                  &crc);
}

char* orx_locate_debugaltlink_file(orx* abfd, const char* global_dir) {
  return find_separate_debug_file(abfd, global_dir, true, get_debugaltlink_name, check_file_exists,
                                  nullptr);
}

char* orx_locate_build_id_file(orx* abfd, const char* global_dir) {
  const struct orx_build_id* id = nullptr;
  return find_separate_debug_file(abfd, global_dir, false, get_build_id_name, check_build_id_file,
                                  &id);
}

const char* _orx_set_system_debug_dir(const char* dir) {
  const char* previous = system_debug_dir;
  system_debug_dir = dir;
  return previous;
}
