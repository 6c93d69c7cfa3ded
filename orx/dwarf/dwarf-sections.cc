// Loading the DWARF sections: finding them by name, reading them once with the relocations of
// a relocatable object applied, and the temporary addresses that keep the sections of such an
// object (all at address 0) apart.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "orx/cache.h"
#include "orx/compress.h"
#include "orx/dwarf/dwarf2.h"

const dwarf_section_name_table dwarf_debug_sections = {
    {".debug_abbrev", ".zdebug_abbrev"},     {".debug_info", ".zdebug_info"},
    {".debug_line", ".zdebug_line"},         {".debug_line_str", ".zdebug_line_str"},
    {".debug_str", ".zdebug_str"},           {".debug_str_offsets", ".zdebug_str_offsets"},
    {".debug_addr", ".zdebug_addr"},         {".debug_ranges", ".zdebug_ranges"},
    {".debug_rnglists", ".zdebug_rnglists"},
};
static_assert(sizeof dwarf_debug_sections / sizeof dwarf_debug_sections[0] == dwarf_section_count);

void dwarf_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  orx_vreport(format, args);
  va_end(args);
}

void dwarf_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  orx_vreport(format, args);
  va_end(args);
  orx_set_error(orx_err_bad_value);
}

bool grow_heap_array(void** block, uint64_t* room, uint64_t needed, std::size_t element) {
  if (needed <= *room) return true;
  uint64_t want = *room < 8 ? 8 : *room;
  while (want < needed) {
    if (want > UINT64_MAX / 2) {
      orx_set_error(orx_err_out_of_memory);
      return false;
    }
    want *= 2;
  }
  uint64_t bytes;
  if (!checked_mul(want, element, &bytes) || bytes > SIZE_MAX) {
    orx_set_error(orx_err_out_of_memory);
    return false;
  }
  void* p = orx_heap_realloc(*block, bytes);
  if (!p) return false;
  *block = p;
  *room = want;
  return true;
}

asection* find_debug_section(orx* abfd, dwarf_section_id id) {
  asection* s = orx_find_section(abfd, dwarf_debug_sections[id].uncompressed);
  if (!s) s = orx_find_section(abfd, dwarf_debug_sections[id].compressed);
  return s;
}

orx_vma dwarf_section_address(const dwarf2_debug* cache, const asection* section) {
  if (cache && cache->has_placement && section->owner_file == cache->abfd &&
      section->ordinal < cache->placed_count)
    return cache->placed[section->ordinal];
  if (section->output_section) return section->output_section->address + section->output_offset;
  return section->address;
}

orx_vma dwarf_symbol_address(const dwarf2_debug* cache, const asymbol* sym) {
  const asection* s = sym->section;
  if (!s || orx_is_und_section(s) || orx_is_com_section(s)) return 0;
  return sym->value + dwarf_section_address(cache, s);
}

namespace {

// The full contents of a section: its decompressed bytes when it is stored compressed.
bool read_full_contents(orx* abfd, asection* section, orx_byte* buffer, uint64_t size) {
  if (section->compress_status == 0) return orx_read_section(abfd, section, buffer, 0, size);
  return orx_read_full_section(abfd, section, &buffer);
}

// Applies one relocation to the section bytes; a relocation that reaches outside the section or
// whose symbol index was bad is refused.
void apply_reloc(orx* abfd, asection* section, orx_byte* buffer, uint64_t size, const arelent* r,
                 const dwarf2_debug* cache) {
  const reloc_howto_type* howto = r->howto;
  if (!howto || howto->size == 0 || !r->sym_ptr_ptr || !*r->sym_ptr_ptr) return;
  const asymbol* sym = *r->sym_ptr_ptr;
  if (sym == orx_und_section.section_symbol) return;  // the reader's mark of a bad index
  unsigned bytes = howto->size;
  if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) return;
  if (r->address > size || bytes > size - r->address) return;
  orx_byte* at = buffer + r->address;
  const orx_swap_slots& order = abfd->target->data;
  uint64_t old = bytes == 1   ? at[0]
                 : bytes == 2 ? order.get_u16(at)
                 : bytes == 4 ? order.get_u32(at)
                              : order.get_u64(at);
  const bool coff = abfd->target->flavour == orx_flavour_coff;
  uint64_t value;
  if (coff && howto->type == 11) {
    // secrel32: the offset of the symbol inside its section.
    value = (old & howto->src_mask) + sym->value;
  } else if (coff && howto->type == 10) {
    return;  // the section number of a symbol: nothing the line reader uses
  } else {
    // COFF addends only cancel the values the linker adds back; the symbol's address is what
    // the object's debugging data needs.
    value = dwarf_symbol_address(cache, sym) + (coff ? 0 : r->addend);
    if (howto->partial_inplace) value += old & howto->src_mask;
    if (howto->pc_relative) value -= dwarf_section_address(cache, section) + r->address;
  }
  uint64_t mask = howto->dst_mask;
  uint64_t result = (old & ~mask) | (value & mask);
  if (bytes == 1)
    at[0] = static_cast<orx_byte>(result);
  else if (bytes == 2)
    order.put_16(result, at);
  else if (bytes == 4)
    order.put_32(result, at);
  else
    order.put_64(result, at);
}

