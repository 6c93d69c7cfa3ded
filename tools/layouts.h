// The four output layouts (bsd, sysv, posix, just-symbols), value printing in the derived width
// and radix, the assembly of one symbol line, and the archive index.
#pragma once

#include "orx/orx.h"
#include "tools/settings.h"

// What one symbol line is printed from.
struct listing_entry {
  orx_symbol_summary summary;
  orx_size_type size;    // from the size pass; 0 when not sorting by size
  asymbol* elf_symbol;   // the symbol, when it is an ELF symbol (not section, not synthetic)
  asymbol* coff_symbol;  // the symbol, when it is a COFF or XCOFF symbol
};

struct output_layout {
  void (*print_object_header)(const char* file_name);
  void (*print_archive_header)(const char* archive_name);
  void (*print_member_header)(const char* archive_name, const char* member_name);
  void (*print_line_prefix)(orx* archive, orx* abfd);
  void (*print_symbol_line)(const listing_entry* entry, orx* abfd);
};

// Indexed by layout_kind: bsd, sysv, posix, just-symbols.
extern const output_layout output_layouts[layout_count];

inline const output_layout& current_layout() {
  return output_layouts[static_cast<int>(settings.layout)];
}

// Sets settings.address_width and settings.value_format for the descriptor.
void derive_value_format(orx* abfd);
// Sets them from a width (32 or 64) directly.
void set_value_width(int width);

// Prints one value in the current format: unsigned, the low 32 bits for width 32.
void put_value(orx_vma value);
// Writes the value as put_value would into `buffer` (at least 24 bytes); returns its length.
std::size_t format_value(char* buffer, orx_vma value);

// Fills the entry of one symbol: its summary (with the --ifunc-chars letter), the size, and the
// symbol as an ELF or COFF symbol.
void fill_listing_entry(orx* abfd, asymbol* symbol, orx_size_type size, listing_entry* entry);
// The size the layouts show: the ELF symbol's size field, else the size-pass size.
orx_size_type entry_shown_size(const listing_entry* entry);

// Prints one symbol line (prefix, fields, name, annotation, newline); with --json, one symbol
// record instead (tools/json.h).
void emit_symbol(orx* abfd, asymbol* symbol, orx_size_type size, orx* archive);

// Prints the archive's symbol index, if it has one.
void print_archive_index(orx* archive);

// The text of the sysv Type column for an ELF symbol type (0-15).
const char* elf_type_text(unsigned type);
// The text of the sysv Type column for a COFF storage class and type.
const char* coff_type_text(int storage_class, unsigned type);
