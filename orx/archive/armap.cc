// Archive symbol maps: the BSD form, the 32-bit and 64-bit big-endian forms, and the walk over
// the map that the front end prints as the archive index.
#include <cstdlib>
#include <cstring>

#include "orx/archive/archive-format.h"
#include "orx/archive/archive.h"
#include "orx/internal.h"

namespace {

void set_unless_system(orx_error_type code) {
  if (orx_last_error() != orx_err_system) orx_set_error(code);
}

bool round_up_even(uint64_t value, uint64_t* out) {
  if (!checked_add(value, value & 1, out)) return false;
  return *out <= static_cast<uint64_t>(INT64_MAX);
}

// The header of the map member at `first_member_position`: its data size and where its data
// starts (the archive is left positioned there).
struct map_member {
  uint64_t data_size;
  uint64_t data_start;
};

bool read_map_header(orx* archive, archive_data* d, map_member* out) {
  auto* h = static_cast<parsed_member_header*>(
      orx_archive_read_member_header(archive, d->first_member_position));
  if (!h) return false;
  out->data_size = member_data_size(h);
  out->data_start =
      static_cast<uint64_t>(d->first_member_position) + archive_header_size + h->name_extra;
  std::free(h);
  return true;
}

// Reads exactly `count` bytes at the current position; on a short read "malformed archive"
// unless the host failed.
bool read_exact(orx* archive, void* buffer, uint64_t count) {
  file_ptr got = orx_read_bytes(buffer, count, archive);
  if (got < 0 || static_cast<uint64_t>(got) != count) {
    set_unless_system(orx_err_bad_archive);
    return false;
  }
  return true;
}

// Fills the entries of a big-endian map whose positions (`width` bytes each) were read into the
// tail of the entry array, followed by the name area of `names_size` bytes and a NUL. Entry i
// only overwrites bytes below position i + 1, so each position is taken before it is reached.
void fill_big_endian_entries(orx_byte* block, uint64_t count, unsigned width, char* names,
                             uint64_t names_size) {
  auto* entries = reinterpret_cast<armap_entry*>(block);
  const orx_byte* positions = block + count * (sizeof(armap_entry) - width);
  const char* end = names + names_size;  // the added NUL
  const char* next = names;
  for (uint64_t i = 0; i < count; ++i) {
    const orx_byte* p = positions + i * width;
    uint64_t position = width == 4 ? orx_getb32(p) : orx_getb64(p);
    const char* name = end;
    // When the names run out, the remaining entries get the empty name at the final NUL.
    if (next < end) {
      name = next;
      next += std::strlen(next) + 1;
    }
    entries[i].name = name;
    entries[i].member_position = static_cast<file_ptr>(position);
  }
}

bool finish_map(orx* archive, archive_data* d, armap_entry* entries, uint64_t count,
                const map_member& m) {
  uint64_t next;
  if (!checked_add(m.data_start, m.data_size, &next) || !round_up_even(next, &next)) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  d->map_entries = entries;
  d->map_entry_count = static_cast<long>(count);
  d->first_member_position = static_cast<file_ptr>(next);
  archive->has_archive_map = 1;
  return true;
}

bool field_is(const char* field, const char* name16) { return std::memcmp(field, name16, 16) == 0; }

}  // namespace

bool read_bsd_map(orx* archive) {
  archive_data* d = archive_data_of(archive);
  map_member m;
  if (!read_map_header(archive, d, &m)) return false;
  uint64_t size = m.data_size;
  if (size <= 7) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  orx_size_type limit = orx_readable_limit(archive);
  if (limit != 0 && size > limit) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  // One byte more than the map: the last name ends inside the block even when the file does not
  // terminate it.
  auto* raw = static_cast<orx_byte*>(orx_pool_read(archive, size + 1, size));
  if (!raw) return false;
  raw[size] = 0;
  byte_cursor c(raw, static_cast<std::size_t>(size), archive->target->header);
  uint64_t array_size = c.u32();
  if (array_size > size - 8 || array_size % 8 != 0) {
    orx_set_error(orx_err_wrong_format);
    orx_pool_release(archive, raw);
    return false;
  }
  uint64_t count = array_size / 8;
  uint64_t strings_size = size - 8 - array_size;
  const char* strings = reinterpret_cast<const char*>(raw) + 8 + array_size;
  auto* entries = pool_new_array<armap_entry>(archive, static_cast<std::size_t>(count));
  if (!entries && count != 0) {
    orx_pool_release(archive, raw);
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t name_offset = c.u32();
    uint64_t position = c.u32();
    if (name_offset >= strings_size) {
      orx_set_error(orx_err_bad_archive);
      orx_pool_release(archive, raw);
      return false;
    }
    entries[i].name = strings + name_offset;
    entries[i].member_position = static_cast<file_ptr>(position);
  }
  if (!finish_map(archive, d, entries, count, m)) {
    orx_pool_release(archive, raw);
    return false;
  }
  return true;
}

