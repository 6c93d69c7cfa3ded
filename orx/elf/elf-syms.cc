// ELF symbol tables: the static and dynamic tables (or the dynamic table rebuilt from
// PT_DYNAMIC) turned into elf_symbol records, with extended section indices, section-relative
// values for images, and the version entry of each dynamic symbol.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "orx/cache.h"
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// Symbols are read and converted this many at a time, so no table is held twice.
constexpr uint64_t symbol_chunk = 16384;

long fail(orx_error_type code) {
  orx_set_error(code);
  return -1;
}

// One external symbol in host form; `extended` is its SYMTAB_SHNDX entry when there is one.
Elf_Internal_Sym convert_symbol(orx* abfd, const orx_byte* raw, const uint32_t* extended,
                                bool* missing_extended) {
  const orx_swap_slots& order = abfd->target->header;
  byte_cursor c(raw, elf32_symbol_size, order);
  Elf_Internal_Sym s{};
  s.st_name = c.u32();
  s.st_value = elf_address32(c, elf_backend(abfd)->sign_extend_addresses);
  s.st_size = c.u32();
  s.st_info = c.u8();
  s.st_other = c.u8();
  uint32_t shndx = c.u16();
  if (shndx == shn_xindex) {
    if (extended)
      shndx = *extended;
    else
      *missing_extended = true;
  } else if (shndx >= shn_loreserve) {
    shndx += shn_widen;
  }
  s.st_shndx = shndx;
  return s;
}

// The extended-index table of a symbol table, or null.
const elf_shndx_table* shndx_table_for(orx* abfd, const Elf_Internal_Shdr* symtab) {
  elf_file_data* t = elf_tdata(abfd);
  for (const elf_shndx_table* e = t->shndx_tables; e; e = e->next) {
    if (e->hdr.sh_link >= t->num_sections) continue;
    if (t->sections[e->hdr.sh_link] == symtab) return e;
  }
  if (symtab == &t->symtab_hdr) return t->shndx_tables;
  return nullptr;
}

// Hands out the entries of a table a chunk at a time: from one mapping of the whole range when
// it is large and the file can be mapped, otherwise read into one reusable buffer.
class table_chunks {
 public:
  table_chunks(orx* abfd, uint64_t start, uint64_t entry_size, uint64_t chunk)
      : abfd_(abfd), start_(start), entry_size_(entry_size), chunk_(chunk) {}
  ~table_chunks() { _orx_munmap_temporary(map_base_, map_length_); }
  table_chunks(const table_chunks&) = delete;
  table_chunks& operator=(const table_chunks&) = delete;

  // Prepares for `count` entries; false (error set) on failure.
  bool open(uint64_t count) {
    uint64_t bytes = count * entry_size_;
    if (bytes >= orx_map_threshold) {
      if (orx_set_position(abfd_, static_cast<file_ptr>(start_), SEEK_SET) != 0) return false;
      void* mapped = orx_map_temporary(abfd_, bytes, &map_base_, &map_length_);
      if (!mapped) return false;
      if (mapped != orx_map_failed) {
        whole_ = static_cast<const orx_byte*>(mapped);
        return true;
      }
      map_base_ = nullptr;
      map_length_ = 0;
    }
    uint64_t n = count < chunk_ ? count : chunk_;
    buffer_ = _orx_heap_block(n * entry_size_);
    return buffer_ != nullptr;
  }
  // The whole range when it is mapped, else null.
  const orx_byte* whole() const { return whole_; }
  // Entries [first, first + n) of the range, n at most a chunk; null (error set) on failure.
  const orx_byte* get(uint64_t first, uint64_t n) {
    if (whole_) return whole_ + first * entry_size_;
    if (!orx_read_at(abfd_, static_cast<file_ptr>(start_ + first * entry_size_), buffer_.get(),
                     n * entry_size_))
      return nullptr;
    return buffer_.get();
  }

 private:
  orx* abfd_;
  uint64_t start_;
  uint64_t entry_size_;
  uint64_t chunk_;
  const orx_byte* whole_ = nullptr;
  heap_block buffer_;
  void* map_base_ = nullptr;
  orx_size_type map_length_ = 0;
};

