// Sections: the four standard sections, the per-descriptor list and name table, creation,
// lookup and the generic contents reader.
#include <cstdlib>
#include <cstring>

#include "orx/compress.h"
#include "orx/internal.h"

// The serial the next created section receives; shared by all descriptors and advanced only under
// the lock in finish_new_section. The standard sections use 0 to 3.
unsigned _orx_section_id = 16;

namespace {

// Each section lives inside its hash entry, so the name table owns the section storage and
// entry_of can step back from a section to its entry.
struct section_hash_entry {
  orx_hash_entry root;
  asection section;
};

// Only valid for sections made by new_section; the four standard sections are not inside an entry.
section_hash_entry* entry_of(asection* s) {
  return reinterpret_cast<section_hash_entry*>(reinterpret_cast<char*>(s) -
                                               offsetof(section_hash_entry, section));
}

// Being constexpr, it lets the standard sections below be initialized at compile time, before any
// dynamic initializer could use them.
constexpr asection make_std_section(const char* name, unsigned id, flagword flags, asymbol* sym) {
  asection s{};
  s.name = name;
  s.serial = id;
  s.flags = flags;
  s.section_symbol = sym;
  return s;
}

}  // namespace

// Declared ahead so each standard section can point at its symbol while each symbol points back at
// its section.
extern asymbol _orx_std_symbols[4];
asection orx_com_section = make_std_section("*COM*", 0, SECT_IS_COMMON, &_orx_std_symbols[0]);
asection orx_und_section = make_std_section("*UND*", 1, 0, &_orx_std_symbols[1]);
asection orx_abs_section = make_std_section("*ABS*", 2, 0, &_orx_std_symbols[2]);
asection orx_ind_section = make_std_section("*IND*", 3, 0, &_orx_std_symbols[3]);

asymbol _orx_std_symbols[4] = {
    {nullptr, "*COM*", 0, SYM_SECTION, &orx_com_section, {nullptr}},
    {nullptr, "*UND*", 0, SYM_SECTION, &orx_und_section, {nullptr}},
    {nullptr, "*ABS*", 0, SYM_SECTION, &orx_abs_section, {nullptr}},
    {nullptr, "*IND*", 0, SYM_SECTION, &orx_ind_section, {nullptr}},
};

namespace {

// The first-character test lets ordinary names skip all four comparisons.
asection* standard_section(const char* name) {
  if (name[0] != '*') return nullptr;
  if (std::strcmp(name, "*COM*") == 0) return &orx_com_section;
  if (std::strcmp(name, "*UND*") == 0) return &orx_und_section;
  if (std::strcmp(name, "*ABS*") == 0) return &orx_abs_section;
  if (std::strcmp(name, "*IND*") == 0) return &orx_ind_section;
  return nullptr;
}

// The table's construction hook; it asks for a new entry only when the table supplies none.
orx_hash_entry* section_entry_new(orx_hash_entry* entry, orx_hash_table* table,
                                  const char* string) {
  if (!entry) entry = orx_hash_new_entry(nullptr, table, string);
  return entry;
}

// The common tail of section creation: number, attach format data, append to the list.
asection* finish_new_section(orx* abfd, section_hash_entry* e, const char* name) {
  asection* s = &e->section;
  // The whole section is zeroed before any field is set, so every field the code below leaves
  // alone starts at zero.
  std::memset(s, 0, sizeof *s);
  s->name = name;
  // The serial, ordinal and list links are assigned under the global lock.
  if (!orx_take_lock()) return nullptr;
  s->serial = _orx_section_id;
  s->ordinal = abfd->section_count;
  s->owner_file = abfd;
  // When the target refuses the section, its entry is taken back out of the table, so a later
  // lookup cannot find a half-made section.
  if (!abfd->target->section_created(abfd, s)) {
    orx_hash_remove(&abfd->section_table, name, &e->root);
    (void)orx_drop_lock();
    return nullptr;
  }
  // Counters advance only after the hook succeeds, so a refused section uses up neither a serial
  // nor an ordinal.
  ++_orx_section_id;
  ++abfd->section_count;
  // Appends to the end of the doubly linked list, which keeps creation order.
  s->prev = abfd->last_section;
  if (abfd->last_section)
    abfd->last_section->next = s;
  else
    abfd->sections = s;
  abfd->last_section = s;
  (void)orx_drop_lock();
  return s;
}

asection* new_section(orx* abfd, const char* name) {
  auto* e = reinterpret_cast<section_hash_entry*>(
      orx_hash_lookup(&abfd->section_table, name, true, false));
  if (!e) return nullptr;
  // A fresh entry has no name yet; a named one means the name is taken.
  if (e->section.name != nullptr) {
    // Already present: a second section of the same name goes right after the first.
    auto* n = reinterpret_cast<section_hash_entry*>(
        orx_hash_insert_after(&abfd->section_table, &e->root, name));
    if (!n) return nullptr;
    e = n;
  }
  return finish_new_section(abfd, e, name);
}

}  // namespace