bool read_coff_map(orx* archive) {
  archive_data* d = archive_data_of(archive);
  map_member m;
  if (!read_map_header(archive, d, &m)) return false;
  orx_byte count_bytes[4];
  if (!read_exact(archive, count_bytes, sizeof count_bytes)) return false;
  uint64_t count = orx_getb32(count_bytes);
  uint64_t size = m.data_size;
  orx_size_type limit = orx_readable_limit(archive);
  if (size < 4 || (limit != 0 && size > limit) || size - 4 < 4 * count) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  uint64_t names_size = size - 4 - 4 * count;
  uint64_t block_size = 16 * count + names_size + 1;  // size < 2^34, so no wrap
  if (limit != 0 && limit < 4 * count) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  auto* block = static_cast<orx_byte*>(orx_pool_alloc(archive, block_size));
  if (!block) return false;
  // The positions go to the tail of the entry array and are widened in place.
  char* names = reinterpret_cast<char*>(block) + 16 * count;
  if (!read_exact(archive, block + 12 * count, 4 * count) ||
      !read_exact(archive, names, names_size)) {
    orx_pool_release(archive, block);
    return false;
  }
  names[names_size] = '\0';
  fill_big_endian_entries(block, count, 4, names, names_size);
  if (!finish_map(archive, d, reinterpret_cast<armap_entry*>(block), count, m) ||
      orx_set_position(archive, d->first_member_position, SEEK_SET) != 0) {
    d->map_entries = nullptr;
    d->map_entry_count = 0;
    archive->has_archive_map = 0;
    orx_pool_release(archive, block);
    return false;
  }

  // A second map of the same kind right after the first is skipped: the member walk starts
  // after it. Only its raw header is looked at, and its failure changes nothing.
  orx_error_type saved = orx_last_error();
  char raw[archive_header_size];
  uint64_t second_size;
  if (orx_read_bytes(raw, sizeof raw, archive) == static_cast<file_ptr>(sizeof raw) &&
      raw[0] == '/' && raw[1] == ' ' &&
      std::memcmp(raw + ar_terminator_field.offset, archive_header_terminator, 2) == 0) {
    const char* f = raw + ar_size_field.offset;
    std::size_t i = 0;
    while (i < ar_size_field.width && f[i] == ' ') ++i;
    second_size = 0;
    std::size_t digits = 0;
    for (; i < ar_size_field.width && f[i] >= '0' && f[i] <= '9'; ++i, ++digits)
      second_size = second_size * 10 + (f[i] - '0');
    uint64_t next;
    if (digits != 0 &&
        checked_add(static_cast<uint64_t>(d->first_member_position),
                    archive_header_size + second_size, &next) &&
        round_up_even(next, &next))
      d->first_member_position = static_cast<file_ptr>(next);
  }
  if (saved < orx_err_member_input) orx_set_error(saved);
  return true;
}