// Reads symbols [first, first + count) of a table in chunks and hands each converted symbol to
// `take(index, symbol)`. False (error set) on failure.
template <typename Take>
bool walk_symbols(orx* abfd, const Elf_Internal_Shdr* symtab, uint64_t first, uint64_t count,
                  Take take) {
  uint64_t bytes;
  uint64_t start;
  if (!checked_mul(count, elf32_symbol_size, &bytes) ||
      !checked_mul(first, elf32_symbol_size, &start) ||
      !checked_add(start, symtab->sh_offset, &start)) {
    orx_set_error(orx_err_too_big);
    return false;
  }
  if (!elf_fits_in_file(abfd, start, bytes) || start > INT64_MAX) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  const elf_shndx_table* shndx = shndx_table_for(abfd, symtab);
  if (shndx && shndx->hdr.sh_size == 0) shndx = nullptr;
  uint64_t shndx_start = 0;
  if (shndx) {
    uint64_t ext_bytes;
    if (!checked_mul(first, elf_shndx_entry_size, &shndx_start) ||
        !checked_add(shndx_start, shndx->hdr.sh_offset, &shndx_start) ||
        !checked_mul(count, elf_shndx_entry_size, &ext_bytes)) {
      orx_set_error(orx_err_too_big);
      return false;
    }
    if (!elf_fits_in_file(abfd, shndx_start, ext_bytes) || shndx_start > INT64_MAX) {
      orx_set_error(orx_err_truncated);
      return false;
    }
  }

  table_chunks symbols(abfd, start, elf32_symbol_size, symbol_chunk);
  table_chunks extended(abfd, shndx_start, elf_shndx_entry_size, symbol_chunk);
  if (!symbols.open(count) || (shndx && !extended.open(count))) return false;
  bool ok = true;
  const orx_swap_slots& order = abfd->target->header;
  for (uint64_t done = 0; done < count && ok;) {
    uint64_t n = count - done < symbol_chunk ? count - done : symbol_chunk;
    const orx_byte* raw = symbols.get(done, n);
    const orx_byte* ext_raw = shndx ? extended.get(done, n) : nullptr;
    if (!raw || (shndx && !ext_raw)) {
      ok = false;
      break;
    }
    for (uint64_t k = 0; k < n; ++k) {
      uint32_t ext = shndx ? order.get_u32(ext_raw + k * elf_shndx_entry_size) : 0;
      bool missing = false;
      Elf_Internal_Sym sym =
          convert_symbol(abfd, raw + k * elf32_symbol_size, shndx ? &ext : nullptr, &missing);
      if (missing) {
        orx_report("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", abfd,
                   static_cast<unsigned long>(done + k));
        orx_set_error(orx_err_bad_value);
        ok = false;
        break;
      }
      if (!take(first + done + k, sym)) {
        ok = false;
        break;
      }
    }
    done += n;
  }
  return ok;
}

// The section a symbol of a rebuilt dynamic table belongs to, chosen by its type.
asection* rebuilt_section(orx* abfd, unsigned type) {
  const char* name;
  flagword flags;
  switch (type) {
    case stt_object:
      name = ".data";
      flags = SECT_ALLOC | SECT_LOAD | SECT_DATA;
      break;
    case stt_func:
    case stt_qrv_ifunc:
      name = ".text";
      flags = SECT_ALLOC | SECT_LOAD | SECT_CODE;
      break;
    case stt_tls:
      name = ".tdata";
      flags = SECT_ALLOC | SECT_LOAD | SECT_DATA | SECT_THREAD_LOCAL;
      break;
    case stt_common: return &orx_com_section;
    default: return &orx_abs_section;
  }
  if (asection* s = orx_find_section(abfd, name)) return s;
  return orx_add_section_always(abfd, name, flags);
}

asection* plugin_common_section(orx* abfd) {
  if (asection* s = orx_find_section(abfd, "COMMON")) return s;
  return orx_add_section_always(abfd, "COMMON",
                                SECT_ALLOC | SECT_IS_COMMON | SECT_EXCLUDE | SECT_KEEP);
}