// Bucket count for a new section table; _orx_section_list_clear compares against it to tell
// whether the table is still new.
constexpr unsigned section_table_buckets = 13;

bool _orx_section_table_init(orx* abfd) {
  return orx_hash_table_init(&abfd->section_table, section_entry_new, sizeof(section_hash_entry),
                             section_table_buckets);
}

// The sections live in the table's entries, so rebuilding the table also frees them, and the list
// fields are reset to match.
void _orx_section_list_clear(orx* abfd) {
  // A table that never held a section is as a new one would be: most recognition attempts fail
  // before they make any, and each failed attempt is undone here.
  const orx_hash_table& t = abfd->section_table;
  bool unused =
      t.buckets && t.entry_count == 0 && t.bucket_count == section_table_buckets && !t.frozen;
  if (!unused) {
    orx_hash_table_free(&abfd->section_table);
    (void)_orx_section_table_init(abfd);
  }
  abfd->sections = nullptr;
  abfd->last_section = nullptr;
  abfd->section_count = 0;
}

// A standard name returns the shared standard section, an existing name returns the first section
// with that name, and only then is a new section made.
asection* orx_section_for_name(orx* abfd, const char* name) {
  if (abfd->output_started) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  if (asection* s = standard_section(name)) return s;
  if (asection* s = orx_find_section(abfd, name)) return s;
  return new_section(abfd, name);
}

// Always makes a new section, even when the name is already used or is a standard name.
asection* orx_add_section_always(orx* abfd, const char* name, flagword flags) {
  if (abfd->output_started) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  asection* s = new_section(abfd, name);
  if (s) s->flags = flags;
  return s;
}

asection* orx_add_section(orx* abfd, const char* name, flagword flags) {
  if (!abfd || !name || abfd->output_started) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  // A name already taken returns null without setting an error, unlike the checks above.
  if (standard_section(name) || orx_find_section(abfd, name)) return nullptr;
  asection* s = new_section(abfd, name);
  if (s) s->flags = flags;
  return s;
}

asection* orx_find_section(orx* abfd, const char* name) {
  auto* e = reinterpret_cast<section_hash_entry*>(
      orx_hash_lookup(&abfd->section_table, name, false, false));
  // A fresh entry whose section has no name is not a section yet.
  return e && e->section.name ? &e->section : nullptr;
}

// Walks the rest of the bucket chain after the given section, comparing hashes first and names
// second; it depends on duplicates being inserted after the first.
asection* orx_find_next_section(orx* abfd, asection* section) {
  (void)abfd;
  section_hash_entry* e = entry_of(section);
  for (orx_hash_entry* n = e->root.next; n; n = n->next) {
    if (n->hash != e->root.hash) continue;
    auto* se = reinterpret_cast<section_hash_entry*>(n);
    if (std::strcmp(se->section.name, section->name) == 0) return &se->section;
  }
  return nullptr;
}