// Whether the section's bytes are loaded as they stand in the file: not compressed, not built
// in memory, and not patched by relocations (those are applied to a relocatable object's
// sections that have them).
bool loads_unchanged(const orx* abfd, const asection* s) {
  const bool relocatable =
      (abfd->flags & FILE_HAS_RELOCS) && !(abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC));
  return s->compress_status == 0 && !s->mapped && (s->flags & SECT_HAS_CONTENTS) &&
         !(s->flags & (SECT_IN_MEMORY | SECT_CONSTRUCTOR)) &&
         !(relocatable && (s->flags & SECT_RELOC)) &&
         abfd->target->read_section_contents == _orx_generic_get_section_contents;
}

// Maps a large section that loads unchanged, with the byte after it, privately into `b`: the
// pages come from the file's page cache, where a read would have the kernel clear heap pages
// and copy every byte into them. The byte after the section is set to NUL in this process's copy
// of its page, so the section ends as a heap buffer does. False when the section is not mapped
// so (small, changed when loaded, running to the end of the file, or on a descriptor that cannot
// map); it is then read as before.
bool map_unchanged_section(orx* abfd, asection* s, uint64_t size, dwarf_buffer* b) {
  if (size < orx_map_threshold || size == 0 || !loads_unchanged(abfd, s) || s->file_pos < 0)
    return false;
  const uint64_t limit = orx_readable_limit(abfd);
  const auto at = static_cast<uint64_t>(s->file_pos);
  if (at > limit || size >= limit - at) return false;  // no byte of the file after the section
  if (orx_set_position(abfd, s->file_pos, SEEK_SET) != 0) return false;
  void* base = nullptr;
  orx_size_type length = 0;
  void* mapped = orx_map_temporary(abfd, size + 1, &base, &length);
  if (!mapped || mapped == orx_map_failed) return false;
  auto* data = static_cast<orx_byte*>(mapped);
  data[size] = 0;
  b->data = data;
  b->size = size;
  b->map_base = base;
  b->map_length = length;
  return true;
}

}  // namespace

void release_section_buffer(dwarf_buffer* b) {
  if (b->map_base)
    _orx_munmap_temporary(b->map_base, b->map_length);
  else
    std::free(b->data);
  *b = dwarf_buffer{};
}

orx_byte* alloc_section_buffer(const orx* abfd, const asection* section, uint64_t* size) {
  *size = orx_section_read_limit(abfd, section);
  if (*size == UINT64_MAX || *size > SIZE_MAX - 1) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  auto* data = static_cast<orx_byte*>(orx_heap_alloc(*size + 1));
  if (data) data[*size] = 0;
  return data;
}