// Fills one elf_symbol from its internal symbol; false when a section could not be made.
bool fill_symbol(orx* abfd, elf_symbol* out, const Elf_Internal_Sym& isym, const char* name,
                 bool dynamic) {
  elf_file_data* t = elf_tdata(abfd);
  out->internal_elf_sym = isym;
  asymbol* sym = &out->symbol;
  sym->owner = abfd;
  sym->name = name;
  sym->value = isym.st_value;
  uint32_t shndx = isym.st_shndx;
  unsigned type = elf_st_type(isym.st_info);
  asection* section;
  if (shndx == shn_undef) {
    section = &orx_und_section;
  } else if (shndx == shn_abs_wide) {
    section = &orx_abs_section;
  } else if (shndx == shn_common_wide) {
    section = (abfd->flags & FILE_PLUGIN) ? plugin_common_section(abfd) : &orx_com_section;
    if (!section) return false;
    sym->value = isym.st_size;
  } else if (dynamic && t->rebuilt) {
    section = rebuilt_section(abfd, type);
    if (!section) return false;
  } else {
    section = orx_elf_section_from_index(abfd, shndx);
    if (!section) section = &orx_abs_section;
  }
  sym->section = section;
  if (abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC)) sym->value -= section->address;

  flagword flags = 0;
  switch (elf_st_bind(isym.st_info)) {
    case stb_local: flags |= SYM_LOCAL; break;
    case stb_global:
      if (shndx != shn_undef && shndx != shn_common_wide) flags |= SYM_GLOBAL;
      break;
    case stb_weak: flags |= SYM_WEAK; break;
    case stb_qrv_unique: flags |= SYM_UNIQUE; break;
    default: break;
  }
  switch (type) {
    case stt_object: flags |= SYM_OBJECT; break;
    case stt_func: flags |= SYM_FUNCTION; break;
    case stt_section: flags |= SYM_SECTION | SYM_DEBUGGING | SYM_SECTION_USED; break;
    case stt_file: flags |= SYM_FILE | SYM_DEBUGGING; break;
    case stt_common: flags |= SYM_ELF_COMMON | SYM_OBJECT; break;
    case stt_tls: flags |= SYM_THREAD_LOCAL; break;
    case stt_relc: flags |= SYM_RELC; break;
    case stt_srelc: flags |= SYM_SRELC; break;
    case stt_qrv_ifunc: flags |= SYM_INDIRECT_FUNCTION; break;
    default: break;
  }
  if (dynamic) flags |= SYM_DYNAMIC;
  sym->flags = flags;
  return true;
}

// From this many symbols on, a static table is converted side by side, in at most this many
// stretches between the symbols the walk must convert.
constexpr uint64_t parallel_symbols_min = 1 << 15;
constexpr unsigned side_by_side_turns = 4;

// The string table and offset of a symbol's name: a section symbol without a name of its own
// takes its section's name from the section-name table.
void symbol_name_place(const elf_file_data* t, const Elf_Internal_Shdr* symtab,
                       const Elf_Internal_Sym& sym, unsigned* index, uint32_t* offset) {
  *index = symtab->sh_link;
  *offset = sym.st_name;
  if (elf_st_type(sym.st_info) == stt_section && sym.st_name == 0 &&
      sym.st_shndx < t->num_sections) {
    *index = t->header.shstrndx;
    *offset = t->sections[sym.st_shndx]->sh_name;
  }
}

// Converts symbols [first, count) of the static table, `raw` mapped whole with no extended
// section indices, into their records and pointers, side by side, as the walk's take() would.
// Returns the index from which the walk must go on: the first symbol whose conversion would
// report, load a string table or make a section, or `count`.
//
// Safe on several threads: converting such a symbol only reads the mapped table, the loaded
// string tables and the section records, which nothing writes meanwhile, and writes its own
// record and pointer. Every symbol before the returned index is converted exactly as the walk
// would have converted it, with no side effect the walk would have had.
uint64_t convert_side_by_side(orx* abfd, const Elf_Internal_Shdr* hdr, const orx_byte* raw,
                              uint64_t first, uint64_t count, elf_symbol* records,
                              asymbol** symbols) {
  const elf_file_data* t = elf_tdata(abfd);
  const bool plugin = (abfd->flags & FILE_PLUGIN) != 0;
  std::atomic<uint64_t> walk_from{count};
  orx_run_ranges(count - first, parallel_symbols_min, [&](std::size_t begin, std::size_t end) {
    for (uint64_t i = first + begin; i < first + end; ++i) {
      bool missing = false;
      Elf_Internal_Sym isym = convert_symbol(abfd, raw + i * elf32_symbol_size, nullptr, &missing);
      unsigned index;
      uint32_t offset;
      symbol_name_place(t, hdr, isym, &index, &offset);
      // The name, when finding it has no side effect (else the walk finds it).
      const char* name = orx_elf_loaded_string(t, index, offset);
      if (missing || (plugin && isym.st_shndx == shn_common_wide) || !name) {
        note_first_stop(walk_from, i);
        return;
      }
      elf_symbol* out = &records[i - 1];
      *out = elf_symbol{};
      (void)fill_symbol(abfd, out, isym, name, false);
      symbols[i - 1] = &out->symbol;
    }
  });
  return walk_from.load();
}

