// Archive reading shared with the format readers: the archive's private record, the parsed
// member header every member descriptor carries, and the generic archive operations that the
// archive-capable target vectors name in their slots.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "orx/orx.h"

struct archive_member_cache;
struct parsed_member_header;

// The archive descriptor's `format_data`, zero-filled at recognition (pool memory).
struct archive_data {
  file_ptr first_member_position;      // first ordinary member header (always even)
  archive_member_cache* member_cache;  // header position -> opened member; heap, on first use
  armap_entry* map_entries;            // the symbol map (pool), or null when none was read
  long map_entry_count;
  char* long_names;                    // converted long-name table, NUL-terminated, or null
  orx_size_type long_names_size;       // without the added NUL
  parsed_member_header* named_header;  // the header last read to name a map entry's member
                                       // (heap, freed with the archive), or null
  file_ptr named_position;             // where that header was read
  int64_t map_timestamp;               // used only when writing archives
  file_ptr map_date_position;          // used only when writing archives
  void* format_private;
};
static_assert(std::is_trivially_destructible_v<archive_data>);

// A member descriptor's `member_header`: one heap block (freed with the descriptor). Its first
// part is the raw header and the data size that the I/O layer reads.
struct parsed_member_header {
  member_header_view view;            // raw 60 bytes; parsed_size is the member's data size
  orx_size_type name_extra;           // length of a BSD-4.4 inline name, else 0
  const char* member_name;            // inside this block or inside the long-name table
  uint64_t nested_origin;             // thin archives: header position inside a nested archive
  archive_member_cache* owner_cache;  // the cache holding the member, or null
  file_ptr cache_key;                 // the member's header position in `owner_cache`
  orx* member;                        // the descriptor this header belongs to, once cached
  parsed_member_header* cache_next;   // chain of `owner_cache`'s bucket
  // Name storage (plain and BSD-4.4 names, NUL-terminated) follows the record.
};

inline archive_data* archive_data_of(const orx* archive) {
  return static_cast<archive_data*>(archive->format_data);
}
// The archive's data; null, with "invalid operation" set, for a descriptor that has none.
inline archive_data* archive_data_or_fail(const orx* archive) {
  archive_data* d = archive_data_of(archive);
  if (!d) orx_set_error(orx_err_bad_operation);
  return d;
}

inline parsed_member_header* parsed_header_of(const orx* member) {
  return static_cast<parsed_member_header*>(member->member_header);
}
inline orx_size_type member_data_size(const parsed_member_header* h) { return h->view.parsed_size; }

// Starts a member's status: clears `status` and gives the member's parsed header, or null with
// "invalid operation" set for a descriptor that is no archive member.
const parsed_member_header* begin_member_status(const orx* member, struct stat* status);

// ---------------------------------------------------------------------------------------------
// The generic archive operations. Every vector whose archives this module reads (pe-i386,
// pe-bigobj-i386, pei-i386, elf32-i386, elf32-iamcu, elf32-little, elf32-big, plugin) takes its
// archive slots from with_archive_slots (below).

// Recognises a static or thin archive (magic, symbol map, long-name table, first member).
recognizer_cleanup orx_archive_recognize(orx* abfd);

// Reads whichever symbol map the archive has, or none.
[[nodiscard]] bool read_any_archive_map(orx* archive);
[[nodiscard]] bool read_bsd_map(orx* archive);
[[nodiscard]] bool read_coff_map(orx* archive);
[[nodiscard]] bool read_map_64(orx* archive);

// Reads the long-name table if the member at `first_member_position` is one.
[[nodiscard]] bool orx_archive_read_long_name_table(orx* archive);

// Reads the member header at `position` (at the current position when it is -1), with a
// BSD-4.4 inline name; returns a heap parsed_member_header the caller owns, or null.
[[nodiscard]] void* orx_archive_read_member_header(orx* archive, file_ptr position);

// The one way members are made: the member whose header is at `position`, from the cache or
// newly opened.
[[nodiscard]] orx* open_member_at(orx* archive, file_ptr position);
// A new descriptor of the member whose header is at `position`, never taken from or put into
// the member cache (the caller closes it).
[[nodiscard]] orx* open_uncached_member_at(orx* archive, file_ptr position);

[[nodiscard]] orx* orx_archive_next_member(orx* archive, orx* previous);
[[nodiscard]] orx* orx_archive_member_at_index(orx* archive, long index);
// The file name the member of map entry `index` has when opened, found without opening it:
// from the member cache, else from the member header at the entry's position (for thin
// archives, whose members are files of their own, the member is opened). Null with the error
// set when the member could not be opened. The text lives until the next call for the archive
// or until the archive is closed.
[[nodiscard]] const char* orx_archive_member_name_at_index(orx* archive, long index);
int orx_archive_stat_member(orx* member, struct stat* status);

// Closing: an archive closes its nested archives and every member still cached; a member
// leaves the cache that holds it.
bool orx_archive_close_format(orx* abfd);

// Takes a member out of the cache of its archive (nothing for other descriptors); safe to call
// more than once. orx_archive_close_format calls it, but a member recognised by a vector whose
// close does not (the text formats) is only taken out if the descriptor's freeing calls it too.
void orx_archive_forget_member(orx* member);

// `v` with the archive slots of this module (recognition, closing, the symbol map, the long-name
// table and the members) and the ar format's member names: a name in a member header ends with
// '/' inside its 16-byte field.
constexpr orx_target_vector with_archive_slots(orx_target_vector v) {
  v.archive_pad_char = '/';
  v.archive_name_max = 15;
  v.recognize[orx_kind_archive] = orx_archive_recognize;
  v.close_format = orx_archive_close_format;
  v.read_archive_map = read_any_archive_map;
  v.read_long_name_table = orx_archive_read_long_name_table;
  v.read_member_header = orx_archive_read_member_header;
  v.next_archive_member = orx_archive_next_member;
  v.member_at_index = orx_archive_member_at_index;
  v.stat_member = orx_archive_stat_member;
  return v;
}

// Test and diagnostic access: the member cached at `position`, or null.
orx* _orx_archive_cached_member(orx* archive, file_ptr position);
