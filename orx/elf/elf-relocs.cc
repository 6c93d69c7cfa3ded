// ELF relocations: the REL and RELA tables of a section (static relocations) and those linked to
// the dynamic symbol table (dynamic relocations), as arelent records whose symbols point into
// the caller's symbol array, every symbol index checked against that table.
#include <bit>
#include <cstddef>
#include <cstring>

#include "orx/dwarf/dwarf2.h"
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// Entries are read and converted this many at a time.
constexpr uint64_t reloc_chunk = 8192;

long fail(orx_error_type code) {
  orx_set_error(code);
  return -1;
}

std::size_t entry_size_of(const Elf_Internal_Shdr* hdr) {
  return hdr->sh_type == sht_rela ? elf32_rela_size : elf32_rel_size;
}

// Whether a header is a REL or RELA table whose entry size matches its type.
bool is_reloc_table(const Elf_Internal_Shdr* hdr) {
  return (hdr->sh_type == sht_rel && hdr->sh_entsize == elf32_rel_size) ||
         (hdr->sh_type == sht_rela && hdr->sh_entsize == elf32_rela_size);
}

// Converts the entries of one table into `out`. Addresses are section-relative for the static
// relocations of images, absolute otherwise; a REL entry's addend stays in the section contents
// (its kind is partial-in-place) and is 0 here.
bool read_table(orx* abfd, const Elf_Internal_Shdr* hdr, const asection* target, bool dynamic,
                arelent* out, uint64_t count, asymbol** symbols, uint64_t symbol_count) {
  const elf_backend_data* bed = elf_backend(abfd);
  bool rela = hdr->sh_type == sht_rela;
  std::size_t entsize = entry_size_of(hdr);
  uint64_t bytes = count * entsize;
  if (!elf_fits_in_file(abfd, hdr->sh_offset, bytes) || hdr->sh_offset > INT64_MAX) {
    orx_set_error(orx_err_truncated);
    return false;
  }
  bool relative = !dynamic && (abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC)) && target;
  uint64_t chunk = count < reloc_chunk ? count : reloc_chunk;
  if (count == 0) return true;
  heap_block block = _orx_heap_block(chunk * entsize);
  if (!block) return false;
  orx_byte* raw = block.get();
  const orx_swap_slots& order = abfd->target->data;
  bool bad_index_reported = false;
  bool bad_type_reported = false;
  for (uint64_t done = 0; done < count;) {
    uint64_t n = count - done < chunk ? count - done : chunk;
    if (!orx_read_at(abfd, static_cast<file_ptr>(hdr->sh_offset + done * entsize), raw,
                     n * entsize))
      return false;
    for (uint64_t k = 0; k < n; ++k) {
      const orx_byte* e = raw + k * entsize;
      uint32_t offset = order.get_u32(e);
      uint32_t info = order.get_u32(e + 4);
      arelent* r = &out[done + k];
      r->address = relative ? uint64_t{offset} - target->address : offset;
      r->addend = rela ? static_cast<orx_vma>(static_cast<int64_t>(order.get_s32(e + 8))) : 0;
      uint32_t index = elf32_r_sym(info);
      if (index == 0) {
        r->sym_ptr_ptr = &orx_abs_section.section_symbol;
      } else if (!symbols || index > symbol_count) {
        if (!bad_index_reported) {
          orx_report("%pB: relocation %lu has invalid symbol index %lu", abfd,
                     static_cast<unsigned long>(done + k), static_cast<unsigned long>(index));
          bad_index_reported = true;
        }
        r->sym_ptr_ptr = &orx_und_section.section_symbol;
      } else {
        r->sym_ptr_ptr = &symbols[index - 1];
      }
      unsigned type = elf32_r_type(info);
      r->howto = bed->howto_for(type, rela);
      if (!r->howto) {
        if (!bad_type_reported) {
          orx_report("%pB: unsupported relocation type %#x", abfd, type);
          bad_type_reported = true;
        }
        r->howto = bed->howto_for(0, rela);
      }
    }
    done += n;
  }
  return true;
}

uint64_t entries_of(const Elf_Internal_Shdr* hdr) {
  return hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
}

}  // namespace

long elf_reloc_table_bound(orx* abfd, asection* section) {
  if (!section || section->owner_file != abfd) return fail(orx_err_bad_operation);
  uint64_t count = section->relocation_count;
  uint64_t file_size = orx_readable_limit(abfd);
  if (abfd->direction != orx_dir_write && file_size != 0 && count > file_size / elf32_rel_size)
    return fail(orx_err_truncated);
  return static_cast<long>((count + 1) * sizeof(arelent*));
}