bool read_map_64(orx* archive) {
  archive_data* d = archive_data_of(archive);
  if (orx_set_position(archive, d->first_member_position, SEEK_SET) != 0) return false;
  char name[16];
  file_ptr got = orx_read_bytes(name, sizeof name, archive);
  if (got == 0) {
    archive->has_archive_map = 0;
    return true;
  }
  if (got != static_cast<file_ptr>(sizeof name) ||
      orx_set_position(archive, d->first_member_position, SEEK_SET) != 0)
    return false;
  if (field_is(name, coff_map_name)) return read_coff_map(archive);
  if (!field_is(name, map64_name)) {
    archive->has_archive_map = 0;
    return true;
  }

  map_member m;
  if (!read_map_header(archive, d, &m)) return false;
  uint64_t size = m.data_size;
  orx_size_type limit = orx_readable_limit(archive);
  if (limit != 0 && size > limit) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  orx_byte count_bytes[8];
  if (!read_exact(archive, count_bytes, sizeof count_bytes)) return false;
  uint64_t count = orx_getb64(count_bytes);
  uint64_t positions_size, names_size, table_size, block_size;
  if (count > 0x1ffffffffffffffeull || count >= (uint64_t{1} << 60) ||
      !checked_mul(count, 8, &positions_size) || !checked_add(positions_size, 8, &names_size) ||
      size < names_size) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  names_size = size - names_size;
  if (!checked_mul(count, 16, &table_size) || !checked_add(table_size, names_size, &block_size) ||
      !checked_add(block_size, 1, &block_size) || block_size <= table_size ||
      block_size <= names_size) {
    orx_set_error(orx_err_bad_archive);
    return false;
  }
  if (limit != 0 && limit < positions_size) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  auto* block = static_cast<orx_byte*>(orx_pool_alloc(archive, block_size));
  if (!block) return false;
  char* names = reinterpret_cast<char*>(block) + table_size;
  if (!read_exact(archive, block + 8 * count, positions_size) ||
      !read_exact(archive, names, names_size)) {
    orx_pool_release(archive, block);
    return false;
  }
  names[names_size] = '\0';
  fill_big_endian_entries(block, count, 8, names, names_size);
  if (!finish_map(archive, d, reinterpret_cast<armap_entry*>(block), count, m)) {
    orx_pool_release(archive, block);
    return false;
  }
  return true;
}

bool read_any_archive_map(orx* archive) {
  archive_data* d = archive_data_or_fail(archive);
  if (!d) return false;
  archive->has_archive_map = 0;
  if (orx_set_position(archive, d->first_member_position, SEEK_SET) != 0) return false;
  char name[16];
  file_ptr got = orx_read_bytes(name, sizeof name, archive);
  if (got == 0) return true;  // an archive without members
  if (got != static_cast<file_ptr>(sizeof name) ||
      orx_set_position(archive, d->first_member_position, SEEK_SET) != 0)
    return false;

  if (field_is(name, bsd_map_name) || field_is(name, bsd_map_slash_name))
    return read_bsd_map(archive);
  if (field_is(name, coff_map_name)) return read_coff_map(archive);
  if (field_is(name, map64_name)) return read_map_64(archive);
  if (field_is(name, bsd44_map_name_field)) {
    char head[archive_header_size + bsd44_map_inline_name_size];
    if (orx_read_bytes(head, sizeof head, archive) != static_cast<file_ptr>(sizeof head) ||
        orx_set_position(archive, d->first_member_position, SEEK_SET) != 0)
      return false;
    // Both "__.SYMDEF SORTED" and "__.SYMDEF" begin so.
    if (std::memcmp(head + archive_header_size, bsd_map_inline_name,
                    sizeof bsd_map_inline_name - 1) == 0)
      return read_bsd_map(archive);
  }
  return true;
}

long orx_armap_next(orx* archive, long previous, armap_entry** entry) {
  // Whether a map was read is taken from the map itself: the archive data travels with the
  // recognition snapshots, the descriptor's has_archive_map mark does not. Only the map readers
  // here set that mark, so with it the format data is an archive_data.
  const archive_data* d = archive->kind == orx_kind_archive && archive->has_archive_map
                              ? archive_data_of(archive)
                              : nullptr;
  if (!d || !d->map_entries) {
    orx_set_error(orx_err_bad_operation);
    return -1;
  }
  if (previous < -1 || previous >= d->map_entry_count - 1) return -1;
  long next = previous + 1;
  *entry = &d->map_entries[next];
  return next;
}

const char* orx_armap_member_name(orx* archive, long index) {
  if (archive->target->member_at_index == orx_archive_member_at_index)
    return orx_archive_member_name_at_index(archive, index);
  orx* member = orx_member_at_index(archive, index);
  if (!member) return nullptr;
  return member->file_name ? member->file_name : "";
}
