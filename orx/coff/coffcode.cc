// Recognition of i386 COFF objects and big objects: the file, optional and section headers, section
// names and flags, COMDAT sections, alignment, and the section-number index.
#include <cstdlib>
#include <cstring>

#include "orx/coff/coff-format.h"
#include "orx/coff/coff.h"
#include "orx/compress.h"
#include "orx/dwarf/dwarf2.h"

namespace {

// Reads an i386 COFF object or big object: coff_recognize_object reads and decodes the file header
// and any optional header through backend hooks, then coff_build_from_headers sets the descriptor
// flags, makes the format data and reads the section table in blocks. Each section record goes
// through coff_section_from_header, which resolves the name (long names point into the string
// table), runs the alignment and flag hooks, and, for COMDAT sections, consults a table built by
// one lazy walk over the raw symbols. On success free_heap_tables drops the COMDAT table and raw
// symbols but keeps the string table when names point into it. On failure release_heap_tables
// frees everything, and the descriptor's flags and format data are put back.
// coff_section_by_number maps symbol section numbers to sections through an index that is rebuilt
// whenever the section count changes.
const orx_swap_slots& le = orx_little_endian_slots;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// After a failed header read the error says "not this format", unless the host failed.
void refuse_unless_system_error() {
  if (orx_last_error() != orx_err_system) orx_set_error(orx_err_wrong_format);
}

// Whether `count` bytes at `position` can lie inside the descriptor; true when its size is unknown.
bool fits_in_file(orx* abfd, uint64_t position, uint64_t count) {
  orx_size_type limit = orx_readable_limit(abfd);
  if (limit == 0) return true;
  // position is checked first so that limit - position cannot wrap; with limit 100 and position
  // 90, a count of 20 fails because 20 > 10.
  return position <= limit && count <= limit - position;
}

// ---------------------------------------------------------------------------------------------
// Section names.

int base64_digit(char c) {
  // Maps the standard base64 alphabet: A–Z to 0–25, a–z to 26–51, 0–9 to 52–61, '+' to 62 and '/'
  // to 63; any other character gives -1, and the caller then rejects the name.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The text after '/' of a long name, read as a signed decimal number that must fill the text:
// leading blanks and a sign are allowed, trailing characters are not.
bool decimal_offset(const char* field, uint64_t* offset) {
  char text[8];
  // The 8-byte name field need not be terminated, so its 7 characters after the '/' are copied
  // into a terminated buffer; NUL padding ends the text early, so "/12" followed by NULs reads as
  // 12.
  std::memcpy(text, field + 1, 7);
  text[7] = '\0';
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // At most seven digits fit, so the value cannot exceed 9999999 and the accumulation below cannot
  // overflow.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  // Any character other than the terminator after the digits, such as a trailing blank, makes the
  // field not a decimal offset, and it is then kept as a plain short name.
  if (*p != '\0') return false;
  // "-0" is accepted as offset 0, and every other negative value is refused.
  if (negative && value != 0) return false;
  *offset = value;
  return true;
}

// The section's name as a pool text, or null when a long name cannot be resolved.
const char* decode_section_name(orx* abfd, const coff_section_header* header) {
  const coff_format_backend* be = coff_backend(abfd);
  coff_format_data* cd = coff_data(abfd);
  const char* field = header->name;
  // The hook is called with the current setting and its result gates the long-name path; once a
  // '/' name is seen, long names are switched on for the descriptor.
  if (be->set_long_section_names(abfd, cd->long_section_names) && field[0] == '/') {
    (void)be->set_long_section_names(abfd, true);
    uint64_t offset = 0;
    bool have_offset = false;
    // A "//" prefix holds six base64 digits, most significant first; for instance "//AAAABA" gives
    // the digits 0,0,0,0,1,0 and so offset 64.
    if (field[1] == '/') {
      uint64_t value = 0;
      for (int i = 2; i < 8; ++i) {
        int digit = base64_digit(field[i]);
        // Checking before the multiply keeps the result within 32 bits, because 0x3ffffff * 64 +
        // 63 is 0xffffffff.
        if (digit < 0 || value > 0x3ffffff) return nullptr;
        value = value * 64 + static_cast<uint64_t>(digit);
      }
      offset = value;
      have_offset = true;
    } else {
      have_offset = decimal_offset(field, &offset);
    }
    if (have_offset) {
      if (!coff_read_string_table(abfd)) return nullptr;
      // The offset must leave at least three bytes of the table: with strings_length 100, offset
      // 97 is accepted and offset 98 is refused.
      if (offset + 2 >= cd->strings_length) return nullptr;
      // The name stays in the string table, which is then kept.
      cd->strings_referenced = true;
      // The returned name is a pointer into the string table, not a copy, so the table must
      // outlive the section.
      return cd->strings + offset;
    }
  }
  // A short name uses all eight bytes without a terminator when it is eight characters long, so
  // its length is counted before the pool copy.
  std::size_t n = 0;
  while (n < 8 && field[n] != '\0') ++n;
  return orx_pool_strdup(abfd, field, n);
}

// ---------------------------------------------------------------------------------------------
// The COMDAT table: open addressing over section numbers, on the heap while sections are built.

uint32_t comdat_hash(int32_t key) { return static_cast<uint32_t>(key) * 2654435761u; }

// Linear probing stops at the first unused slot, which works because entries are never removed one
// at a time and insertion keeps the table at most three-quarters full, so a free slot always
// exists.
coff_comdat_entry* comdat_find(const coff_comdat_table* t, int32_t key) {
  if (!t->slots) return nullptr;
  // The capacity is always a power of two (16, then doubled), so masking with capacity - 1 gives
  // the slot index.
  uint32_t mask = t->capacity - 1;
  for (uint32_t i = comdat_hash(key) & mask;; i = (i + 1) & mask) {
    coff_comdat_entry* e = &t->slots[i];
    if (!e->used) return nullptr;
    if (e->section_number == key) return e;
  }
}

bool comdat_grow(coff_comdat_table* t) {
  // An empty table starts at 16 slots, and each later growth doubles it.
  uint32_t capacity = t->capacity ? t->capacity * 2 : 16;
  // Doubling 0x80000000 wraps to zero, so that case is refused instead of making an empty table.
  if (capacity == 0) return false;
  auto* slots = static_cast<coff_comdat_entry*>(std::calloc(capacity, sizeof(coff_comdat_entry)));
  if (!slots) {
    orx_set_error(orx_err_out_of_memory);
    return false;
  }
  uint32_t mask = capacity - 1;
  // Each used entry is rehashed into the zeroed new array; the calloc zero-fill marks every new
  // slot as unused.
  for (uint32_t i = 0; t->slots && i < t->capacity; ++i) {
    if (!t->slots[i].used) continue;
    uint32_t j = comdat_hash(t->slots[i].section_number) & mask;
    while (slots[j].used) j = (j + 1) & mask;
    slots[j] = t->slots[i];
  }
  std::free(t->slots);
  t->slots = slots;
  t->capacity = capacity;
  return true;
}

// Inserts an empty entry for `key` (not present); null when the table cannot grow.
coff_comdat_entry* comdat_insert(coff_comdat_table* t, int32_t key) {
  // Growth happens before the insert would exceed three-quarters of the capacity: with capacity 16
  // and count 12, (13 * 4) = 52 > 48, so the table grows to 32. An unallocated table (capacity 0)
  // always grows. The 64-bit arithmetic keeps the products from overflowing.
  if ((static_cast<uint64_t>(t->count) + 1) * 4 > static_cast<uint64_t>(t->capacity) * 3 &&
      !comdat_grow(t))
    return nullptr;
  uint32_t mask = t->capacity - 1;
  uint32_t i = comdat_hash(key) & mask;
  while (t->slots[i].used) i = (i + 1) & mask;
  // The caller must have checked that the key is absent; a second insert of the same key would add
  // a second entry that comdat_find never reaches.
  coff_comdat_entry* e = &t->slots[i];
  e->used = true;
  e->section_number = key;
  ++t->count;
  return e;
}

void comdat_free(coff_comdat_table* t) {
  // Resetting the table to its empty value makes later finds return null and a later grow start
  // again at 16 slots.
  std::free(t->slots);
  *t = coff_comdat_table{};
}

// A name the walk found: a short name kept in `short_name`, else its string-table offset.
void keep_name(const coff_format_data* cd, const char* name, bool* is_short, char short_name[9],
               uint32_t* offset) {
  // A name inside the string table is stored as an offset, which stays valid only while that table
  // is kept; any other name is copied as a nine-byte short form.
  if (cd->strings && name >= cd->strings && name < cd->strings + cd->strings_length) {
    *is_short = false;
    *offset = static_cast<uint32_t>(name - cd->strings);
  } else {
    *is_short = true;
    std::memcpy(short_name, name, 9);
  }
}

const char* entry_name(const coff_format_data* cd, const coff_comdat_entry* e) {
  // Resolves a name that keep_name stored, either from the short copy or from the string table by
  // offset.
  return e->name_is_short ? e->short_name : cd->strings + e->name_offset;
}

const char* entry_symbol_name(const coff_format_data* cd, const coff_comdat_entry* e) {
  return e->symbol_name_is_short ? e->short_symbol_name : cd->strings + e->symbol_name_offset;
}

flagword comdat_selection_flags(uint8_t selection) {
  // Maps the aux record's selection to link-once flags: no-duplicates and associative sections add
  // nothing, same-size and exact-match add a duplicate rule, and any other value, including a
  // missing aux record (0), counts as plain link-once.
  switch (selection) {
    case coff_disk::comdat_no_duplicates:
    case coff_disk::comdat_associative: return 0;
    case coff_disk::comdat_any: return SECT_LINK_ONCE;
    case coff_disk::comdat_same_size: return SECT_LINK_ONCE | SECT_DUP_SAME_SIZE;
    case coff_disk::comdat_exact_match: return SECT_LINK_ONCE | SECT_DUP_SAME_CONTENTS;
    default: return SECT_LINK_ONCE;
  }
}

// Walks the raw symbol records once, noting for every section number its first symbol and the
// symbol that names the COMDAT. False only when the table cannot grow.
bool comdat_walk(orx* abfd, coff_comdat_table* table) {
  const coff_format_backend* be = coff_backend(abfd);
  coff_format_data* cd = coff_data(abfd);
  // A file with no symbols or no symbol table position has no COMDAT entries, and this is treated
  // as success.
  if (cd->raw_count == 0 || cd->symbol_table_position == 0) return true;
  // A failed symbol load also leaves the table empty without failing the section build.
  if (!coff_load_raw_symbols(abfd) || !cd->external_symbols) return true;
  const uint64_t size = be->symbol_entry_size;
  for (uint64_t i = 0; i < cd->raw_count;) {
    const orx_byte* record = cd->external_symbols + i * size;
    coff_internal_symbol sym;
    be->decode_symbol(abfd, record, &sym);
    // Aux records follow their symbol directly, so the walk skips 1 + aux_count records each time.
    uint64_t next = i + 1 + sym.aux_count;
    char buffer[9];
    const char* name = coff_symbol_name(abfd, &sym, buffer);
    if (!name) {
      orx_report("%pB: unable to load COMDAT section name", abfd);
      i = next;
      continue;
    }
    // A section number already in the table means this is a later symbol of that section; the
    // first one whose name matches the text after the section name's '$' becomes the COMDAT
    // symbol.
    if (coff_comdat_entry* existing = comdat_find(table, sym.section_number)) {
      if (!existing->has_symbol) {
        const char* dollar = std::strchr(entry_name(cd, existing), '$');
        // The symbol's first character is skipped before comparing: section ".text$foo" matches
        // symbol "_foo", because "foo" equals "foo". A section name without '$' takes the first
        // later symbol.
        const char* rest = name[0] != '\0' ? name + 1 : name;
        if (!dollar || std::strcmp(dollar + 1, rest) == 0) {
          existing->has_symbol = true;
          existing->symbol_index = static_cast<uint32_t>(i);
          keep_name(cd, name, &existing->symbol_name_is_short, existing->short_symbol_name,
                    &existing->symbol_name_offset);
        }
      }
      i = next;
      continue;
    }
    // The first symbol seen for a section number creates its entry; its single aux record, if
    // present, supplies the selection.
    uint8_t selection = 0;
    if (sym.aux_count == 1) {
      // An aux record that would lie past the end of the symbol table is reported, and the symbol
      // is skipped without an entry.
      if (i + 1 >= cd->raw_count) {
        orx_report("%pB: warning: no symbol for section '%s' found", abfd, name);
        i = next;
        continue;
      }
      coff_internal_aux aux;
      be->decode_aux(record + size, sym.type, sym.storage_class, 0, 1, &aux);
      selection = aux.selection;
    }
    // The insert returns null only when the table cannot grow, which is the walk's only failure.
    coff_comdat_entry* e = comdat_insert(table, sym.section_number);
    if (!e) return false;
    e->flags = comdat_selection_flags(selection);
    keep_name(cd, name, &e->name_is_short, e->short_name, &e->name_offset);
    e->storage_class = sym.storage_class;
    e->type = sym.type;
    e->value = sym.value;
    i = next;
  }
  return true;
}

// COMDAT processing for the section being built: adds its link-once flags and names its COMDAT
// symbol. False for a malformed COMDAT section (the flags are then left alone).
bool handle_comdat(orx* abfd, flagword* flags, const char* name, asection* section) {
  coff_format_data* cd = coff_data(abfd);
  // The table is allocated before the walk, so an empty walk still leaves slots and later sections
  // do not retry the allocation.
  if (!cd->comdat_table.slots && !comdat_grow(&cd->comdat_table)) return false;
  if (!cd->comdat_walked) {
    // The walk runs once even when it finds nothing to enter.
    cd->comdat_walked = true;
    if (!comdat_walk(abfd, &cd->comdat_table)) return false;
  }
  // This lookup depends on target_index being set before the flag hook runs, which
  // coff_section_from_header does.
  coff_comdat_entry* e = comdat_find(&cd->comdat_table, coff_section(section)->target_index);
  if (!e) {
    *flags |= SECT_LINK_ONCE;
    return true;
  }
  const char* first_name = entry_name(cd, e);
  // The section's first symbol must be external or static, with no base type bits set and a value
  // of zero; anything else makes the section malformed.
  if ((e->storage_class != coff_disk::c_external && e->storage_class != coff_disk::c_static) ||
      (e->type & coff_disk::type_base_mask) != 0 || e->value != 0) {
    orx_report("%pB: error: unexpected symbol '%s' in COMDAT section", abfd, first_name);
    return false;
  }
  // A name mismatch on a static first symbol is only a warning, and processing continues.
  if (e->storage_class == coff_disk::c_static && std::strcmp(first_name, name) != 0)
    orx_report("%pB: warning: COMDAT symbol '%s' does not match section name '%s'", abfd,
               first_name, name);
  if (e->has_symbol) {
    // A long name stays in the string table, which is then kept; a short one is copied.
    const char* symbol_name = entry_symbol_name(cd, e);
    if (e->symbol_name_is_short) {
      symbol_name = orx_pool_strdup(abfd, symbol_name, std::strlen(symbol_name));
      if (!symbol_name) return false;
    } else {
      cd->strings_referenced = true;
    }
    // The COMDAT record pairs the symbol's name with its raw symbol index, which
    // _orx_coff_comdat_name later returns the name of.
    coff_section(section)->comdat = {symbol_name, static_cast<long>(e->symbol_index)};
  }
  *flags |= e->flags;
  return true;
}

// clang-format off
const char* const debugging_prefixes[] = {
    ".debug", ".zdebug", ".qrv.linkonce.wi.", ".qrv.linkonce.wt.", ".qrv_debuglink",
    ".qrv_debugaltlink", ".stab",
};
// clang-format on

bool has_debugging_name(const char* name) {
  // A name is a debugging name when it starts with any of the listed prefixes.
  for (const char* prefix : debugging_prefixes)
    if (starts_with(name, prefix)) return true;
  return false;
}

struct unsupported_flag {
  uint32_t bit;
  const char* name;
};
// Gives the report text for each characteristic that coff_section_flags refuses.
constexpr unsupported_flag unsupported_flags[] = {
    {coff_disk::scn_dsect, "STYP_DSECT"},
    {coff_disk::scn_group, "STYP_GROUP"},
    {coff_disk::scn_copy, "STYP_COPY"},
    {coff_disk::scn_lnk_other, "IMAGE_SCN_LNK_OTHER"},
    {coff_disk::scn_over, "STYP_OVER"},
    {coff_disk::scn_mem_not_cached, "IMAGE_SCN_MEM_NOT_CACHED"},
};
// Ties the table to the six case labels in coff_section_flags that search it; a flag added there
// needs an entry here.
static_assert(sizeof unsupported_flags / sizeof unsupported_flags[0] == 6);

const char* const compressible_prefixes[] = {".debug_", ".zdebug_", ".qrv.debuglto_.debug_",
                                             ".qrv.linkonce.wi."};

// Prepares compressed debugging sections for reading, or plain ones for compression on output.
bool prepare_compression(orx* abfd, asection* section, const char* name) {
  // Only sections that are both debugging and have contents are considered for compression.
  if ((section->flags & (SECT_DEBUGGING | SECT_HAS_CONTENTS)) !=
      (SECT_DEBUGGING | SECT_HAS_CONTENTS))
    return true;
  bool eligible = false;
  // The name must start with one of the compressible prefixes.
  for (const char* prefix : compressible_prefixes) eligible = eligible || starts_with(name, prefix);
  // Only a descriptor that asks for either is worth the read of the header.
  if (!eligible || !(abfd->flags & (FILE_DECOMPRESS | FILE_COMPRESS))) return true;
  // A compressed section is prepared for reading only when the descriptor asks for decompression;
  // otherwise it is left as it is.
  if (orx_section_is_compressed(abfd, section)) {
    if ((abfd->flags & FILE_DECOMPRESS) && !orx_init_decompression(abfd, section)) {
      orx_report("%pB: unable to decompress section %s", abfd, name);
      return false;
    }
  } else if ((abfd->flags & FILE_COMPRESS) && section->size != 0 &&
             !orx_init_compression(abfd, section)) {
    orx_report("%pB: unable to compress section %s", abfd, name);
    return false;
  }
  return true;
}

void note_section_number(coff_format_data* cd, int32_t number) {
  // Tracks the highest positive section number; zero and negative numbers are ignored.
  if (number > 0 && static_cast<uint32_t>(number) > cd->highest_section_number)
    cd->highest_section_number = static_cast<uint32_t>(number);
}

// Rebuilds the number -> section index over the current section list.
bool build_section_index(orx* abfd, coff_format_data* cd) {
  // The array is sized highest + 1 so that numbers index it directly, and slot 0 stays empty; with
  // no numbered sections it has a single slot.
  uint64_t highest = 0;
  for (asection* s = abfd->sections; s; s = s->next)
    if (coff_section_data* csd = coff_section(s); csd && csd->target_index > 0)
      highest = std::max<uint64_t>(highest, static_cast<uint64_t>(csd->target_index));
  auto* index = pool_new_array<asection*>(abfd, highest + 1);
  if (!index) return false;
  for (asection* s = abfd->sections; s; s = s->next) {
    coff_section_data* csd = coff_section(s);
    // The check on an empty slot keeps the first section in list order when two sections share a
    // number.
    if (csd && csd->target_index > 0 && !index[csd->target_index]) index[csd->target_index] = s;
  }
  cd->section_index = index;
  cd->section_index_size = highest + 1;
  // Recording the section count lets coff_section_by_number notice added sections and rebuild the
  // index.
  cd->section_index_built_for = abfd->section_count;
  return true;
}

// After the sections are built: drops the COMDAT table and the raw symbol bytes, and the string
// table unless section names live in it.
void free_heap_tables(coff_format_data* cd) {
  // A null format data pointer is allowed and does nothing.
  if (!cd) return;
  comdat_free(&cd->comdat_table);
  if (!cd->keep_symbols) {
    std::free(cd->external_symbols);
    cd->external_symbols = nullptr;
  }
  // The string table is freed only when neither the keep mark nor a section or COMDAT name refers
  // to it.
  if (!cd->keep_strings && !cd->strings_referenced) {
    std::free(cd->strings);
    cd->strings = nullptr;
    cd->strings_length = 0;
  }
}

// Frees every heap table of the format data (recognition failed, or the descriptor goes away).
void release_heap_tables(coff_format_data* cd) {
  // Unlike free_heap_tables, this ignores the keep and referenced marks and also frees the file
  // index.
  std::free(cd->external_symbols);
  cd->external_symbols = nullptr;
  std::free(cd->strings);
  cd->strings = nullptr;
  cd->strings_length = 0;
  comdat_free(&cd->comdat_table);
  coff_free_file_index(cd);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header decoding.

bool coff_decode_file_header(const orx_byte* bytes, coff_file_header* h) {
  // The cursor covers exactly the standard file header and reads little-endian fields.
  byte_cursor c(bytes, coff_disk::file_header_size, le);
  *h = coff_file_header{};
  h->machine = c.u16();
  h->section_count = c.u16();
  h->timestamp = c.u32();
  h->symbol_table_position = c.u32();
  h->symbol_count = c.u32();
  h->optional_header_size = c.u16();
  h->characteristics = c.u16();
  // A symbol count without a table position is treated as no symbols, and local symbols are then
  // marked stripped.
  if (h->symbol_count != 0 && h->symbol_table_position == 0) {
    h->symbol_count = 0;
    h->characteristics |= coff_disk::f_local_symbols_stripped;
  }
  return c.ok();
}

bool coff_decode_bigobj_header(const orx_byte* bytes, coff_file_header* h) {
  // The big-object header has no optional header or characteristics, so those fields are set to
  // zero below.
  byte_cursor c(bytes, coff_disk::bigobj_header_size, le);
  *h = coff_file_header{};
  uint16_t signature1 = c.u16();
  uint16_t signature2 = c.u16();
  uint16_t version = c.u16();
  h->machine = c.u16();
  h->timestamp = c.u32();
  const orx_byte* class_id = c.bytes(16);
  c.skip(16);  // data size, flags, metadata size and offset
  h->section_count = c.u32();
  h->symbol_table_position = c.u32();
  h->symbol_count = c.u32();
  h->optional_header_size = 0;
  h->characteristics = 0;
  // A bad signature, version or class identifier is not reported through the return value. Instead
  // the optional header size is set to 0xffff, which fails the size check in coff_recognize_object
  // whenever the backend's optional header size is below 0xffff.
  if (!c.ok() || signature1 != coff_disk::bigobj_signature1 ||
      signature2 != coff_disk::bigobj_signature2 || version != coff_disk::bigobj_version ||
      std::memcmp(class_id, coff_disk::bigobj_class_id, 16) != 0)
    h->optional_header_size = 0xffff;
  return c.ok();
}

void pe_decode_optional_header(const orx_byte* bytes, pe_optional_header* o) {
  byte_cursor c(bytes, coff_disk::optional_header_size, le);
  *o = pe_optional_header{};
  o->magic = c.u16();
  o->major_linker_version = c.u8();
  o->minor_linker_version = c.u8();
  // The stamp puts the major version in the low byte: major 2 and minor 30 give 2 | (30 << 8) =
  // 7682.
  o->version_stamp =
      static_cast<uint16_t>(o->major_linker_version | (o->minor_linker_version << 8));
  o->size_of_code = c.u32();
  o->size_of_initialized_data = c.u32();
  o->size_of_uninitialized_data = c.u32();
  o->address_of_entry_point = c.u32();
  o->base_of_code = c.u32();
  o->base_of_data = c.u32();
  o->image_base = c.u32();
  o->section_alignment = c.u32();
  o->file_alignment = c.u32();
  for (uint16_t& v : o->versions) v = c.u16();
  o->win32_version = c.u32();
  o->size_of_image = c.u32();
  o->size_of_headers = c.u32();
  o->checksum = c.u32();
  o->subsystem = c.u16();
  o->dll_characteristics = c.u16();
  o->stack_reserve = c.u32();
  o->stack_commit = c.u32();
  o->heap_reserve = c.u32();
  o->heap_commit = c.u32();
  o->loader_flags = c.u32();
  o->number_of_rva_and_sizes = c.u32();
  for (unsigned i = 0; i < coff_disk::data_directory_count; ++i) {
    uint32_t address = c.u32();
    uint32_t size = c.u32();
    // Only the first number_of_rva_and_sizes directories are stored, and a directory of size zero
    // also gets address zero; all the slots are still read so the cursor stays in step.
    if (i < o->number_of_rva_and_sizes) {
      o->directories[i].size = size;
      o->directories[i].address = size != 0 ? address : 0;
    }
  }
  // Relative addresses become absolute by adding the image base, and only when set: an entry of
  // 0x1000 with image base 0x400000 gives 0x401000. The cast wraps any sum that exceeds 32 bits.
  if (o->address_of_entry_point != 0)
    o->entry = static_cast<uint32_t>(o->address_of_entry_point + o->image_base);
  if (o->size_of_code != 0) o->text_start = static_cast<uint32_t>(o->base_of_code + o->image_base);
  if (o->size_of_initialized_data != 0)
    o->data_start = static_cast<uint32_t>(o->base_of_data + o->image_base);
}

namespace {

void decode_section_header(orx* abfd, const orx_byte* bytes, coff_section_header* h, bool image) {
  byte_cursor c(bytes, coff_disk::section_header_size, le);
  *h = coff_section_header{};
  std::memcpy(h->name, c.bytes(8), 8);
  h->virtual_size = c.u32();
  uint32_t address = c.u32();
  h->raw_size = c.u32();
  h->contents_position = c.u32();
  h->relocations_position = c.u32();
  h->line_numbers_position = c.u32();
  uint16_t relocations = c.u16();
  uint16_t lines = c.u16();
  h->characteristics = c.u32();
  coff_format_data* cd = coff_data(abfd);
  // In an image, a nonzero section address is relative to the image base and is made absolute;
  // object addresses are kept as they are.
  if (address != 0 && image && cd && cd->optional_header)
    address = static_cast<uint32_t>(address + cd->optional_header->image_base);
  h->address = address;
  if (image) {
    h->line_count = lines + 65536u * relocations;
    h->relocation_count = 0;
  } else {
    h->line_count = lines;
    h->relocation_count = relocations;
  }
  h->size = h->raw_size;
  // Images are recognized by a target name that begins with "pei-".
  bool pei = std::strncmp(abfd->target->target_name, "pei-", 4) == 0;
  // The virtual size replaces the raw size when it is nonzero and either the section holds
  // uninitialized data (outside pei, or inside pei with no raw bytes) or, in pei, the raw size is
  // larger: raw 0x400 with virtual 0x234 gives 0x234.
  if (h->virtual_size != 0 &&
      (((h->characteristics & coff_disk::scn_uninitialized_data) && (!pei || h->raw_size == 0)) ||
       (pei && h->raw_size > h->virtual_size)))
    h->size = h->virtual_size;
}

}  // namespace

void coff_decode_object_section_header(orx* abfd, const orx_byte* bytes, coff_section_header* out) {
  decode_section_header(abfd, bytes, out, false);
}

void coff_decode_image_section_header(orx* abfd, const orx_byte* bytes, coff_section_header* out) {
  decode_section_header(abfd, bytes, out, true);
}

bool coff_accept_file_header(orx*, const coff_file_header* header) {
  // Only headers whose machine is in the i386 list are accepted.
  for (uint16_t machine : coff_disk::i386_machines)
    if (header->machine == machine) return true;
  return false;
}

bool coff_set_architecture_from_header(orx* abfd, const coff_file_header*) {
  (void)orx_choose_architecture(abfd, orx_arch_i386, 0);
  return true;
}

bool coff_set_long_section_names(orx* abfd, bool value) {
  coff_data(abfd)->long_section_names = value;
  return true;
}

coff_format_data* coff_make_format_data(orx* abfd, const coff_file_header* header,
                                        const pe_optional_header* optional) {
  const coff_format_backend* be = coff_backend(abfd);
  auto* cd = pool_new<coff_format_data>(abfd);
  if (!cd) return nullptr;
  // Every format data made here is marked as PE.
  cd->is_pe = true;
  cd->long_section_names = be->long_section_names;
  cd->symbol_table_position = header->symbol_table_position;
  cd->timestamp = header->timestamp;
  cd->raw_count = header->symbol_count;
  cd->conversion_size = header->symbol_count;
  cd->raw_characteristics = header->characteristics;
  cd->is_dll = (header->characteristics & coff_disk::f_dll) != 0;
  std::memcpy(cd->dos_stub, header->dos_stub, sizeof cd->dos_stub);
  // The descriptor is marked as having debugging information unless the header says it was
  // stripped.
  if (!(header->characteristics & coff_disk::f_debug_stripped)) abfd->flags |= FILE_HAS_DEBUG;
  if (optional) {
    // The optional header is copied into the pool because the caller's copy lives on the stack of
    // coff_recognize_object.
    cd->optional_header = pool_new<pe_optional_header>(abfd);
    if (!cd->optional_header) return nullptr;
    *cd->optional_header = *optional;
  }
  return cd;
}

// ---------------------------------------------------------------------------------------------
// Sections.

namespace {

// The native record every section symbol shares: a static symbol of type 0. Nothing writes it.
combined_entry_type section_symbol_native = [] {
  // One static record is shared by every section symbol, so nothing may write through a section
  // symbol's native pointer.
  combined_entry_type e{};
  e.u.sym.marks.is_symbol = true;
  e.u.sym.storage_class = coff_disk::c_static;
  return e;
}();

}  // namespace

bool coff_section_created(orx* abfd, asection* section) {
  const coff_format_backend* be = coff_backend(abfd);
  auto* csd = pool_new<coff_section_data>(abfd);
  if (!csd) return false;
  section->format_data = csd;
  // The alignment starts at the backend default, and the first rule that matches the name may
  // replace it.
  section->align_log2 = be->default_section_alignment;
  for (unsigned i = 0; i < be->alignment_rule_count; ++i) {
    const coff_alignment_rule& rule = be->alignment_rules[i];
    // A negative match length means the whole name must be equal; otherwise only that many leading
    // characters are compared.
    bool matches = rule.match_length < 0
                       ? std::strcmp(section->name, rule.name) == 0
                       : std::strncmp(section->name, rule.name,
                                      static_cast<std::size_t>(rule.match_length)) == 0;
    if (!matches) continue;
    // A matching rule applies only when it has no minimum or its minimum does not exceed the
    // default; in either case the search stops at the first match.
    if (rule.minimum_default < 0 ||
        static_cast<unsigned>(rule.minimum_default) <= be->default_section_alignment)
      section->align_log2 = rule.power;
    break;
  }
  // The section symbol carries a native record of a static symbol of type 0.
  auto* sym = reinterpret_cast<coff_symbol*>(coff_new_symbol(abfd));
  // The section symbol is made only after the section data is attached, so a failure here leaves
  // the data in place.
  if (!sym) return false;
  sym->native = &section_symbol_native;
  sym->symbol.name = section->name;
  sym->symbol.flags = SYM_SECTION;
  sym->symbol.section = section;
  section->section_symbol = &sym->symbol;
  return true;
}

asection* coff_make_section(orx* abfd, const char* name, flagword flags, int32_t number) {
  asection* s = orx_add_section_always(abfd, name, flags);
  if (!s) return nullptr;
  // Records the section number and raises the highest number seen, as coff_section_from_header
  // does.
  coff_section(s)->target_index = number;
  if (coff_format_data* cd = coff_data(abfd)) note_section_number(cd, number);
  return s;
}

void coff_set_alignment_hook(orx* abfd, asection* section, const coff_section_header* header) {
  // Bits 20–23 hold the alignment: a value v from 1 to 14 means 2^(v-1) bytes, so v = 5 gives
  // align_log2 4 (16 bytes). Values 0 and 15 leave the alignment unchanged.
  unsigned v = (header->characteristics >> 20) & 0xf;
  if (v >= 1 && v <= 14) section->align_log2 = v - 1;
  coff_section_data* csd = coff_section(section);
  if (!csd) {
    csd = pool_new<coff_section_data>(abfd);
    // Running out of pool memory here aborts the process, because the hook has no way to report
    // failure.
    if (!csd) std::abort();
    section->format_data = csd;
  }
  csd->virtual_size = header->virtual_size;
  csd->characteristics = header->characteristics;
  // This replaces the load address that coff_section_from_header had set from the virtual size.
  section->load_address = section->address;
  // On relocation overflow, the first relocation record holds the real count, including itself; a
  // count of 70000 gives 69999 relocations, starting one record later.
  if (header->characteristics & coff_disk::scn_lnk_nreloc_ovfl) {
    orx_byte record[coff_disk::reloc_size];
    // The read moves the file position, so it is restored for the section table reader, which
    // reads from the current position.
    file_ptr saved = orx_get_position(abfd);
    bool read = orx_read_at(abfd, section->rel_file_pos, record, sizeof record);
    if (saved >= 0) (void)orx_set_position(abfd, saved, SEEK_SET);
    if (!read) return;
    uint32_t first = orx_getl32(record);
    // An overflow count below 0x10000 sets an error and leaves the count and position unchanged.
    if (first >= 0x10000) {
      section->relocation_count = first - 1;
      section->rel_file_pos += coff_disk::reloc_size;
    } else {
      orx_report("%pB: overflow reloc count too small", abfd);
      orx_set_error(orx_err_bad_value);
    }
  } else if (section->relocation_count == 0xffff) {
    orx_report("%pB: warning: claims to have 0xffff relocs, without overflow", abfd);
  }
}

bool coff_section_flags(orx* abfd, const coff_section_header* header, const char* name,
                        asection* section, flagword* out) {
  const uint32_t characteristics = header->characteristics;
  const bool debugging_name = has_debugging_name(name);
  // Sections start read-only and unreadable, and the write and read bits below clear those marks.
  flagword flags = SECT_READONLY;
  if (!(characteristics & coff_disk::scn_mem_read)) flags |= SECT_COFF_NOREAD;
  bool result = true;
  // Each set bit is handled once, lowest first: the expression remaining & (~remaining + 1)
  // isolates it, and remaining &= remaining - 1 clears it, so 0x24 yields 0x4 and then 0x20.
  for (uint32_t remaining = characteristics; remaining != 0; remaining &= remaining - 1) {
    const uint32_t bit = remaining & (~remaining + 1);
    switch (bit) {
      case coff_disk::scn_dsect:
      case coff_disk::scn_group:
      case coff_disk::scn_copy:
      case coff_disk::scn_lnk_other:
      case coff_disk::scn_over:
      case coff_disk::scn_mem_not_cached:
        for (const unsupported_flag& u : unsupported_flags)
          if (u.bit == bit)
            orx_report("%pB (%s): section flag %s (%#lx) ignored", abfd, name, u.name,
                       static_cast<unsigned long>(bit));
        // An unsupported flag makes the result false, but the remaining bits are still turned into
        // flags.
        result = false;
        break;
      case coff_disk::scn_noload: flags |= SECT_NEVER_LOAD; break;
      case coff_disk::scn_code: flags |= SECT_CODE | SECT_ALLOC | SECT_LOAD; break;
      case coff_disk::scn_initialized_data:
        // Initialized data with a debugging name becomes a debugging section, not loadable data.
        if (debugging_name)
          flags |= SECT_DEBUGGING;
        else
          flags |= SECT_DATA | SECT_ALLOC | SECT_LOAD;
        break;
      case coff_disk::scn_uninitialized_data: flags |= SECT_ALLOC; break;
      case coff_disk::scn_lnk_info: flags |= SECT_DEBUGGING; break;
      case coff_disk::scn_lnk_remove:
        // A remove-on-link section is excluded unless it has a debugging name.
        if (!debugging_name) flags |= SECT_EXCLUDE;
        break;
      case coff_disk::scn_lnk_comdat:
        // A malformed COMDAT section fails the result, while its other flags are kept.
        if (!handle_comdat(abfd, &flags, name, section)) result = false;
        break;
      case coff_disk::scn_mem_discardable:
        if (debugging_name || std::strcmp(name, ".comment") == 0)
          flags |= SECT_DEBUGGING | SECT_READONLY;
        break;
      case coff_disk::scn_mem_not_paged:
        orx_report("%pB: warning: ignoring section flag %s in section %s", abfd,
                   "IMAGE_SCN_MEM_NOT_PAGED", name);
        break;
      case coff_disk::scn_mem_shared: flags |= SECT_COFF_SHARED; break;
      case coff_disk::scn_mem_execute: flags |= SECT_CODE; break;
      case coff_disk::scn_mem_read: flags &= ~SECT_COFF_NOREAD; break;
      case coff_disk::scn_mem_write: flags &= ~SECT_READONLY; break;
      default: break;
    }
  }
  // A ".qrv.linkonce" name is link-once whatever its characteristics say.
  if (starts_with(name, ".qrv.linkonce")) flags |= SECT_LINK_ONCE;
  *out = flags;
  return result;
}

bool coff_section_from_header(orx* abfd, const coff_section_header* header, int32_t number) {
  const coff_format_backend* be = coff_backend(abfd);
  // A long name that cannot be resolved fails the section before anything is added.
  const char* name = decode_section_name(abfd, header);
  if (!name) return false;
  asection* s = orx_add_section_always(abfd, name, 0);
  if (!s) return false;
  s->address = header->address;
  // The load address briefly holds the virtual size; the alignment hook below may replace it.
  s->load_address = header->virtual_size;
  s->size = header->size;
  s->file_pos = header->contents_position;
  s->rel_file_pos = header->relocations_position;
  s->relocation_count = header->relocation_count;
  be->section_alignment_hook(abfd, s, header);
  s->line_file_pos = header->line_numbers_position;
  s->line_count = header->line_count;
  // The number must be set before the flag hook, because COMDAT handling looks the section up by
  // it.
  coff_section(s)->target_index = number;
  note_section_number(coff_data(abfd), number);
  flagword flags = 0;
  bool result = be->section_flags_from_header(abfd, header, name, s, &flags);
  // The relocation and contents flags are added after the hook, so the hook's result cannot drop
  // them.
  if (s->relocation_count != 0) flags |= SECT_RELOC;
  if (header->contents_position != 0) flags |= SECT_HAS_CONTENTS;
  s->flags = flags;
  // Compression setup runs last because it reads the final flags.
  if (!prepare_compression(abfd, s, name)) return false;
  // A false result from the flag hook still leaves the section added to the descriptor.
  return result;
}

asection* coff_section_by_number(orx* abfd, int32_t number) {
  // The debug and absolute numbers map to the absolute section, and any other number at or below
  // zero maps to the undefined section.
  if (number == coff_disk::n_debug || number == coff_disk::n_absolute) return &orx_abs_section;
  if (number <= 0) return &orx_und_section;
  coff_format_data* cd = coff_data(abfd);
  if (!cd) return &orx_und_section;
  // The index is rebuilt when none exists or when sections were added since it was built.
  if (!cd->section_index || cd->section_index_built_for != abfd->section_count) {
    if (!build_section_index(abfd, cd)) return &orx_und_section;
  }
  uint64_t n = static_cast<uint64_t>(number);
  // Numbers past the index, or without a section, resolve to the undefined section.
  if (n < cd->section_index_size && cd->section_index[n]) return cd->section_index[n];
  return &orx_und_section;
}

// ---------------------------------------------------------------------------------------------
// Recognition.

void coff_recognizer_cleanup(orx* abfd) {
  // Only object and core descriptors are treated as holding COFF format data.
  if (abfd->kind != orx_kind_object && abfd->kind != orx_kind_core) return;
  coff_format_data* cd = coff_data(abfd);
  if (!cd) return;
  // Everything else the reader made lives in the pool, which the recognition framework releases.
  dwarf_cleanup(&cd->dwarf2_find_line_info);
  stab_cleanup(&cd->stab_find_line_info);
  release_heap_tables(cd);
}

bool coff_free_cached_data(orx* abfd) {
  // The COFF tables are released before the generic cached data is dropped.
  coff_recognizer_cleanup(abfd);
  return orx_drop_cached_data(abfd);
}

namespace {

// Reads the section table, which follows the file header and the optional header, and makes a
// section of each record; false (error set) on failure.
bool read_section_table(orx* abfd, uint32_t section_count, const coff_file_header* header) {
  const coff_format_backend* be = coff_backend(abfd);
  // The table is read from the current position, which the header reads left just past the
  // headers.
  const file_ptr position = orx_get_position(abfd);
  const uint64_t table_size = static_cast<uint64_t>(section_count) * be->section_header_size;
  if (position < 0) return false;
  // The size is checked against the file before any buffer is allocated.
  if (!fits_in_file(abfd, static_cast<uint64_t>(position), table_size)) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  // Counts above 0x7fffffff are refused so that the 1-based section numbers fit in int32_t.
  if (section_count > 0x7fffffffu) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  (void)be->set_architecture_from_header(abfd, header);

  // Read the table in blocks, so that nothing is allocated for records the file does not hold.
  constexpr uint32_t block_records = 1024;
  // One buffer of 1024 records is reused for every block, so the memory used does not depend on
  // the header's count.
  heap_block block =
      _orx_heap_block(static_cast<orx_size_type>(block_records) * be->section_header_size);
  if (!block) return false;
  for (uint32_t done = 0; done < section_count;) {
    // The last block may be short: 2500 sections are read as 1024, 1024 and 452 records.
    const uint32_t n = std::min(block_records, section_count - done);
    const uint64_t at =
        static_cast<uint64_t>(position) + static_cast<uint64_t>(done) * be->section_header_size;
    if (!orx_read_at(abfd, static_cast<file_ptr>(at), block.get(),
                     static_cast<orx_size_type>(n) * be->section_header_size))
      return false;
    for (uint32_t i = 0; i < n; ++i) {
      coff_section_header sh;
      be->decode_section_header(
          abfd, block.get() + static_cast<std::size_t>(i) * be->section_header_size, &sh);
      // Section numbers start at 1, matching the numbers that symbols use.
      if (!coff_section_from_header(abfd, &sh, static_cast<int32_t>(done + i + 1))) return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

recognizer_cleanup coff_build_from_headers(orx* abfd, uint32_t section_count,
                                           const coff_file_header* header,
                                           const pe_optional_header* optional) {
  const coff_format_backend* be = coff_backend(abfd);
  // The flags and format data are saved so that a failed build leaves the descriptor as it found
  // it.
  const flagword saved_flags = abfd->flags;
  void* const saved_data = abfd->format_data;

  const uint16_t ch = header->characteristics;
  // The header's stripped bits are inverted: a section of information is present unless its bit is
  // set.
  if (!(ch & coff_disk::f_relocs_stripped)) abfd->flags |= FILE_HAS_RELOCS;
  if (ch & coff_disk::f_executable) abfd->flags |= FILE_EXECUTABLE | FILE_DEMAND_PAGED;
  if (!(ch & coff_disk::f_line_numbers_stripped)) abfd->flags |= FILE_HAS_LINE_NUMBERS;
  if (!(ch & coff_disk::f_local_symbols_stripped)) abfd->flags |= FILE_HAS_LOCALS;
  abfd->symbol_count = header->symbol_count;
  if (header->symbol_count != 0) abfd->flags |= FILE_HAS_SYMBOLS;
  abfd->entry_point = optional ? optional->entry : 0;

  // A null result from the backend hook goes straight to the restore below.
  coff_format_data* cd = be->make_format_data(abfd, header, optional);
  if (cd) {
    abfd->format_data = cd;
    cd->header_section_count = section_count;
    if (read_section_table(abfd, section_count, header)) {
      // On success the tables used only while building are dropped, and the cleanup is returned
      // for the recognition framework.
      free_heap_tables(cd);
      return coff_recognizer_cleanup;
    }
    release_heap_tables(cd);
  }
  abfd->flags = saved_flags;
  abfd->format_data = saved_data;
  return nullptr;
}

recognizer_cleanup coff_recognize_object(orx* abfd) {
  const coff_format_backend* be = coff_backend(abfd);
  // The backend's header size varies between plain and big objects, and the raw buffer is sized
  // for the larger one.
  const std::size_t header_size = be->file_header_size;
  orx_byte raw[coff_disk::bigobj_header_size];
  orx_size_type file_size = orx_readable_limit(abfd);
  // A header larger than the buffer, or a file known to be shorter than the header, is refused at
  // once.
  if (header_size > sizeof raw || (file_size != 0 && file_size < header_size)) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  if (!orx_read_at(abfd, 0, raw, header_size)) {
    refuse_unless_system_error();
    return nullptr;
  }
  coff_file_header header;
  // The header is refused when it fails to decode, names another machine, or declares an optional
  // header larger than the backend's, which includes the 0xffff mark for a bad big-object header.
  if (!be->decode_file_header(raw, &header) || !be->accept_file_header(abfd, &header) ||
      header.optional_header_size > be->optional_header_size) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  pe_optional_header optional;
  const pe_optional_header* optional_ptr = nullptr;
  if (header.optional_header_size != 0) {
    if (!fits_in_file(abfd, header_size, header.optional_header_size)) {
      orx_set_error(orx_err_truncated);
      return nullptr;
    }
    // The buffer is zero-filled because only optional_header_size bytes are read, so a shorter
    // optional header decodes its missing fields as zero.
    orx_byte buffer[coff_disk::optional_header_size] = {};
    if (!orx_read_at(abfd, static_cast<file_ptr>(header_size), buffer, header.optional_header_size))
      return nullptr;
    be->decode_optional_header(buffer, &optional);
    optional_ptr = &optional;
  }
  return coff_build_from_headers(abfd, header.section_count, &header, optional_ptr);
}

// ---------------------------------------------------------------------------------------------
// The hooks other modules reach.

const char* _orx_coff_comdat_name(const asection* section) {
  // Null is returned for a section with no owner, an owner that is not an object or core, a
  // section without format data, or a section without a COMDAT symbol.
  if (!section || !section->owner_file) return nullptr;
  const orx* owner = section->owner_file;
  if (owner->kind != orx_kind_object && owner->kind != orx_kind_core) return nullptr;
  const coff_section_data* csd = coff_section(section);
  return csd ? csd->comdat.name : nullptr;
}
