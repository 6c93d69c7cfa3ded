// What the rest of orx and the front end learn about ELF symbols and sections: a symbol's size
// and type fields, the group a section belongs to, a section's header flags, and the ELF class of
// a descriptor.
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"
#include "orx/elf/elf.h"

// The cast assumes the asymbol is the first member of its elf_symbol record. Synthetic symbols, a
// section's own section symbol and symbols of non-ELF descriptors give null.
const elf_symbol* elf_symbol_of(const asymbol* symbol) {
  if (!symbol || !symbol->owner || (symbol->flags & SYM_SYNTHETIC)) return nullptr;
  if (symbol->section && symbol->section->section_symbol == symbol) return nullptr;
  if (!elf_is_elf_descriptor(symbol->owner)) return nullptr;
  return reinterpret_cast<const elf_symbol*>(symbol);
}

// Returns 0 both for a symbol that is not ELF and for an ELF symbol of size 0.
orx_size_type orx_elf_symbol_size(const asymbol* symbol) {
  const elf_symbol* e = elf_symbol_of(symbol);
  return e ? e->internal_elf_sym.st_size : 0;
}

unsigned orx_elf_symbol_type(const asymbol* symbol) {
  const elf_symbol* e = elf_symbol_of(symbol);
  return e ? elf_st_type(e->internal_elf_sym.st_info) : 0;
}

// Any output pointer may be null to skip that field. When the result is false, no output is
// written.
bool elf_symbol_info(const asymbol* symbol, unsigned char* info, unsigned char* other,
                     orx_size_type* size) {
  const elf_symbol* e = elf_symbol_of(symbol);
  if (!e) return false;
  if (info) *info = e->internal_elf_sym.st_info;
  if (other) *other = e->internal_elf_sym.st_other;
  if (size) *size = e->internal_elf_sym.st_size;
  return true;
}

// Null when the section belongs to no group or is itself the group section.
const char* _orx_elf_group_name(const asection* section) {
  if (!section || !elf_is_elf_descriptor(section->owner_file)) return nullptr;
  const elf_section_record* rec = elf_section_data(section);
  if (!rec || !rec->group_section || rec->group_section == section) return nullptr;
  return rec->group_name;
}

// Null descriptors, non-ELF descriptors and ELF ones without a format backend all give 32.
int _orx_elf_class_bits(const orx* abfd) {
  if (!abfd || !abfd->target || abfd->target->flavour != orx_flavour_elf ||
      !abfd->target->format_backend)
    return 32;
  return static_cast<int>(elf_backend(abfd)->address_bits);
}

uint64_t _orx_elf_section_header_flags(const asection* section) {
  if (!section || !elf_is_elf_descriptor(section->owner_file)) return 0;
  const elf_section_record* rec = elf_section_data(section);
  return rec && rec->this_hdr ? rec->this_hdr->sh_flags : 0;
}

// Set is applied before clear, so a bit in both ends cleared. For example, flags 0x2 with set 0x4
// and clear 0x6 give 0x0.
void _orx_elf_change_section_header_flags(asection* section, uint64_t set, uint64_t clear) {
  if (!section || !elf_is_elf_descriptor(section->owner_file)) return;
  elf_section_record* rec = elf_section_data(section);
  if (rec && rec->this_hdr) rec->this_hdr->sh_flags = (rec->this_hdr->sh_flags | set) & ~clear;
}