long elf_read_relocs(orx* abfd, asection* section, arelent** relocs, asymbol** symbols) {
  if (!section || section->owner_file != abfd) return fail(orx_err_bad_operation);
  elf_section_record* rec = elf_section_data(section);
  uint64_t total = 0;
  const Elf_Internal_Shdr* tables[2] = {rec ? rec->rel_hdr : nullptr,
                                        rec ? rec->rela_hdr : nullptr};
  for (const Elf_Internal_Shdr* hdr : tables) {
    if (!hdr || !is_reloc_table(hdr)) continue;
    if (!elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size)) return fail(orx_err_truncated);
    total += entries_of(hdr);
  }
  if (!(section->flags & SECT_RELOC) || total == 0) {
    relocs[0] = nullptr;
    return 0;
  }
  if (total > section->relocation_count) total = section->relocation_count;
  if (rec->relocs_read && rec->relocs_symbols == symbols && section->relocs) {
    for (uint64_t i = 0; i < rec->relocs_count; ++i) relocs[i] = &section->relocs[i];
    relocs[rec->relocs_count] = nullptr;
    return static_cast<long>(rec->relocs_count);
  }
  // Every field of every entry is written below, so the pool block is not cleared first.
  arelent* out = total <= SIZE_MAX / sizeof(arelent)
                     ? static_cast<arelent*>(orx_pool_alloc(abfd, total * sizeof(arelent)))
                     : nullptr;
  if (!out) return -1;
  uint64_t done = 0;
  for (const Elf_Internal_Shdr* hdr : tables) {
    if (!hdr || !is_reloc_table(hdr)) continue;
    uint64_t n = entries_of(hdr);
    if (n > total - done) n = total - done;
    if (!read_table(abfd, hdr, section, false, out + done, n, symbols, abfd->symbol_count))
      return -1;
    done += n;
  }
  section->relocs = out;
  rec->relocs_read = true;
  rec->relocs_symbols = symbols;
  rec->relocs_count = done;
  for (uint64_t i = 0; i < done; ++i) relocs[i] = &out[i];
  relocs[done] = nullptr;
  return static_cast<long>(done);
}

namespace {

// Little-endian 32-bit words, in one access on a little-endian host.
uint32_t load_le32(const orx_byte* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void store_le32(uint64_t value, orx_byte* p) {
  const auto v = static_cast<uint32_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
    return;
  }
  p[0] = static_cast<orx_byte>(v);
  p[1] = static_cast<orx_byte>(v >> 8);
  p[2] = static_cast<orx_byte>(v >> 16);
  p[3] = static_cast<orx_byte>(v >> 24);
}

// How the debugging-section patcher treats a relocation type: looked up on first use.
enum class word_kind : uint8_t { unseen, plain, nothing, other };

word_kind kind_of(const reloc_howto_type* howto) {
  if (!howto) return word_kind::other;
  if (howto->size == 0) return word_kind::nothing;
  if (howto->size == 4 && !howto->pc_relative && howto->dst_mask == 0xffffffff)
    return word_kind::plain;
  return word_kind::other;
}

// Whether every entry of a REL table names a symbol of the table (or none) and a type that is
// either nothing or a plain 32-bit word; the kinds met are recorded in `kinds` and `howtos`.
bool all_plain(const elf_backend_data* bed, const orx_byte* raw, uint64_t count,
               uint64_t symbol_count, word_kind* kinds, const reloc_howto_type** howtos) {
  for (uint64_t k = 0; k < count; ++k) {
    const uint32_t info = load_le32(raw + k * elf32_rel_size + 4);
    if (elf32_r_sym(info) > symbol_count) return false;
    const uint32_t type = elf32_r_type(info);
    if (kinds[type] == word_kind::unseen) {
      howtos[type] = bed->howto_for(type, false);
      kinds[type] = kind_of(howtos[type]);
    }
    if (kinds[type] == word_kind::other) return false;
  }
  return true;
}

}  // namespace