asection* orx_find_section_if(orx* abfd, const char* name,
                              bool (*predicate)(orx*, asection*, void*), void* arg) {
  for (asection* s = orx_find_section(abfd, name); s; s = orx_find_next_section(abfd, s))
    if (predicate(abfd, s, arg)) return s;
  return nullptr;
}

// The buffer holds the template, a '.', up to six digits and the NUL, which the limit of 1000000
// guarantees. Given ".text" and a counter of 3, it tries ".text.3", then ".text.4", and leaves the
// counter one past the name returned.
char* orx_get_unique_section_name(orx* abfd, const char* templ, int* counter) {
  std::size_t len = std::strlen(templ);
  char* name = static_cast<char*>(orx_pool_alloc(abfd, len + 8));
  if (!name) return nullptr;
  // A null counter or one at zero or below starts the search at 1.
  int n = counter && *counter > 0 ? *counter : 1;
  for (;; ++n) {
    if (n >= 1000000) ORX_FAIL_INTERNAL();
    std::snprintf(name, len + 8, "%s.%d", templ, n);
    if (!orx_find_section(abfd, name)) break;
  }
  if (counter) *counter = n + 1;
  return name;
}

void orx_map_over_sections(orx* abfd, void (*fn)(orx*, asection*, void*), void* arg) {
  unsigned calls = 0;
  for (asection* s = abfd->sections; s; s = s->next, ++calls) fn(abfd, s, arg);
  // The walk must visit exactly section_count sections; any other number fails internally.
  if (calls != abfd->section_count) ORX_FAIL_INTERNAL();
}

asection* orx_first_section_where(orx* abfd, bool (*predicate)(orx*, asection*, void*), void* arg) {
  for (asection* s = abfd->sections; s; s = s->next)
    if (predicate(abfd, s, arg)) return s;
  return nullptr;
}

void orx_section_set_flags(asection* section, flagword flags) { section->flags = flags; }

// Sections without an owner, such as the standard ones, and sections of a descriptor whose output
// has started cannot be resized.
bool orx_section_set_size(asection* section, orx_size_type size) {
  orx* owner = section->owner_file;
  if (!owner || owner->output_started) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  section->size = size;
  return true;
}

// A section without an owner is not in any table, so only its name changes.
void orx_section_rename(asection* section, const char* name) {
  orx* abfd = section->owner_file;
  if (!abfd) {
    section->name = name;
    return;
  }
  section_hash_entry* e = entry_of(section);
  // The entry is taken out under its old name and filed again below at the head of the bucket for
  // the new name's hash.
  orx_hash_remove(&abfd->section_table, section->name, &e->root);
  section->name = name;
  // Re-file the entry under its new name.
  orx_hash_table* t = &abfd->section_table;
  e->root.string = name;
  e->root.hash = orx_hash_string(name);
  unsigned slot = static_cast<unsigned>(e->root.hash % t->bucket_count);
  e->root.next = t->buckets[slot];
  t->buckets[slot] = &e->root;
  ++t->entry_count;
}

// When writing the current size is the limit; when reading, the raw size is used when it is
// nonzero, otherwise the current size.
orx_size_type orx_section_read_limit(const orx* abfd, const asection* section) {
  if (abfd->direction == orx_dir_write) return section->size;
  return section->raw_size ? section->raw_size : section->size;
}