bool read_relocated_contents(orx* abfd, asection* section, orx_byte* buffer, asymbol** symbols,
                             const dwarf2_debug* cache) {
  uint64_t size = orx_section_read_limit(abfd, section);
  if (!read_full_contents(abfd, section, buffer, size)) return false;
  const bool relocatable =
      (abfd->flags & FILE_HAS_RELOCS) && !(abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC));
  if (!relocatable || !(section->flags & SECT_RELOC) || !symbols || abfd->kind != orx_kind_object ||
      !abfd->target->reloc_table_bound || !abfd->target->read_relocs)
    return true;
  long bound = abfd->target->reloc_table_bound(abfd, section);
  if (bound <= 0) return true;
  if (abfd->target->flavour == orx_flavour_elf &&
      _orx_elf_relocate_plain_words(cache, abfd, section, buffer, size, symbols))
    return true;
  auto** relocs = static_cast<arelent**>(orx_heap_alloc(static_cast<uint64_t>(bound)));
  if (!relocs) return false;
  long count = abfd->target->read_relocs(abfd, section, relocs, symbols);
  // Debugging sections hold mostly plain 32-bit words against a few symbols (a section's own,
  // mostly): those are patched here at once, the symbol's address kept from the relocation
  // before; everything else goes through apply_reloc.
  const bool little = abfd->target->data.get_u32 == orx_getl32;
  const bool coff = abfd->target->flavour == orx_flavour_coff;
  const asymbol* last_symbol = nullptr;
  orx_vma last_address = 0;
  for (long i = 0; i < count; ++i) {
    const arelent* r = relocs[i];
    const reloc_howto_type* howto = r->howto;
    const asymbol* sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    if (little && !coff && howto && howto->size == 4 && !howto->pc_relative &&
        howto->dst_mask == 0xffffffff && sym && sym != orx_und_section.section_symbol &&
        r->address <= size && size - r->address >= 4) {
      if (sym != last_symbol) {
        last_symbol = sym;
        last_address = dwarf_symbol_address(cache, sym);
      }
      orx_byte* at = buffer + r->address;
      const uint64_t old = uint64_t{at[0]} | (uint64_t{at[1]} << 8) | (uint64_t{at[2]} << 16) |
                           (uint64_t{at[3]} << 24);
      uint64_t value = last_address + r->addend;
      if (howto->partial_inplace) value += old & howto->src_mask;
      at[0] = static_cast<orx_byte>(value);
      at[1] = static_cast<orx_byte>(value >> 8);
      at[2] = static_cast<orx_byte>(value >> 16);
      at[3] = static_cast<orx_byte>(value >> 24);
      continue;
    }
    apply_reloc(abfd, section, buffer, size, r, cache);
  }
  std::free(relocs);
  return true;
}

bool load_debug_section(dwarf2_debug_file* file, dwarf_section_id id, uint64_t offset) {
  dwarf_buffer& b = file->sections[id];
  const char* name = dwarf_debug_sections[id].uncompressed;
  if (!b.loaded) {
    if (b.failed) return false;
    b.failed = true;
    orx* abfd = file->abfd;
    asection* s = find_debug_section(abfd, id);
    if (!s) {
      dwarf_error("DWARF error: can't find %s section.", name);
      return false;
    }
    if (!(s->flags & SECT_HAS_CONTENTS)) {
      orx_report("DWARF error: section %s has no contents", s->name);
      orx_set_error(orx_err_no_contents);
      return false;
    }
    if (orx_section_size_implausible(abfd, s)) {
      orx_report("DWARF error: section %s is too big", s->name);
      return false;
    }
    uint64_t size = orx_section_read_limit(abfd, s);
    if (!map_unchanged_section(abfd, s, size, &b)) {
      orx_byte* data = alloc_section_buffer(abfd, s, &size);
      if (!data) return false;
      // A plain section's read fills every byte; a compressed one is cleared first, as its
      // decompression may produce fewer bytes than it claims.
      if (s->compress_status != 0) std::memset(data, 0, size);
      if (!read_relocated_contents(abfd, s, data, file->symbols, file->cache)) {
        std::free(data);
        return false;
      }
      b.data = data;
      b.size = size;
    }
    b.loaded = true;
    b.failed = false;
  }
  if (offset != 0 && offset >= b.size) {
    dwarf_error("DWARF error: offset (%lu) greater than or equal to %s size (%lu)",
                static_cast<unsigned long>(offset), name, static_cast<unsigned long>(b.size));
    return false;
  }
  return true;
}