// Patches the words of a debugging section straight from its REL table, without relocation
// records: debugging sections of little-endian objects hold little else than plain 32-bit words
// (hundreds of thousands in a large object). Anything the general way would report or treat
// otherwise (a bad symbol index, another type, a RELA table, a table cut short) leaves the
// buffer untouched and answers false, so that the caller takes the general way.
bool _orx_elf_relocate_plain_words(const dwarf2_debug* cache, orx* abfd, asection* section,
                                   orx_byte* buffer, uint64_t size, asymbol** symbols) {
  if (!symbols || !elf_is_elf_descriptor(abfd) || !section || section->owner_file != abfd ||
      abfd->target->data.get_u32 != orx_getl32 || !(section->flags & SECT_RELOC))
    return false;
  const elf_section_record* rec = elf_section_data(section);
  if (!rec || rec->rela_hdr || (rec->relocs_read && rec->relocs_symbols == symbols)) return false;
  const Elf_Internal_Shdr* hdr = rec->rel_hdr;
  if (!hdr || !is_reloc_table(hdr) || hdr->sh_type != sht_rel) return false;
  const uint64_t count = entries_of(hdr);
  if (count == 0 || count > section->relocation_count ||
      !elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size) || hdr->sh_offset > INT64_MAX)
    return false;
  heap_block block =
      _orx_read_heap_block(abfd, static_cast<file_ptr>(hdr->sh_offset), count * elf32_rel_size);
  if (!block) return false;
  const orx_byte* raw = block.get();
  word_kind kinds[256] = {};
  const reloc_howto_type* howtos[256] = {};
  if (!all_plain(elf_backend(abfd), raw, count, abfd->symbol_count, kinds, howtos)) return false;
  const asymbol* last_symbol = nullptr;
  orx_vma last_address = 0;
  for (uint64_t k = 0; k < count; ++k) {
    const orx_byte* e = raw + k * elf32_rel_size;
    const uint32_t offset = load_le32(e);
    const uint32_t info = load_le32(e + 4);
    const uint32_t index = elf32_r_sym(info);
    const reloc_howto_type* howto = howtos[elf32_r_type(info)];
    if (howto->size == 0 || offset > size || size - offset < 4) continue;
    const asymbol* sym = index == 0 ? orx_abs_section.section_symbol : symbols[index - 1];
    if (!sym || sym == orx_und_section.section_symbol) continue;
    if (sym != last_symbol) {
      last_symbol = sym;
      last_address = dwarf_symbol_address(cache, sym);
    }
    orx_byte* at = buffer + offset;
    uint64_t value = last_address;
    if (howto->partial_inplace) value += load_le32(at) & howto->src_mask;
    store_le32(value, at);
  }
  return true;
}

namespace {

// The entries of the relocation tables that refer to the dynamic symbols; false (error set)
// when there is no dynamic symbol table or a table does not fit in the file.
bool count_dynamic_relocs(orx* abfd, uint64_t* total) {
  elf_file_data* t = elf_tdata(abfd);
  if (t->dynsymtab_index == 0) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  *total = 0;
  for (unsigned i = 1; i < t->num_sections; ++i) {
    const Elf_Internal_Shdr* hdr = t->sections[i];
    if (!is_reloc_table(hdr) || hdr->sh_link != t->dynsymtab_index) continue;
    if (!elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size)) {
      orx_set_error(orx_err_truncated);
      return false;
    }
    *total += entries_of(hdr);
  }
  return true;
}

}  // namespace

long elf_dynamic_reloc_table_bound(orx* abfd) {
  uint64_t total;
  if (!count_dynamic_relocs(abfd, &total)) return -1;
  return static_cast<long>((total + 1) * sizeof(arelent*));
}

long elf_read_dynamic_relocs(orx* abfd, arelent** relocs, asymbol** symbols) {
  elf_file_data* t = elf_tdata(abfd);
  uint64_t total;
  if (!count_dynamic_relocs(abfd, &total)) return -1;
  if (total == 0) {
    relocs[0] = nullptr;
    return 0;
  }
  arelent* out = pool_new_array<arelent>(abfd, total);
  if (!out) return -1;
  uint64_t done = 0;
  for (unsigned i = 1; i < t->num_sections; ++i) {
    const Elf_Internal_Shdr* hdr = t->sections[i];
    if (!is_reloc_table(hdr) || hdr->sh_link != t->dynsymtab_index) continue;
    uint64_t n = entries_of(hdr);
    if (!read_table(abfd, hdr, nullptr, true, out + done, n, symbols, abfd->dynamic_symbol_count))
      return -1;
    done += n;
  }
  for (uint64_t i = 0; i < done; ++i) relocs[i] = &out[i];
  relocs[done] = nullptr;
  return static_cast<long>(done);
}
