// The COFF symbol table: the string table, symbol and aux records, the canonical symbols, the
// per-section line-number lists, relocations, and the COFF source-line lookup.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orx/coff/coff-format.h"
#include "orx/coff/coff.h"
#include "orx/dwarf/dwarf2.h"

namespace {

// Reads a COFF object's symbol table into the library's generic symbols and answers source-line
// queries from it, decoding every on-disk field little-endian through `le`. Raw records are read
// from the file, then decoded through the backend's decoders into a pooled array of combined
// entries (coff_normalize_symbols). coff_read_symbols turns those entries into canonical symbols
// plus a conversion table from raw index to canonical number, then reads each section's
// line-number list. Relocation reading needs that table and line lookup needs the normalised
// entries, so both depend on this order. The string table and raw records are heap blocks held in
// the format data and freed unless its keep flags are set; the per-section line caches and the
// file index are built on first need and reused.
const orx_swap_slots& le = orx_little_endian_slots;

// Whether `count` bytes starting at `position` lie within the readable size. A limit of zero means
// the size is unknown, and then everything passes. The subtraction runs only after position <=
// limit, so it cannot wrap. Example: with limit 100 and position 90, a count of 10 passes and a
// count of 11 fails.
bool fits_in_file(orx* abfd, uint64_t position, uint64_t count) {
  orx_size_type limit = orx_readable_limit(abfd);
  if (limit == 0) return true;
  return position <= limit && count <= limit - position;
}

// Reads `count` bytes at `position` into a heap block with `extra` spare bytes after them. The
// count is checked against the bytes after the position first; when the file size is unknown the
// block grows with what is actually read.
heap_block read_heap_block(orx* abfd, uint64_t position, uint64_t count, uint64_t extra) {
  // The INT64_MAX bound keeps the later casts to the signed file_ptr from going negative.
  if (!fits_in_file(abfd, position, count) || position > static_cast<uint64_t>(INT64_MAX)) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  // The 1 MiB step matters only when the size is unknown. The block starts at min(count, step)
  // plus `extra`, so a huge claimed count does not allocate everything up front; the block grows
  // only while reads succeed.
  constexpr uint64_t step = uint64_t{1} << 20;
  const bool size_known = orx_readable_limit(abfd) != 0;
  uint64_t capacity = (size_known ? count : std::min(count, step)) + extra;
  heap_block block = _orx_heap_block(capacity);
  if (!block) return nullptr;
  // With a known size, the whole count is read in one call. A zero count returns a block of just
  // `extra` bytes without reading.
  if (size_known) {
    if (count != 0 && !orx_read_at(abfd, static_cast<file_ptr>(position), block.get(), count))
      return nullptr;
    return block;
  }
  // Example with size unknown, count 3 MiB and extra 5: capacity starts at 1 MiB+5. The second
  // chunk needs 2 MiB+5, so the block grows to min(3 MiB, 2 MiB+10)+5 = 2 MiB+15. The third chunk
  // needs 3 MiB+5, so it grows to 3 MiB+5 and the loop ends.
  for (uint64_t done = 0; done < count;) {
    uint64_t n = std::min(count - done, step);
    if (done + n + extra > capacity) {
      uint64_t grown = std::min(count, std::max(capacity * 2, done + n)) + extra;
      auto* bigger = static_cast<orx_byte*>(orx_heap_realloc(block.get(), grown));
      if (!bigger) return nullptr;
      (void)block.release();  // the reallocation took the old block over
      block.reset(bigger);
      capacity = grown;
    }
    if (!orx_read_at(abfd, static_cast<file_ptr>(position + done), block.get() + done, n))
      return nullptr;
    done += n;
  }
  return block;
}

// True only for an object or core descriptor of COFF flavour whose format data exists.
// coff_symbol_of checks this before reinterpreting a symbol.
bool is_coff_descriptor(const orx* abfd) {
  return abfd && abfd->target && abfd->target->flavour == orx_flavour_coff &&
         (abfd->kind == orx_kind_object || abfd->kind == orx_kind_core) && abfd->format_data;
}

// The COFF view of a symbol made by a COFF descriptor's new_symbol, or null.
coff_symbol* coff_symbol_of(const asymbol* symbol) {
  if (!symbol || !is_coff_descriptor(symbol->owner)) return nullptr;
  // The cast treats the asymbol as the `symbol` member at the start of a coff_symbol, which is
  // what coff_new_symbol and the canonical array hand out.
  return reinterpret_cast<coff_symbol*>(const_cast<asymbol*>(symbol));
}

// Decodes one symbol record of `size` bytes. The plain and big-object forms differ only in the
// width of the section number: 16-bit signed in the plain form, 32-bit signed otherwise. A zero
// first byte marks a long name (four zero bytes, then a string-table offset); otherwise the first
// eight bytes are the name, which need not be NUL-terminated.
void decode_symbol_record(const orx_byte* record, std::size_t size, coff_internal_symbol* s) {
  byte_cursor c(record, size, le);
  *s = coff_internal_symbol{};
  if (record[0] != 0) {
    std::memcpy(s->short_name, c.bytes(8), 8);
    s->long_name = false;
  } else {
    c.skip(4);
    s->long_name = true;
    s->name_offset = c.u32();
  }
  s->value = c.u32();
  s->section_number = size == coff_disk::symbol_size ? c.s16() : c.s32();
  s->type = c.u16();
  s->storage_class = c.u8();
  s->aux_count = c.u8();
}

// Symbols whose aux record holds a section definition: untyped symbols of the static, hidden or
// leaf-static classes. The aux decoders and coff_normalize_symbols both branch on this, so they
// agree on the layout.
bool uses_section_aux(uint16_t type, uint8_t storage_class) {
  return type == 0 &&
         (storage_class == coff_disk::c_static || storage_class == coff_disk::c_hidden ||
          storage_class == coff_disk::c_leaf_static);
}

// Symbols whose aux record carries a size, a line pointer and an end index: blocks, functions,
// function-typed symbols and struct, union and enum tags.
bool uses_function_aux(uint16_t type, uint8_t storage_class) {
  return storage_class == coff_disk::c_block || storage_class == coff_disk::c_function ||
         coff_disk::is_function_type(type) || storage_class == coff_disk::c_struct_tag ||
         storage_class == coff_disk::c_union_tag || storage_class == coff_disk::c_enum_tag;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record decoding.

void coff_decode_symbol_plain(orx*, const orx_byte* record, coff_internal_symbol* out) {
  decode_symbol_record(record, coff_disk::symbol_size, out);
}

void coff_decode_bigobj_symbol(orx*, const orx_byte* record, coff_internal_symbol* out) {
  decode_symbol_record(record, coff_disk::bigobj_symbol_size, out);
}

// The 18-byte decoder of the PE vectors turns section symbols (class 104) into static symbols of
// their section, making an empty section for a name no section has.
void coff_decode_symbol_with_sections(orx* abfd, const orx_byte* record, coff_internal_symbol* s) {
  decode_symbol_record(record, coff_disk::symbol_size, s);
  // Only section-class symbols are rewritten; every other record stays as decoded.
  if (s->storage_class != coff_disk::c_section) return;
  s->value = 0;
  // A section number of zero names a section only by its name. It is looked up first, and an empty
  // section is made only when the lookup fails.
  if (s->section_number == 0) {
    // Eight name bytes plus the NUL that coff_symbol_name adds to a short name.
    char buffer[9];
    const char* name = coff_symbol_name(abfd, s, buffer);
    if (!name) {
      orx_report("%pB: unable to find name for empty section", abfd);
      orx_set_error(orx_err_bad_target);
      return;
    }
    if (asection* found = orx_find_section(abfd, name)) {
      if (coff_section_data* csd = coff_section(found)) s->section_number = csd->target_index;
    }
    if (s->section_number == 0) {
      coff_format_data* cd = coff_data(abfd);
      // Numbered after every section of the header, also while the header's sections are still
      // being made, so that it never takes the number of a real section.
      uint32_t highest = std::max(cd->highest_section_number, cd->header_section_count);
      // Keeps highest+1 within int32_t, the type of a section number.
      if (highest >= 0x7fffffffu) {
        orx_report("%pB: unable to create fake empty section", abfd);
        return;
      }
      char* copy = orx_pool_strdup(abfd, name, std::strlen(name));
      if (!copy) {
        orx_report("%pB: out of memory creating name for empty section", abfd);
        return;
      }
      int32_t number = static_cast<int32_t>(highest + 1);
      asection* section = coff_make_section(
          abfd, copy, SECT_HAS_CONTENTS | SECT_ALLOC | SECT_DATA | SECT_LOAD | SECT_LINKER_CREATED,
          number);
      if (!section) {
        orx_report("%pB: unable to create fake empty section", abfd);
        return;
      }
      // 2^2, so the made section is 4-byte aligned.
      section->align_log2 = 2;
      s->section_number = number;
    }
  }
  // Reached only when no error path above returned. From here the symbol reads as a static of its
  // section, whether found or made, and classify_known makes it local.
  s->storage_class = coff_disk::c_static;
}

namespace {

// The section-definition fields, the same in plain and big-object aux records.
void decode_section_aux(byte_cursor& c, coff_internal_aux* a) {
  // The read order is length, relocation count, line count, checksum, associated section number
  // and selection.
  a->length = c.u32();
  a->relocation_count = c.u16();
  a->line_count = c.u16();
  a->checksum = c.u32();
  a->associated = c.u16();
  a->selection = c.u8();
}

}  // namespace

// The two unnamed unsigned arguments (the aux position and the aux count) are not used. The layout
// is chosen in the same order that coff_normalize_symbols uses: file aux, section aux, and
// otherwise a tag index followed by function fields or line/size/dimension fields.
void coff_decode_aux(const orx_byte* record, uint16_t type, uint8_t storage_class, unsigned,
                     unsigned, coff_internal_aux* a) {
  byte_cursor c(record, coff_disk::symbol_size, le);
  *a = coff_internal_aux{};
  if (storage_class == coff_disk::c_file) {
    // A file aux that starts with a zero byte holds a string-table offset after four zero bytes.
    // Otherwise the name is inline in the record; it is not decoded here, and
    // coff_normalize_symbols copies it from the raw bytes.
    if (record[0] == 0) {
      a->file_in_strings = true;
      c.skip(4);
      a->file_offset = c.u32();
    }
    return;
  }
  if (uses_section_aux(type, storage_class)) {
    decode_section_aux(c, a);
    return;
  }
  a->tag_index = c.u32();
  if (uses_function_aux(type, storage_class)) {
    a->misc.function_size = c.u32();
    a->line_pointer = c.u32();
    a->end_index = c.u32();
    a->extra_index = c.u16();
    return;
  }
  // Line and size, then one 16-bit value for each element of `dimensions`, then the extra index.
  a->misc.line_size.line = c.u16();
  a->misc.line_size.size = c.u16();
  for (uint16_t& d : a->dimensions) d = c.u16();
  a->extra_index = c.u16();
}

// Big-object aux records decode only section definitions and the tag index. A file aux decodes to
// nothing, so coff_normalize_symbols copies its name from the raw bytes.
void coff_decode_bigobj_aux(const orx_byte* record, uint16_t type, uint8_t storage_class, unsigned,
                            unsigned, coff_internal_aux* a) {
  byte_cursor c(record, coff_disk::bigobj_symbol_size, le);
  *a = coff_internal_aux{};
  if (storage_class == coff_disk::c_file) return;
  if (uses_section_aux(type, storage_class)) {
    decode_section_aux(c, a);
    return;
  }
  a->tag_index = c.u32();
}

// ---------------------------------------------------------------------------------------------
// The string table and the raw records.

bool coff_read_string_table(orx* abfd) {
  // Loads the table once and caches it in the format data. A table once found unreadable keeps
  // failing without being read again.
  coff_format_data* cd = coff_data(abfd);
  if (cd->strings) return true;
  if (cd->strings_unreadable) {
    // Reported once; every later lookup fails the same way.
    orx_set_error(orx_err_bad_value);
    return false;
  }
  if (cd->symbol_table_position == 0) {
    orx_set_error(orx_err_no_symbols);
    return false;
  }
  // The table follows the symbol records directly. Example: records at 0x1000, with 10 records of
  // 18 bytes, put the size field at 0x10b4. The INT64_MAX-4 bound leaves room to read the text at
  // position+4 as a signed offset.
  uint64_t table_size, position;
  if (!checked_mul(coff_backend(abfd)->symbol_entry_size, cd->raw_count, &table_size) ||
      !checked_add(cd->symbol_table_position, table_size, &position) ||
      position > static_cast<uint64_t>(INT64_MAX) - 4) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  orx_byte size_field[4];
  uint64_t length;
  if (orx_read_at(abfd, static_cast<file_ptr>(position), size_field, sizeof size_field)) {
    length = orx_getl32(size_field);
    // The table, size field included, must lie in the bytes after its position.
    if (length < coff_disk::string_table_size_field || !fits_in_file(abfd, position, length)) {
      orx_report("%pB: bad string table size %lu", abfd, static_cast<unsigned long>(length));
      orx_set_error(orx_err_bad_value);
      cd->strings_unreadable = true;
      return false;
    }
  } else if (orx_last_error() == orx_err_truncated) {
    length = coff_disk::string_table_size_field;
  } else {
    return false;
  }
  // The text is read with five spare bytes, so the block holds length+1 bytes. Example: a length
  // of 20 reads 16 text bytes into a 21-byte block; the move below shifts them to bytes 4..19, and
  // byte 20 gets the NUL.
  heap_block block =
      length > 4 ? read_heap_block(abfd, position + 4, length - 4, 5) : _orx_heap_block(5);
  if (!block) return false;
  // The text keeps its offsets: the size field becomes four zero bytes in front of it.
  std::memmove(block.get() + 4, block.get(), length - 4);
  std::memset(block.get(), 0, 4);
  // The final NUL ends the last name even when the file's copy has none.
  block.get()[length] = 0;
  // The format data now owns the block; coff_free_string_table releases it.
  cd->strings = reinterpret_cast<char*>(block.release());
  cd->strings_length = length;
  return true;
}

bool coff_load_raw_symbols(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  if (cd->external_symbols) return true;
  uint64_t size;
  if (!checked_mul(coff_backend(abfd)->symbol_entry_size, cd->raw_count, &size)) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  // An empty table is not an error and leaves external_symbols null.
  if (size == 0) return true;
  heap_block block = read_heap_block(abfd, cd->symbol_table_position, size, 0);
  if (!block) return false;
  // Held until coff_free_raw_symbols, which coff_normalize_symbols calls when it finishes.
  cd->external_symbols = block.release();
  return true;
}

void coff_free_raw_symbols(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  // With keep_symbols set, the raw records outlive normalising.
  if (cd->keep_symbols) return;
  std::free(cd->external_symbols);
  cd->external_symbols = nullptr;
}

void coff_free_string_table(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  if (cd->keep_strings) return;
  std::free(cd->strings);
  cd->strings = nullptr;
  cd->strings_length = 0;
}

// Short names are copied into the caller's nine-byte buffer and NUL-terminated, since the eight
// on-disk bytes need not be. Long names point into the cached string table, so they are valid only
// until coff_free_string_table. The result is null when the table cannot be read or the offset is
// past its end.
const char* coff_symbol_name(orx* abfd, const coff_internal_symbol* symbol, char buffer[9]) {
  if (!symbol->long_name) {
    std::memcpy(buffer, symbol->short_name, 8);
    buffer[8] = '\0';
    return buffer;
  }
  coff_format_data* cd = coff_data(abfd);
  if (!coff_read_string_table(abfd)) return nullptr;
  if (symbol->name_offset >= cd->strings_length) return nullptr;
  // Offset 0 yields the empty string that the zeroed size field forms. Offsets 1 to 3 would land
  // inside that field and are treated as an assertion failure.
  if (symbol->name_offset != 0 && symbol->name_offset < coff_disk::string_table_size_field)
    orx_assertion_failed(__FILE__, __LINE__);
  return cd->strings + symbol->name_offset;
}

// ---------------------------------------------------------------------------------------------
// Normalising and the canonical symbols.

bool coff_normalize_symbols(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  // Runs once, because raw_entries marks the work done. An empty table needs no entries.
  if (cd->raw_entries || cd->raw_count == 0) return true;
  const coff_format_backend* be = coff_backend(abfd);
  if (!coff_load_raw_symbols(abfd)) return false;
  const uint64_t count = cd->raw_count;
  const uint64_t size = be->symbol_entry_size;
  auto* entries = pool_new_array<combined_entry_type>(abfd, count);
  if (!entries) return false;
  bool ok = true;
  // Entry i of the pooled array matches raw record i. Each symbol's aux entries sit in the slots
  // right after it, and the loop steps over them with 1 + aux_count.
  for (uint64_t i = 0; i < count && ok;) {
    const orx_byte* record = cd->external_symbols + i * size;
    coff_internal_symbol sym;
    be->decode_symbol(abfd, record, &sym);
    combined_entry_type* e = &entries[i];
    e->u.sym.marks.is_symbol = true;
    e->u.sym.value = sym.value;
    e->u.sym.section_number = sym.section_number;
    e->u.sym.type = sym.type;
    e->u.sym.storage_class = sym.storage_class;
    e->u.sym.aux_count = sym.aux_count;
    // The aux run must fit in the slots left. Example: with count 10 and i 8, only one slot
    // remains, so an aux count of 2 is rejected.
    if (sym.aux_count > count - i - 1) {
      orx_set_error(orx_err_bad_value);
      ok = false;
      break;
    }
    // For file symbols and untyped statics, the aux fields are not symbol indices, so no
    // references are marked for them.
    const bool file_like = sym.storage_class == coff_disk::c_file ||
                           sym.storage_class == coff_disk::c_file_extension ||
                           (sym.storage_class == coff_disk::c_static && sym.type == 0);
    const bool function_like = uses_function_aux(sym.type, sym.storage_class);
    coff_internal_aux first_aux{};
    for (unsigned a = 0; a < sym.aux_count; ++a) {
      coff_internal_aux aux;
      be->decode_aux(record + (a + 1) * size, sym.type, sym.storage_class, a, sym.aux_count, &aux);
      if (a == 0) first_aux = aux;
      combined_entry_type* x = &entries[i + 1 + a];
      x->u.aux.tag_index = aux.tag_index;
      x->u.aux.line_pointer = aux.line_pointer;
      x->u.aux.end_index = aux.end_index;
      x->u.aux.extra_index = aux.extra_index;
      x->u.aux.selection = aux.selection;
      if (sym.storage_class == coff_disk::c_file) {
        x->u.aux.form = coff_aux_file;
      } else if (uses_section_aux(sym.type, sym.storage_class)) {
        x->u.aux.form = coff_aux_section;
        x->u.aux.misc = aux.length;
      } else if (uses_function_aux(sym.type, sym.storage_class)) {
        x->u.aux.form = coff_aux_function;
        x->u.aux.misc = aux.misc.function_size;
      } else {
        x->u.aux.form = coff_aux_other;
        x->u.aux.misc = aux.misc.line_size.line | static_cast<uint32_t>(aux.misc.line_size.size)
                                                      << 16;
      }
      if (!file_like) {
        // Only end and tag indices that fall inside the table are marked as references into it.
        if (function_like && aux.end_index > 0 && aux.end_index < count)
          x->u.aux.marks.fix_end = true;
        if (aux.tag_index < count) x->u.aux.marks.fix_tag = true;
      }
    }
    // The symbol's name.
    const char* name;
    if (sym.storage_class == coff_disk::c_file && sym.aux_count >= 1) {
      if (first_aux.file_in_strings) {
        if (!coff_read_string_table(abfd)) {
          ok = false;
          break;
        }
        // An out-of-range offset yields the shared corrupt-name marker rather than failing the
        // read.
        name = first_aux.file_offset < cd->strings_length ? cd->strings + first_aux.file_offset
                                                          : orx_corrupt_name;
      } else {
        // A PE file may spread one name over several aux records. For example, three 18-byte auxes
        // allow up to 54 bytes; otherwise the backend's file_name_length is the limit. The name
        // stops at the first NUL or at that limit.
        uint64_t n = (sym.aux_count > 1 && cd->is_pe) ? sym.aux_count * size : be->file_name_length;
        const char* bytes = reinterpret_cast<const char*>(record + size);
        std::size_t length = 0;
        while (length < n && bytes[length] != '\0') ++length;
        name = orx_pool_strdup(abfd, bytes, length);
      }
    } else if (!sym.long_name) {
      std::size_t length = 0;
      while (length < 8 && sym.short_name[length] != '\0') ++length;
      name = orx_pool_strdup(abfd, sym.short_name, length);
    } else if (sym.name_offset == 0) {
      // A long name with offset 0 is the empty string and needs no table read.
      name = "";
    } else {
      if (!coff_read_string_table(abfd)) {
        ok = false;
        break;
      }
      name =
          sym.name_offset < cd->strings_length ? cd->strings + sym.name_offset : orx_corrupt_name;
    }
    // Only the pooled copies can be null at this point.
    if (!name) {
      ok = false;
      break;
    }
    e->u.sym.name = name;
    i += 1 + sym.aux_count;
  }
  // The raw records are released on both outcomes. On failure, raw_entries stays null, so a later
  // call decodes again.
  coff_free_raw_symbols(abfd);
  if (!ok) return false;
  cd->raw_entries = entries;
  return true;
}

namespace {

// Flags, value and section of one canonical symbol, by storage class; false for a storage class
// the reader does not know, which classify_symbol then reports.
bool classify_known(orx* abfd, combined_entry_type* e, coff_symbol* cs) {
  // The section is resolved from the number first. Each storage class then sets the flags and the
  // value, which start cleared.
  auto& s = e->u.sym;
  asymbol& a = cs->symbol;
  a.section = coff_section_by_number(abfd, s.section_number);
  a.flags = 0;
  a.value = 0;
  switch (s.storage_class) {
    case coff_disk::c_external:
    case coff_disk::c_system:
    case coff_disk::c_weak_external:
    case coff_disk::c_nt_weak:
      // A nonzero section number means a defined global. Section 0 with a nonzero value goes to
      // the common section with its value kept, and section 0 with a zero value goes to the
      // undefined section.
      if (s.section_number != 0) {
        a.flags = SYM_GLOBAL;
        if (coff_disk::is_function_type(s.type)) a.flags |= SYM_FUNCTION | SYM_NOT_AT_END;
        a.value = s.value;
      } else if (s.value != 0) {
        a.value = s.value;
        a.section = &orx_com_section;
      } else {
        a.section = &orx_und_section;
      }
      if (s.storage_class == coff_disk::c_weak_external || s.storage_class == coff_disk::c_nt_weak)
        a.flags |= SYM_WEAK;
      return true;
    case coff_disk::c_static:
    case coff_disk::c_label:
      // A static or label in the debug section (n_debug) becomes a debugging symbol instead of a
      // local one.
      a.flags = s.section_number == coff_disk::n_debug ? SYM_DEBUGGING : SYM_LOCAL;
      a.value = s.value;
      return true;
    case coff_disk::c_static_load_label:
      a.flags = SYM_GLOBAL;
      a.value = s.value;
      return true;
    case coff_disk::c_automatic:
    case coff_disk::c_register:
    case coff_disk::c_struct_member:
    case coff_disk::c_argument:
    case coff_disk::c_struct_tag:
    case coff_disk::c_union_member:
    case coff_disk::c_union_tag:
    case coff_disk::c_type_definition:
    case coff_disk::c_enum_tag:
    case coff_disk::c_enum_member:
    case coff_disk::c_register_param:
    case coff_disk::c_bit_field:
    case coff_disk::c_end_of_struct:
    case coff_disk::c_hidden:
      a.flags = SYM_DEBUGGING;
      a.value = s.value;
      return true;
    case coff_disk::c_file:
      a.flags = SYM_FILE | SYM_DEBUGGING;
      a.value = s.value;
      return true;
    case coff_disk::c_block:
    case coff_disk::c_function:
    case coff_disk::c_end_of_function:
      a.flags = SYM_DEBUGGING;
      // Only a symbol named ".bf" among these also gets SYM_DEBUGGING_RELOC.
      if (std::strcmp(s.name, ".bf") == 0) a.flags |= SYM_DEBUGGING_RELOC;
      a.value = s.value;
      return true;
    case coff_disk::c_section:
      // This zeroes the value in the shared normalised entry as well. A negative section number
      // gives section-and-global flags, a positive one gives local, and zero leaves the symbol
      // undefined.
      s.value = 0;
      if (s.section_number != 0) {
        a.flags = SYM_SECTION | SYM_GLOBAL;
        if (s.section_number > 0) a.flags = SYM_LOCAL;
      } else {
        a.section = &orx_und_section;
      }
      return true;
    case coff_disk::c_null:
      // A null-class entry counts as known only when its type, value and section are all zero;
      // otherwise it falls through to be reported.
      if (s.type == 0 && s.value == 0 && s.section_number == 0) return true;
      break;
    default: break;
  }
  return false;
}

// classify_known, and a storage class it does not know reported (the symbol is kept as a
// debugging symbol); false for such a class.
bool classify_symbol(orx* abfd, combined_entry_type* e, coff_symbol* cs) {
  // A false result makes coff_read_symbols return false, although the symbol is still made and the
  // loop goes on.
  if (classify_known(abfd, e, cs)) return true;
  const auto& s = e->u.sym;
  asymbol& a = cs->symbol;
  orx_report("%pB: unrecognized storage class %d for %s symbol `%s'", abfd,
             static_cast<int>(s.storage_class), a.section->name, a.name);
  a.flags = SYM_DEBUGGING;
  a.value = s.value;
  return false;
}

// The canonical symbols are made side by side from this many raw entries on, in blocks of
// `canonical_block` entries.
constexpr uint64_t parallel_entries_min = 1 << 15;
constexpr uint64_t canonical_block = 4096;

// The first symbol entry at or after the start of a block, and its canonical number.
struct block_start {
  uint64_t entry;
  uint32_t symbol;
};

// Starts canonical symbol n from the symbol entry i: its record cleared and linked to the entry,
// its conversion entry, and those of its aux entries cleared.
coff_symbol* start_canonical(orx* abfd, coff_format_data* cd, coff_symbol* canonical,
                             uint32_t* conversion, uint64_t i, uint32_t n) {
  // The conversion table maps a raw index to a canonical number. Aux slots map to 0, and `native`
  // links the record back to its entry.
  combined_entry_type* e = &cd->raw_entries[i];
  conversion[i] = n;
  for (uint64_t a = 1; a <= e->u.sym.aux_count; ++a) conversion[i + a] = 0;
  coff_symbol* cs = &canonical[n];
  *cs = coff_symbol{};
  cs->native = e;
  cs->symbol.owner = abfd;
  cs->symbol.name = e->u.sym.name;
  return cs;
}

// Makes canonical symbols side by side, block by block; returns the first symbol entry the
// serial loop must make (it reports), with its canonical number in `*number`, or `count` with
// the number of symbols there.
//
// Safe on several threads: a symbol of a known storage class is made by reading its own entry
// and the section index (built before), and writing its own record, its entry's value and the
// conversion entries of its own entries. Every symbol before the returned entry is made as the
// serial loop would make it, and that loop would have reported none of them.
uint64_t make_canonical_side_by_side(orx* abfd, coff_symbol* canonical, uint32_t* conversion,
                                     const std::vector<block_start>& starts, uint32_t* number) {
  coff_format_data* cd = coff_data(abfd);
  const uint64_t count = cd->raw_count;
  // walk_from begins at `count`, meaning every entry was made. A range that meets an unknown
  // storage class passes that entry to note_first_stop and stops.
  std::atomic<uint64_t> walk_from{count};
  orx_run_ranges(starts.size(), parallel_entries_min / canonical_block,
                 [&](std::size_t first_block, std::size_t end_block) {
                   // A range ends at the next block's first symbol entry, or at the end of the
                   // table.
                   uint64_t end = end_block < starts.size() ? starts[end_block].entry : count;
                   uint32_t n = starts[first_block].symbol;
                   for (uint64_t i = starts[first_block].entry; i < end;
                        i += 1 + cd->raw_entries[i].u.sym.aux_count, ++n) {
                     coff_symbol* cs = start_canonical(abfd, cd, canonical, conversion, i, n);
                     if (!classify_known(abfd, &cd->raw_entries[i], cs)) {
                       note_first_stop(walk_from, i);
                       return;
                     }
                   }
                 });
  const uint64_t from = walk_from.load();
  // The canonical number of that entry, counted from its block's first symbol.
  const block_start& start = starts[std::min(from / canonical_block, uint64_t{starts.size() - 1})];
  uint32_t n = start.symbol;
  for (uint64_t i = start.entry; i < from; i += 1 + cd->raw_entries[i].u.sym.aux_count) ++n;
  *number = n;
  return from;
}

}  // namespace

bool coff_read_symbols(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  // Runs once per descriptor; symbols_read marks it done.
  if (cd->symbols_read) return true;
  if (!coff_normalize_symbols(abfd)) return false;
  const uint64_t count = cd->raw_count;
  // A big table notes where each block of entries has its first symbol, for making the
  // canonical symbols side by side.
  const bool side_by_side = count >= parallel_entries_min;
  std::vector<block_start> starts;
  uint64_t symbols = 0;
  // The first pass counts the symbols and, for a big table, records a start for every block
  // boundary passed.
  for (uint64_t i = 0; i < count; i += 1 + cd->raw_entries[i].u.sym.aux_count, ++symbols) {
    while (side_by_side && starts.size() * canonical_block <= i)
      starts.push_back({i, static_cast<uint32_t>(symbols)});
  }
  // Canonical numbers and the conversion table are uint32_t.
  if (symbols > 0xffffffffu) {
    orx_set_error(orx_err_too_big);
    return false;
  }
  // Trailing blocks that contain no symbol entry get `count` and the total, so every block index
  // has a start.
  while (side_by_side && starts.size() * canonical_block < count)
    starts.push_back({count, static_cast<uint32_t>(symbols)});
  // Every record and conversion entry is cleared when it is made, on the thread that makes it.
  static_assert(std::is_trivially_destructible_v<coff_symbol>);
  auto* canonical = static_cast<coff_symbol*>(
      symbols ? orx_pool_alloc(abfd, symbols * sizeof(coff_symbol)) : nullptr);
  auto* conversion =
      static_cast<uint32_t*>(count ? orx_pool_alloc(abfd, count * sizeof(uint32_t)) : nullptr);
  if ((symbols && !canonical) || (count && !conversion)) {
    orx_set_error(orx_err_too_big);
    return false;
  }
  bool ok = true;
  uint64_t first = 0;
  uint32_t n = 0;
  if (side_by_side) {
    // Built here as the first numbered symbol would build it, so that the threads only read it.
    (void)coff_section_by_number(abfd, 1);
    // Made side by side only when the section index exists and matches the current section count.
    // Otherwise `first` stays 0 and the serial loop makes everything.
    if (cd->section_index && cd->section_index_built_for == abfd->section_count)
      first = make_canonical_side_by_side(abfd, canonical, conversion, starts, &n);
  }
  // The serial loop starts at the first entry the ranges could not handle. It remakes any later
  // symbols the ranges already made, with the same result, and it alone reports unknown classes.
  for (uint64_t i = first; i < count; i += 1 + cd->raw_entries[i].u.sym.aux_count, ++n) {
    coff_symbol* cs = start_canonical(abfd, cd, canonical, conversion, i, n);
    if (!classify_symbol(abfd, &cd->raw_entries[i], cs)) ok = false;
  }
  cd->canonical_symbols = canonical;
  cd->canonical_count = n;
  cd->conversion_table = conversion;
  cd->symbols_read = true;
  // The canonical count also becomes the descriptor's symbol count.
  abfd->symbol_count = n;
  // Line numbers name symbols through the conversion table, so they are read only now. A failing
  // section makes the result false but does not stop the other sections.
  for (asection* s = abfd->sections; s; s = s->next)
    if (s->line_count != 0 && !coff_read_line_numbers(abfd, s)) ok = false;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Line numbers.

bool coff_read_line_numbers(orx* abfd, asection* section) {
  coff_format_data* cd = coff_data(abfd);
  const uint64_t count = section->line_count;
  const uint64_t entry = coff_backend(abfd)->line_entry_size;
  heap_block raw =
      read_heap_block(abfd, static_cast<uint64_t>(section->line_file_pos), count * entry, 0);
  if (!raw) {
    orx_report("%pB: warning: line number table read failed", abfd);
    // Zeroing line_count makes later lookups see no lines for this section.
    section->line_count = 0;
    return false;
  }
  // One extra slot for the zero terminator written after the kept entries.
  auto* list = pool_new_array<alent>(abfd, count + 1);
  if (!list) {
    orx_set_error(orx_err_too_big);
    section->line_count = 0;
    return false;
  }
  bool ok = true;
  bool in_function = false;
  bool ascending = true;
  bool have_function = false;
  orx_vma last_value = 0;
  uint32_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const orx_byte* record = raw.get() + i * entry;
    uint32_t address = orx_getl32(record);
    uint16_t line = orx_getl16(record + 4);
    if (line == 0) {
      in_function = false;
      // The index must name a symbol entry, not an aux slot, of the normalised table.
      if (address >= cd->raw_count || !cd->raw_entries || !cd->raw_entries[address].is_symbol()) {
        orx_report("%pB: warning: illegal symbol index 0x%lx in line number entry %d", abfd,
                   static_cast<unsigned long>(address), static_cast<int>(i));
        ok = false;
        continue;
      }
      uint32_t index = cd->conversion_table[address];
      if (index >= cd->canonical_count) {
        orx_report("%pB: warning: illegal symbol in line number entry %d", abfd,
                   static_cast<int>(i));
        ok = false;
        continue;
      }
      coff_symbol* sym = &cd->canonical_symbols[index];
      in_function = true;
      alent* element = &list[kept++];
      element->line_number = 0;
      element->u.sym = &sym->symbol;
      // A second function run for the same symbol replaces the first, after a warning.
      if (sym->line_numbers)
        orx_report("%pB: warning: duplicate line number information for `%s'", abfd,
                   sym->symbol.name);
      sym->line_numbers = element;
      // A function whose value drops below the previous one clears `ascending`, which triggers the
      // sort below.
      if (have_function && sym->symbol.value < last_value) ascending = false;
      last_value = sym->symbol.value;
      have_function = true;
    } else if (in_function) {
      alent* element = &list[kept++];
      element->line_number = line;
      // Stored as offsets from the section start, the same base as the lookup's `offset`.
      element->u.offset = static_cast<orx_vma>(address) - section->address;
    }
  }
  list[kept].line_number = 0;
  list[kept].u.sym = nullptr;
  section->line_numbers = list;
  section->line_count = kept;

  // Example: runs with values 0x40 (three entries) and then 0x10 (two entries) are copied as the
  // 0x10 run followed by the 0x40 run. Each symbol's line_numbers is repointed into the new array.
  // The stable sort keeps equal values in file order.
  if (!ascending) {
    // Order the functions by their symbols' values, each keeping its run of lines.
    struct run {
      uint32_t start;
      uint32_t length;
      orx_vma value;
    };
    std::vector<run> runs;
    for (uint32_t i = 0; i < kept;) {
      uint32_t j = i + 1;
      while (j < kept && list[j].line_number != 0) ++j;
      // Every run starts with a function entry, since lines are kept only after one.
      runs.push_back({i, j - i, list[i].u.sym ? list[i].u.sym->value : 0});
      i = j;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const run& a, const run& b) { return a.value < b.value; });
    auto* sorted = pool_new_array<alent>(abfd, static_cast<std::size_t>(kept) + 1);
    if (!sorted) {
      orx_set_error(orx_err_too_big);
      return false;
    }
    uint32_t at = 0;
    for (const run& r : runs) {
      std::memcpy(&sorted[at], &list[r.start], r.length * sizeof(alent));
      if (asymbol* sym = sorted[at].u.sym)
        reinterpret_cast<coff_symbol*>(sym)->line_numbers = &sorted[at];
      at += r.length;
    }
    // Copies the zero terminator.
    sorted[at] = list[kept];
    section->line_numbers = sorted;
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Target-vector slots.

long coff_symbol_table_bound(orx* abfd) {
  if (!coff_read_symbols(abfd)) return -1;
  // One pointer per canonical symbol plus the null terminator. Example: 10 symbols with 8-byte
  // pointers need 88 bytes.
  return static_cast<long>((static_cast<uint64_t>(coff_data(abfd)->canonical_count) + 1) *
                           sizeof(asymbol*));
}

long coff_read_symbol_table(orx* abfd, asymbol** symbols) {
  if (!coff_read_symbols(abfd)) return -1;
  coff_format_data* cd = coff_data(abfd);
  // The caller's array must hold canonical_count+1 pointers, as coff_symbol_table_bound sizes it.
  for (unsigned i = 0; i < cd->canonical_count; ++i) symbols[i] = &cd->canonical_symbols[i].symbol;
  symbols[cd->canonical_count] = nullptr;
  return cd->canonical_count;
}

asymbol* coff_new_symbol(orx* abfd) {
  auto* s = pool_new<coff_symbol>(abfd);
  if (!s) return nullptr;
  s->symbol.owner = abfd;
  // Hands out the embedded symbol, which coff_symbol_of maps back to its coff_symbol.
  return &s->symbol;
}

alent* coff_line_numbers_of(orx*, asymbol* symbol) {
  coff_symbol* cs = coff_symbol_of(symbol);
  return cs ? cs->line_numbers : nullptr;
}

bool orx_coff_symbol_native(const asymbol* symbol, int* storage_class, unsigned* type) {
  coff_symbol* cs = coff_symbol_of(symbol);
  // Fails for symbols of other formats, for symbols with no native entry, and when the native
  // entry is an aux slot.
  if (!cs || !cs->native || !cs->native->is_symbol()) return false;
  *storage_class = cs->native->u.sym.storage_class;
  *type = cs->native->u.sym.type;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Source lines.

namespace {

// The DWARF steps of the lookup: the debugging information at the offset, then, when the
// object's DWARF addresses are offset from its symbols' addresses (a bias learned from the
// functions both name), at the offset plus that bias. 1 found, 0 not found.
int dwarf_lookup(orx* abfd, asymbol** symbols, asection* section, orx_vma offset, const char** file,
                 const char** function, unsigned* line) {
  coff_format_data* cd = coff_data(abfd);
  // The first try looks at `offset` as given.
  if (!cd || !section) return 0;
  dwarf2_debug** slot = &cd->dwarf2_find_line_info;
  if (dwarf_find_nearest_line(abfd, nullptr, symbols, nullptr, section, offset, file, function,
                              line, nullptr, dwarf_debug_sections, slot) != 0)
    return 1;
  // The biased retry needs loaded debugging information.
  if (!*slot || !(*slot)->f.sections[dwarf_info].loaded) return 0;
  // The per-section cache is used only for sections this descriptor owns.
  coff_section_data* csd = section->owner_file == abfd ? coff_section(section) : nullptr;
  coff_line_cache* cache = csd ? csd->line_cache : nullptr;
  int64_t bias = 0;
  // The bias is learned once per section and cached. A bias of 0 skips the second try. Example: a
  // bias of 0x1000 retries offset 0x20 at 0x1020.
  if (cache && cache->dwarf_bias_saved) {
    bias = cache->dwarf_bias;
  } else if (symbols) {
    bias = dwarf_symbol_bias(symbols, slot);
    if (csd && !cache) {
      cache = pool_new<coff_line_cache>(abfd);
      csd->line_cache = cache;
    }
    if (cache) {
      cache->dwarf_bias_saved = true;
      cache->dwarf_bias = bias;
    }
  }
  if (bias != 0 && dwarf_find_nearest_line(abfd, nullptr, symbols, nullptr, section,
                                           offset + static_cast<orx_vma>(bias), file, function,
                                           line, nullptr, dwarf_debug_sections, slot) != 0)
    return 1;
  return 0;
}

}  // namespace

// Where the symbols of each .file entry meet each section, made on the first source-file lookup
// so that a lookup costs no walk over the table: the first .file entry, and for every section,
// the .file entries whose span (the symbols after the entry, up to the next .file entry) has a
// symbol in the section, with the first such symbol, in entry order.
struct coff_file_index {
  // The index of the first .file entry, or the table's entry count when there is none.
  uint64_t first_file;
  unsigned built_for;  // the section count when made: the sections by number are those
  // Keyed by section. Each vector holds (.file entry, first symbol in the section) pairs in
  // increasing .file order, which first_symbol_in binary-searches.
  std::unordered_map<const asection*, std::vector<std::pair<uint64_t, uint64_t>>> firsts;
};

void coff_free_file_index(coff_format_data* cd) {
  // Allocated with new, not from the pool, so it is deleted here explicitly.
  delete cd->file_index;
  cd->file_index = nullptr;
}

namespace {

// The first .file entry of the normalised table, or `count`.
uint64_t first_file_entry(const combined_entry_type* entries, uint64_t count) {
  uint64_t p = 0;
  // Steps over aux slots so that only symbol entries are tested.
  while (p < count && entries[p].u.sym.storage_class != coff_disk::c_file)
    p += 1 + entries[p].u.sym.aux_count;
  return p;
}

// The source-file index of the symbol table, made (or made again, when sections were added) on
// first need; null when it cannot be made (the lookup then walks the table).
const coff_file_index* file_index_of(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  // Reused only while the section count matches, because section numbers are resolved through
  // coff_section_by_number.
  if (cd->file_index && cd->file_index->built_for == abfd->section_count) return cd->file_index;
  coff_free_file_index(cd);
  const combined_entry_type* entries = cd->raw_entries;
  const uint64_t count = cd->raw_count;
  try {
    auto index = std::make_unique<coff_file_index>();
    index->built_for = abfd->section_count;
    uint64_t p = first_file_entry(entries, count);
    index->first_file = p;
    // Symbols before the first .file entry belong to no span. Non-positive section numbers
    // (undefined, absolute, debug) are skipped.
    for (uint64_t q = p; q < count; q += 1 + entries[q].u.sym.aux_count) {
      const auto& s = entries[q].u.sym;
      if (s.storage_class == coff_disk::c_file) {
        p = q;
        continue;
      }
      if (s.section_number <= 0) continue;
      auto& spans = index->firsts[coff_section_by_number(abfd, s.section_number)];
      // Only the first symbol of each span per section is recorded. `p` only increases, so each
      // vector stays sorted.
      if (spans.empty() || spans.back().first != p) spans.emplace_back(p, q);
    }
    cd->file_index = index.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return cd->file_index;
}

// The first symbol after the .file entry `p`, up to the next .file entry, whose section is
// `section`; `count` when there is none.
uint64_t first_symbol_in(orx* abfd, const coff_file_index* index, uint64_t p,
                         const asection* section) {
  coff_format_data* cd = coff_data(abfd);
  const combined_entry_type* entries = cd->raw_entries;
  const uint64_t count = cd->raw_count;
  if (index) {
    auto found = index->firsts.find(section);
    if (found == index->firsts.end()) return count;
    const auto& spans = found->second;
    // Pairs compare by .file entry first, so (p, 0) finds the pair for `p` if one exists.
    auto at = std::lower_bound(spans.begin(), spans.end(), std::pair<uint64_t, uint64_t>(p, 0));
    return at != spans.end() && at->first == p ? at->second : count;
  }
  // Without the index, the walk starts past `p`'s aux slots and stops at the next .file entry.
  for (uint64_t q = p + 1 + entries[p].u.sym.aux_count; q < count;
       q += 1 + entries[q].u.sym.aux_count) {
    const auto& s = entries[q].u.sym;
    if (s.storage_class == coff_disk::c_file) return count;
    if (s.section_number > 0 && coff_section_by_number(abfd, s.section_number) == section) return q;
  }
  return count;
}

// The source file of the code at `section` + `offset`: the .file symbol whose following symbols
// reach the section at the nearest address at or below it.
const char* nearest_file_name(orx* abfd, asection* section, orx_vma offset) {
  coff_format_data* cd = coff_data(abfd);
  const combined_entry_type* entries = cd->raw_entries;
  const uint64_t count = cd->raw_count;
  const coff_file_index* index = file_index_of(abfd);
  // The first .file entry supplies the default answer when no span reaches the section.
  uint64_t p = index ? index->first_file : first_file_entry(entries, count);
  if (p >= count) return nullptr;
  const char* file = entries[p].u.sym.name;
  orx_vma best = ~orx_vma{0};
  const orx_vma here = section->address + offset;
  for (;;) {
    const uint64_t q = first_symbol_in(abfd, index, p, section);
    if (q < count) {
      const auto& s = entries[q].u.sym;
      orx_vma address = s.value + coff_section_by_number(abfd, s.section_number)->address;
      // The closest symbol at or below `here` wins, and ties go to the later file. Example: here
      // 0x1050, file A's first symbol at 0x1000 (distance 0x50), file B's at 0x1040 (distance
      // 0x10): B wins.
      if (here >= address && here - address <= best) {
        file = entries[p].u.sym.name;
        best = here - address;
      }
    }
    // A .file entry's value is the index of the next .file entry.
    uint64_t next = entries[p].u.sym.value;
    // Requiring next > p ends the chain on any backward or self link, so it cannot loop.
    if (next >= count || next <= p || !entries[next].is_symbol() ||
        entries[next].u.sym.storage_class != coff_disk::c_file)
      break;
    p = next;
  }
  return file;
}

}  // namespace

bool coff_find_source_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                           const char** file, const char** function, unsigned* line,
                           unsigned* discriminator) {
  // The lookup tries stabs, then DWARF, then the COFF line lists. A stab failure ends it, while a
  // stab miss moves on.
  if (discriminator) *discriminator = 0;
  if (coff_format_data* cd = coff_data(abfd)) {
    bool found = false;
    if (!stab_find_nearest_line(abfd, symbols, section, offset, &found, file, function, line,
                                &cd->stab_find_line_info))
      return false;
    if (found) return true;
  }
  if (dwarf_lookup(abfd, symbols, section, offset, file, function, line) > 0) return true;

  *file = nullptr;
  *function = nullptr;
  *line = 0;
  // Only the COFF and XCOFF flavours carry these line lists.
  if (abfd->target->flavour != orx_flavour_coff && abfd->target->flavour != orx_flavour_xcoff)
    return false;
  coff_format_data* cd = coff_data(abfd);
  if (!cd || !cd->raw_entries || !section) return false;

  *file = nearest_file_name(abfd, section, offset);
  // A file name is still returned when the section has no lines.
  if (!section->line_numbers) return true;

  coff_section_data* csd = section->owner_file == abfd ? coff_section(section) : nullptr;
  coff_line_cache* cache = csd ? csd->line_cache : nullptr;
  uint64_t i = 0;
  unsigned base_line = 0;
  // Resumes from the last element the previous lookup accepted, along with its function and base
  // line, when the offset has not moved backwards. An index of 0 counts as no cache.
  if (cache && cache->index > 0 && offset >= cache->offset && cache->index < section->line_count) {
    i = cache->index;
    *function = cache->function;
    base_line = cache->base_line;
  }
  const combined_entry_type* entries = cd->raw_entries;
  const uint64_t count = cd->raw_count;
  orx_vma last_value = 0;
  for (; i < section->line_count; ++i) {
    const alent* element = &section->line_numbers[i];
    if (element->line_number == 0) {
      const asymbol* sym = element->u.sym;
      // Functions are in value order, so the first function past `offset` ends the scan.
      if (!sym || sym->value > offset) break;
      *function = sym->name;
      last_value = sym->value;
      const coff_symbol* cs = coff_symbol_of(sym);
      // The base line comes from the symbol after the function (skipping one in the debug
      // section): the low 16 bits of its first aux, where normalising packed the line field.
      if (cs && cs->native && cs->native >= entries && cs->native < entries + count) {
        uint64_t at = static_cast<uint64_t>(cs->native - entries);
        at += 1 + entries[at].u.sym.aux_count;
        if (at < count && entries[at].is_symbol() &&
            entries[at].u.sym.section_number == coff_disk::n_debug)
          at += 1 + entries[at].u.sym.aux_count;
        if (at < count && entries[at].is_symbol() && entries[at].u.sym.aux_count > 0 &&
            at + 1 < count) {
          base_line = entries[at + 1].u.aux.misc & 0xffff;
          *line = base_line;
        }
      }
    } else {
      if (element->u.offset > offset) break;
      *line = element->line_number + base_line - 1;
    }
  }
  // If the scan ran off the end and the last function starts more than 0x100 bytes before
  // `offset`, the offset is treated as being in no function.
  if (i >= section->line_count && last_value != 0 && offset - last_value > 0x100) {
    *function = nullptr;
    *line = 0;
  }
  if (section->owner_file == abfd && csd) {
    if (!cache) {
      cache = pool_new<coff_line_cache>(abfd);
      csd->line_cache = cache;
    }
    if (cache) {
      cache->offset = offset;
      // Saves the last element accepted, not the one that ended the scan, so the next lookup
      // re-reads from there.
      cache->index = static_cast<unsigned>(i > 0 ? i - 1 : 0);
      cache->function = *function;
      cache->base_line = base_line;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Relocations.

namespace {

// The i386 COFF relocation kinds by type number; only the PC-relative marks matter here.
constexpr reloc_howto_type i386_howtos[coff_disk::reloc_type_count] = {
    {0, "ABSOLUTE", 0, 0, false, true, 0, 0},
    {1, "DIR16", 2, 16, false, true, 0xffff, 0xffff},
    {2, "REL16", 2, 16, false, true, 0xffff, 0xffff},
    {3, nullptr, 0, 0, false, false, 0, 0},
    {4, nullptr, 0, 0, false, false, 0, 0},
    {5, nullptr, 0, 0, false, false, 0, 0},
    {6, "dir32", 4, 32, false, true, 0xffffffff, 0xffffffff},
    {7, "rva32", 4, 32, false, true, 0xffffffff, 0xffffffff},
    {8, nullptr, 0, 0, false, false, 0, 0},
    {9, "SEG12", 0, 0, false, true, 0, 0},
    {10, "SECTION", 2, 16, false, true, 0xffff, 0xffff},
    {11, "secrel32", 4, 32, false, true, 0xffffffff, 0xffffffff},
    {12, "TOKEN", 4, 32, false, true, 0xffffffff, 0xffffffff},
    {13, "SECREL7", 1, 7, false, true, 0x7f, 0x7f},
    {14, nullptr, 0, 0, false, false, 0, 0},
    {15, "8", 1, 8, false, true, 0xff, 0xff},
    {16, "16", 2, 16, false, true, 0xffff, 0xffff},
    {17, "32", 4, 32, false, true, 0xffffffff, 0xffffffff},
    {18, "DISP8", 1, 8, true, true, 0xff, 0xff},
    {19, "DISP16", 2, 16, true, true, 0xffff, 0xffff},
    {20, "DISP32", 4, 32, true, true, 0xffffffff, 0xffffffff},
};
// Ties the table to 21 type numbers. Entries with null names mark type numbers with no kind.
static_assert(sizeof i386_howtos / sizeof i386_howtos[0] == 21);

}  // namespace

const reloc_howto_type* coff_i386_howto(unsigned type) {
  // Types past the table get null. Types with null-named entries still return their entry.
  return type < coff_disk::reloc_type_count ? &i386_howtos[type] : nullptr;
}

long coff_reloc_table_bound(orx* abfd, asection* section) {
  const uint64_t count = section->relocation_count;
  // Checked only when reading a section whose relocation position is known. The result is bytes
  // for count+1 pointers.
  if (abfd->direction != orx_dir_write && section->rel_file_pos >= 0 &&
      !fits_in_file(abfd, static_cast<uint64_t>(section->rel_file_pos),
                    count * coff_backend(abfd)->reloc_entry_size)) {
    orx_set_error(orx_err_truncated);
    return -1;
  }
  return static_cast<long>((count + 1) * sizeof(arelent*));
}

long coff_read_relocs(orx* abfd, asection* section, arelent** relocs, asymbol** symbols) {
  const uint32_t count = section->relocation_count;
  if (count == 0) {
    relocs[0] = nullptr;
    return 0;
  }
  // The relocations are read once and cached in section->relocs. Each entry holds a 32-bit
  // address, a 32-bit symbol index and a 16-bit type.
  if (!section->relocs) {
    if (!coff_read_symbols(abfd)) return -1;
    coff_format_data* cd = coff_data(abfd);
    const uint64_t entry = coff_backend(abfd)->reloc_entry_size;
    if (section->rel_file_pos < 0) {
      orx_set_error(orx_err_truncated);
      return -1;
    }
    heap_block raw =
        read_heap_block(abfd, static_cast<uint64_t>(section->rel_file_pos), count * entry, 0);
    if (!raw) return -1;
    auto* made = pool_new_array<arelent>(abfd, count);
    if (!made) return -1;
    asymbol** absolute = &orx_abs_section.section_symbol;
    for (uint32_t i = 0; i < count; ++i) {
      byte_cursor c(raw.get() + i * entry, entry, le);
      uint32_t address = c.u32();
      uint32_t index = c.u32();
      uint16_t type = c.u16();
      arelent* r = &made[i];
      // Stored relative to the section start.
      r->address = static_cast<orx_vma>(address) - section->address;
      const int32_t signed_index = static_cast<int32_t>(index);
      uint32_t canonical = 0;
      // With no symbol array, or an index of -1, the relocation points at the absolute section
      // symbol.
      if (!symbols || signed_index == -1) {
        r->sym_ptr_ptr = absolute;
      } else if (signed_index < 0 || static_cast<uint64_t>(signed_index) >= cd->conversion_size ||
                 !cd->conversion_table) {
        orx_report("%pB: warning: illegal symbol index %ld in relocs", abfd,
                   static_cast<long>(signed_index));
        r->sym_ptr_ptr = absolute;
      } else {
        // The canonical number indexes the caller's array, so that array must be in canonical
        // order, as coff_read_symbol_table fills it.
        canonical = cd->conversion_table[signed_index];
        r->sym_ptr_ptr = &symbols[canonical];
      }
      // The addend: minus the value of an undefined or common symbol, else minus the address of
      // the symbol's section. The absolute symbol chosen above has no COFF record to consult.
      r->addend = 0;
      const asymbol* sym = *r->sym_ptr_ptr;
      const combined_entry_type* native = nullptr;
      if (r->sym_ptr_ptr != absolute && sym) {
        // For a caller's symbol from another descriptor, the native entry comes from this file's
        // canonical symbol with the same number.
        if (sym->owner != abfd) {
          if (canonical < cd->canonical_count) native = cd->canonical_symbols[canonical].native;
        } else if (const coff_symbol* cs = coff_symbol_of(sym)) {
          native = cs->native;
        }
      }
      // Example: a common symbol with value 0x20 gives an addend of -0x20, and a symbol in a
      // section at 0x400 gives -0x400. A PC-relative type then adds the relocated section's
      // address: a section at 0x1000 turns -0x400 into 0xc00.
      if (native && native->is_symbol() && native->u.sym.section_number == 0)
        r->addend = -static_cast<orx_vma>(native->u.sym.value);
      else if (sym && sym->owner == abfd && sym->section)
        r->addend = -sym->section->address;
      if (type >= coff_disk::reloc_type_count) {
        orx_report("%pB: illegal relocation type %d at address %#lx", abfd, static_cast<int>(type),
                   static_cast<unsigned long>(address));
        orx_set_error(orx_err_bad_value);
        // A bad type abandons the whole read; section->relocs stays unset, so the next call reads
        // again.
        return -1;
      }
      r->howto = &i386_howtos[type];
      if (r->howto->pc_relative) r->addend += section->address;
    }
    section->relocs = made;
  }
  for (uint32_t i = 0; i < count; ++i) relocs[i] = &section->relocs[i];
  relocs[count] = nullptr;
  return count;
}

bool coff_find_inliner(orx* abfd, const char** file, const char** function, unsigned* line) {
  // False without format data; otherwise it is whatever dwarf_find_inliner reports from the DWARF
  // state that the lookups cached in dwarf2_find_line_info.
  coff_format_data* cd = coff_data(abfd);
  return cd && dwarf_find_inliner(&cd->dwarf2_find_line_info, file, function, line);
}