bool orx_read_section(orx* abfd, asection* section, void* buffer, file_ptr offset,
                      orx_size_type count) {
  // A zero count succeeds before any check, even with a null section.
  if (count == 0) return true;
  if (!section) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  // A null buffer is allowed only for a mapped section, and the target's reader is asked to map
  // it.
  if (!buffer) {
    if (section->mapped)
      return abfd->target->read_section_contents(abfd, section, nullptr, offset, count);
    orx_set_error(orx_err_bad_value);
    return false;
  }
  orx_size_type limit = orx_section_read_limit(abfd, section);
  // The check avoids overflow by comparing count with limit minus offset: with limit 100, offset
  // 90 and count 20, 20 exceeds 10 and the read fails.
  if (offset < 0 || static_cast<orx_size_type>(offset) > limit ||
      count > limit - static_cast<orx_size_type>(offset)) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  // Constructor sections and sections without contents read as zeros.
  if ((section->flags & SECT_CONSTRUCTOR) || !(section->flags & SECT_HAS_CONTENTS)) {
    std::memset(buffer, 0, count);
    return true;
  }
  if (!(section->flags & SECT_IN_MEMORY))
    return abfd->target->read_section_contents(abfd, section, buffer, offset, count);
  // A section marked as in memory but holding no data loses the mark before the error is returned.
  if (!section->data) {
    section->flags &= ~SECT_IN_MEMORY;
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  std::memcpy(buffer, section->data + offset, count);
  return true;
}

bool _orx_generic_get_section_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                       orx_size_type count) {
  // Compressed sections cannot be read here.
  if (section->compress_status != 0) {
    orx_report("%pB: unable to get decompressed section %pA", abfd, section);
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  if (section->mapped && (buffer || section->data)) {
    orx_report("%pB: mapped section %pA has non-NULL buffer", abfd, section);
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  if (count == 0) return true;
  orx_size_type limit = orx_section_read_limit(abfd, section);
  uint64_t end;
  // checked_add rejects an offset plus count that wraps; the sum must also stay within the read
  // limit.
  if (offset < 0 || !checked_add(static_cast<uint64_t>(offset), count, &end) || end > limit) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  uint64_t file_end;
  if (section->file_pos < 0 ||
      !checked_add(static_cast<uint64_t>(section->file_pos), end, &file_end)) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  // In a member of a regular archive, the read must end within the member size parsed from its
  // header.
  if (abfd->archive && !abfd->archive->thin_archive && abfd->member_header &&
      file_end > static_cast<member_header_view*>(abfd->member_header)->parsed_size) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  // A null buffer is rejected only after every bounds check has passed.
  if (!buffer) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  return orx_read_at(abfd, section->file_pos + offset, buffer, count);
}

bool orx_malloc_and_get_section(orx* abfd, asection* section, orx_byte** buffer) {
  // Mapped sections are an internal failure here; the buffer is cleared so the full-section reader
  // starts with no buffer.
  if (section->mapped) ORX_FAIL_INTERNAL();
  *buffer = nullptr;
  return orx_read_full_section(abfd, section, buffer);
}

// True means the size cannot be right, and an error has been set; false also covers every case
// this test does not judge.
bool orx_section_size_implausible(orx* abfd, asection* section) {
  orx_size_type size = orx_section_read_limit(abfd, section);
  if (size == 0) return false;
  if ((section->flags & (SECT_IN_MEMORY | SECT_LINKER_CREATED)) ||
      !(section->flags & SECT_HAS_CONTENTS))
    return false;
  if (abfd->target->flavour == orx_flavour_mmo) return false;
  orx_size_type file_size = orx_readable_limit(abfd);
  if (file_size == 0) return false;
  // For a compressed section, a size of more than ten times the file is implausible: a 1000-byte
  // file with a 20000-byte section gives 2000 > 1000. Otherwise the packed size is the one checked
  // against the file.
  if (section->compress_status >= 2) {
    if (section->size / 10 > file_size) {
      orx_set_error(orx_err_bad_value);
      return true;
    }
    size = section->packed_size;
  }
  // The section's file range must lie within the readable file, checked without overflow as in
  // orx_read_section.
  if (section->file_pos < 0 || static_cast<orx_size_type>(section->file_pos) > file_size ||
      size > file_size - static_cast<orx_size_type>(section->file_pos)) {
    orx_set_error(orx_err_truncated);
    return true;
  }
  return false;
}

// Gives a new section its section symbol, made by the target and named after the section.
bool orx_generic_section_created(orx* abfd, asection* section) {
  asymbol* sym = abfd->target->new_symbol(abfd);
  if (!sym) return false;
  sym->name = section->name;
  sym->value = 0;
  sym->flags = SYM_SECTION;
  sym->section = section;
  section->section_symbol = sym;
  return true;
}