long read_table(orx* abfd, asymbol** symbols, bool dynamic) {
  elf_file_data* t = elf_tdata(abfd);
  const Elf_Internal_Shdr* hdr = dynamic ? &t->dynsymtab_hdr : &t->symtab_hdr;
  if (dynamic) {
    if (t->dynsymtab_index == 0 && !t->rebuilt) return fail(orx_err_bad_operation);
    bool has_versions = t->verdef_index != 0 || t->verneed_index != 0 ||
                        (t->rebuilt && (t->dt_verdef || t->dt_verneed));
    if (has_versions && !t->versions_read && !orx_elf_read_versions(abfd, false)) return -1;
  }
  uint64_t count = dynamic && t->rebuilt ? t->dt_symcount : hdr->sh_size / elf32_symbol_size;
  if (count <= 1) {
    symbols[0] = nullptr;
    if (dynamic)
      abfd->dynamic_symbol_count = 0;
    else
      abfd->symbol_count = 0;
    return 0;
  }
  if (count - 1 > UINT32_MAX) return fail(orx_err_too_big);
  if (!(dynamic && t->rebuilt) &&
      !elf_fits_in_file(abfd, hdr->sh_offset, count * elf32_symbol_size))
    return fail(orx_err_truncated);

  // The version entries of the dynamic symbols.
  heap_block versions;
  const orx_byte* version_entries = nullptr;
  if (dynamic && t->rebuilt) {
    version_entries = t->dt_versym;
  } else if (dynamic && t->versym_index != 0) {
    uint64_t entries = t->versym_hdr.sh_size / elf_versym_entry_size;
    if (entries != count) {
      orx_report("%pB: version count (%ld) does not match symbol count (%ld)", abfd,
                 static_cast<long>(entries), static_cast<long>(count));
    } else if (t->versym_hdr.sh_size != 0) {
      if (!elf_fits_in_file(abfd, t->versym_hdr.sh_offset, t->versym_hdr.sh_size))
        return fail(orx_err_truncated);
      versions = _orx_read_heap_block(abfd, static_cast<file_ptr>(t->versym_hdr.sh_offset),
                                      t->versym_hdr.sh_size);
      if (!versions) return -1;
      version_entries = versions.get();
    }
  }

  // The static table read again (the lister's -l reads it beside the listing): the same records.
  if (!dynamic && t->symbol_records && t->symbol_record_count == count - 1) {
    for (uint64_t i = 0; i < count - 1; ++i) symbols[i] = &t->symbol_records[i].symbol;
    symbols[count - 1] = nullptr;
    abfd->symbol_count = static_cast<unsigned>(count - 1);
    return static_cast<long>(count - 1);
  }
  const uint64_t reports = _orx_report_count();
  // Each record is cleared when it is filled, on the thread that fills it.
  static_assert(std::is_trivially_destructible_v<elf_symbol>);
  auto* records = static_cast<elf_symbol*>(orx_pool_alloc(abfd, (count - 1) * sizeof(elf_symbol)));
  if (!records) return -1;
  const orx_swap_slots& order = abfd->target->header;
  auto take = [&](uint64_t index, const Elf_Internal_Sym& isym) -> bool {
    if (index == 0) return true;
    elf_symbol* out = &records[index - 1];
    *out = elf_symbol{};
    const char* name;
    if (dynamic && t->rebuilt)
      name = t->dt_strtab + isym.st_name;
    else
      name = orx_elf_symbol_name(abfd, hdr, &isym, nullptr);
    if (!fill_symbol(abfd, out, isym, name, dynamic)) return false;
    out->version =
        version_entries ? order.get_u16(version_entries + index * elf_versym_entry_size) : 0;
    symbols[index - 1] = &out->symbol;
    return true;
  };
  bool ok = true;
  if (dynamic && t->rebuilt) {
    for (uint64_t i = 1; i < count && ok; ++i) ok = take(i, t->dt_symtab[i]);
  } else {
    // A big static table: the walk converts the symbols that need it (the first ones, which
    // load the string tables, and those that report), and the symbols between them are
    // converted side by side, a few times over; the walk does the rest.
    // That needs the table mapped whole and no extended section indices.
    uint64_t next = 0;
    const elf_shndx_table* shndx = shndx_table_for(abfd, hdr);
    table_chunks table(abfd, hdr->sh_offset, elf32_symbol_size, symbol_chunk);
    if (!dynamic && count - 1 >= parallel_symbols_min && !(shndx && shndx->hdr.sh_size != 0) &&
        table.open(count) && table.whole()) {
      for (unsigned turn = 0; ok && turn < side_by_side_turns && next < count; ++turn) {
        const uint64_t walked = next == 0 ? 2 : next + 1;  // entry 0 is no symbol
        ok = walk_symbols(abfd, hdr, next, walked - next, take);
        next = walked;
        if (ok && next < count)
          next = convert_side_by_side(abfd, hdr, table.whole(), next, count, records, symbols);
      }
    }
    if (ok && next < count) ok = walk_symbols(abfd, hdr, next, count - next, take);
  }
  if (!ok) return -1;
  symbols[count - 1] = nullptr;
  if (dynamic) {
    abfd->dynamic_symbol_count = static_cast<unsigned>(count - 1);
  } else {
    abfd->symbol_count = static_cast<unsigned>(count - 1);
    // A reading that reported something reads afresh next time, so that it reports again.
    if (_orx_report_count() == reports) {
      t->symbol_records = records;
      t->symbol_record_count = count - 1;
    }
  }
  return static_cast<long>(count - 1);
}

long table_bound(orx* abfd, uint64_t size) {
  uint64_t count = size / elf32_symbol_size;
  if (count >= (uint64_t{1} << 60)) return fail(orx_err_too_big);
  if (count == 0) return static_cast<long>(sizeof(asymbol*));
  uint64_t bytes = count * sizeof(asymbol*);
  if (abfd->direction != orx_dir_write) {
    uint64_t file_size = orx_readable_limit(abfd);
    if (file_size != 0 && bytes > file_size) return fail(orx_err_truncated);
  }
  return static_cast<long>(bytes);
}

}  // namespace

asymbol* elf_new_symbol(orx* abfd) {
  auto* s = pool_new<elf_symbol>(abfd);
  if (!s) return nullptr;
  s->symbol.owner = abfd;
  return &s->symbol;
}

long elf_symbol_table_bound(orx* abfd) {
  return table_bound(abfd, elf_tdata(abfd)->symtab_hdr.sh_size);
}

long elf_dynamic_symbol_table_bound(orx* abfd) {
  elf_file_data* t = elf_tdata(abfd);
  if (t->dynsymtab_index != 0) return table_bound(abfd, t->dynsymtab_hdr.sh_size);
  if (t->rebuilt && t->dt_symcount != 0) {
    uint64_t bytes;
    if (!checked_add(t->dt_symcount, 1, &bytes) || !checked_mul(bytes, sizeof(asymbol*), &bytes) ||
        bytes > INT64_MAX)
      return fail(orx_err_too_big);
    return static_cast<long>(bytes);
  }
  return fail(orx_err_bad_operation);
}

long elf_read_symbol_table(orx* abfd, asymbol** symbols) {
  return read_table(abfd, symbols, false);
}

long elf_read_dynamic_symbol_table(orx* abfd, asymbol** symbols) {
  return read_table(abfd, symbols, true);
}

Elf_Internal_Sym* orx_elf_get_elf_syms(orx* abfd, const Elf_Internal_Shdr* symtab, uint64_t count,
                                       uint64_t first, Elf_Internal_Sym* out) {
  if (!elf_is_elf_descriptor(abfd)) ORX_FAIL_INTERNAL();
  if (count == 0) return out;
  elf_file_data* t = elf_tdata(abfd);
  if (t->rebuilt && symtab == &t->dynsymtab_hdr) {
    uint64_t end;
    if (!checked_add(count, first, &end) || end != t->dt_symcount) {
      orx_set_error(orx_err_bad_operation);
      return nullptr;
    }
    if (out) {
      std::memcpy(out, t->dt_symtab + first, count * sizeof *out);
      return out;
    }
    return t->dt_symtab + first;
  }
  uint64_t bytes;
  if (!checked_mul(count, sizeof(Elf_Internal_Sym), &bytes)) {
    orx_set_error(orx_err_too_big);
    return nullptr;
  }
  unique_free_ptr<Elf_Internal_Sym> allocated;
  if (!out) {
    // Never more than the table can hold.
    if (count > symtab->sh_size / elf32_symbol_size + 1) {
      orx_set_error(orx_err_truncated);
      return nullptr;
    }
    allocated.reset(static_cast<Elf_Internal_Sym*>(orx_heap_alloc(bytes)));
    if (!allocated) return nullptr;
    out = allocated.get();
  }
  bool ok =
      walk_symbols(abfd, symtab, first, count, [&](uint64_t index, const Elf_Internal_Sym& s) {
        out[index - first] = s;
        return true;
      });
  if (!ok) return nullptr;
  (void)allocated.release();  // the caller owns it now
  return out;
}

const char* orx_elf_symbol_name(orx* abfd, const Elf_Internal_Shdr* symtab,
                                const Elf_Internal_Sym* sym, asection* section) {
  unsigned index;
  uint32_t offset;
  symbol_name_place(elf_tdata(abfd), symtab, *sym, &index, &offset);
  const char* name = orx_elf_string_at(abfd, index, offset);
  if (!name) return orx_corrupt_name;
  if (section && name[0] == '\0') name = section->name;
  return name;
}
