// The shared reader of the i386 PE/COFF vectors: the decoded header records, the per-vector
// backend, the descriptor's and the section's format data, and the symbol records.
#pragma once

#include <algorithm>
#include <cstdint>

#include "orx/internal.h"

// ---------------------------------------------------------------------------------------------
// Decoded headers.
struct coff_file_header {
  uint16_t machine;
  uint32_t section_count;  // 16 bits on disk, 32 in the big-object header
  uint32_t timestamp;
  uint32_t symbol_table_position;
  uint32_t symbol_count;
  uint16_t optional_header_size;  // 0xffff marks a refused big-object header
  uint16_t characteristics;
  orx_byte dos_stub[64];  // images only
};

struct pe_data_directory {
  uint32_t address;
  uint32_t size;
};

// The PE32 optional header; the three start values are already based on ImageBase.
struct pe_optional_header {
  uint16_t magic;
  uint8_t major_linker_version;
  uint8_t minor_linker_version;
  uint16_t version_stamp;
  uint32_t size_of_code;
  uint32_t size_of_initialized_data;
  uint32_t size_of_uninitialized_data;
  uint32_t address_of_entry_point;
  uint32_t base_of_code;
  uint32_t base_of_data;
  uint32_t image_base;
  uint32_t section_alignment;
  uint32_t file_alignment;
  uint16_t versions[6];  // operating system, image and subsystem (major, minor each)
  uint32_t win32_version;
  uint32_t size_of_image;
  uint32_t size_of_headers;
  uint32_t checksum;
  uint16_t subsystem;
  uint16_t dll_characteristics;
  uint32_t stack_reserve;
  uint32_t stack_commit;
  uint32_t heap_reserve;
  uint32_t heap_commit;
  uint32_t loader_flags;
  uint32_t number_of_rva_and_sizes;
  pe_data_directory directories[16];
  orx_vma entry;       // AddressOfEntryPoint + ImageBase, or 0
  orx_vma text_start;  // BaseOfCode + ImageBase when there is code
  orx_vma data_start;  // BaseOfData + ImageBase when there is initialised data
};

struct coff_section_header {
  char name[8];
  uint32_t virtual_size;
  orx_vma address;
  orx_size_type size;
  uint32_t raw_size;
  uint32_t contents_position;
  uint32_t relocations_position;
  uint32_t line_numbers_position;
  uint32_t relocation_count;
  uint32_t line_count;  // images: 32 bits (the relocation-count field holds the high half)
  uint32_t characteristics;
};

// One decoded symbol record.
struct coff_internal_symbol {
  char short_name[8];  // when !long_name: up to 8 characters, not necessarily terminated
  bool long_name;
  uint32_t name_offset;  // when long_name: string-table offset
  uint32_t value;
  int32_t section_number;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};

// One decoded aux record; which member is meaningful depends on the owning symbol.
struct coff_internal_aux {
  uint32_t tag_index;
  union {
    uint32_t function_size;  // owner with a function type
    struct {
      uint16_t line;
      uint16_t size;
    } line_size;
  } misc;
  uint32_t line_pointer;
  uint32_t end_index;
  uint16_t dimensions[4];
  uint16_t extra_index;
  // Section definition.
  uint32_t length;
  uint16_t relocation_count;
  uint16_t line_count;
  uint32_t checksum;
  uint16_t associated;
  uint8_t selection;
  // File name.
  bool file_in_strings;
  uint32_t file_offset;
};

// ---------------------------------------------------------------------------------------------
// The normalised raw table: one entry per symbol or aux record, in file order. Both forms begin
// with the same marks, so `u.marks` can be read whichever form an entry holds.
struct coff_entry_marks {
  bool is_symbol;
  bool fix_tag;  // the aux record's tag index refers to an entry
  bool fix_end;  // the aux record's end index refers to an entry
};

struct combined_entry_type {
  union {
    coff_entry_marks marks;
    struct {
      coff_entry_marks marks;
      uint8_t storage_class;
      uint16_t type;
      uint8_t aux_count;
      uint32_t value;
      int32_t section_number;
      const char* name;  // NUL-terminated; orx_corrupt_name when unreadable
    } sym;
    struct {
      coff_entry_marks marks;
      uint8_t form;  // coff_aux_form
      uint16_t extra_index;
      uint8_t selection;  // section definitions
      uint32_t tag_index;
      uint32_t misc;  // function size, or line (low half) and size (high half)
      uint32_t line_pointer;
      uint32_t end_index;
    } aux;
  } u;
  bool is_symbol() const { return u.marks.is_symbol; }
};
static_assert(sizeof(combined_entry_type) == 24);

enum coff_aux_form : uint8_t {
  coff_aux_other = 0,
  coff_aux_section = 1,
  coff_aux_file = 2,
  coff_aux_function = 3,
};

// The canonical symbol.
struct coff_symbol {
  asymbol symbol;
  combined_entry_type* native;  // null for symbols the program made
  alent* line_numbers;
};

struct coff_comdat_info {
  const char* name;
  long symbol_index;  // raw index of the COMDAT symbol
};

struct coff_line_cache {
  orx_vma offset;
  unsigned index;
  const char* function;
  unsigned base_line;
  bool dwarf_bias_saved;
  int64_t dwarf_bias;
};

struct coff_section_data {
  coff_comdat_info comdat;  // name null when the section is no COMDAT or names no symbol
  coff_line_cache* line_cache;
  uint32_t virtual_size;
  uint32_t characteristics;
  int32_t target_index;  // the section number of symbol records
  uint32_t section_symbol_index;
};

// The COMDAT walk's table, keyed by section number; a heap table that lives while the sections
// are built. Names are short names held here or offsets into the loaded string table.
struct coff_comdat_entry {
  int32_t section_number;
  bool used;
  bool has_symbol;
  bool name_is_short;
  bool symbol_name_is_short;
  uint8_t storage_class;
  uint16_t type;
  uint32_t value;
  flagword flags;
  uint32_t symbol_index;  // raw index of the COMDAT symbol
  uint32_t name_offset;
  uint32_t symbol_name_offset;
  char short_name[9];
  char short_symbol_name[9];
};

struct coff_comdat_table {
  coff_comdat_entry* slots;
  uint32_t capacity;  // a power of two
  uint32_t count;
};

struct coff_format_data {
  coff_symbol* canonical_symbols;
  unsigned canonical_count;
  uint32_t* conversion_table;
  uint64_t conversion_size;
  uint64_t symbol_table_position;
  combined_entry_type* raw_entries;
  uint64_t raw_count;
  orx_byte* external_symbols;  // heap, while loaded
  char* strings;               // heap: strings_length + 1 bytes
  uint64_t strings_length;
  bool strings_unreadable;  // its size field was bad: reported once
  bool long_section_names;
  bool keep_symbols;
  bool keep_strings;
  bool is_pe;
  bool symbols_read;  // the canonical table is stored
  bool comdat_walked;
  uint32_t timestamp;
  uint16_t raw_characteristics;
  bool is_dll;
  uint32_t header_section_count;  // fake sections are numbered after every header section
  uint32_t highest_section_number;
  orx_byte dos_stub[64];
  pe_optional_header* optional_header;
  asection** section_index;  // section number -> section
  uint64_t section_index_size;
  unsigned section_index_built_for;  // section_count when the index was made
  coff_comdat_table comdat_table;
  bool strings_referenced;  // section or COMDAT names point into `strings`, which is kept
  // Source-line lookup state, made on first query.
  struct dwarf2_debug* dwarf2_find_line_info;
  struct stab_info* stab_find_line_info;
  struct coff_file_index* file_index;  // where each .file entry's symbols meet each section (heap)
};

// ---------------------------------------------------------------------------------------------
// The per-vector backend.
struct coff_alignment_rule {
  const char* name;
  int match_length;     // -1: the whole name must match
  int minimum_default;  // -1: absent
  unsigned power;
};

struct coff_format_backend {
  void (*decode_aux)(const orx_byte* record, uint16_t type, uint8_t storage_class, unsigned index,
                     unsigned count, coff_internal_aux* out);
  void (*decode_symbol)(orx* abfd, const orx_byte* record, coff_internal_symbol* out);
  uint32_t file_header_size;
  uint32_t optional_header_size;
  uint32_t section_header_size;
  uint32_t symbol_entry_size;
  uint32_t aux_entry_size;
  uint32_t reloc_entry_size;
  uint32_t line_entry_size;
  uint32_t file_name_length;
  bool long_file_names;
  bool long_section_names;
  bool (*set_long_section_names)(orx* abfd, bool value);
  unsigned default_section_alignment;
  bool force_names_in_strings;
  unsigned debug_string_prefix_length;
  uint32_t max_sections;
  bool (*decode_file_header)(const orx_byte* bytes, coff_file_header* out);
  void (*decode_optional_header)(const orx_byte* bytes, pe_optional_header* out);
  void (*decode_section_header)(orx* abfd, const orx_byte* bytes, coff_section_header* out);
  bool (*accept_file_header)(orx* abfd, const coff_file_header* header);
  bool (*set_architecture_from_header)(orx* abfd, const coff_file_header* header);
  coff_format_data* (*make_format_data)(orx* abfd, const coff_file_header* header,
                                        const pe_optional_header* optional);
  bool (*section_flags_from_header)(orx* abfd, const coff_section_header* header, const char* name,
                                    asection* section, flagword* flags);
  void (*section_alignment_hook)(orx* abfd, asection* section, const coff_section_header* header);
  bool (*build_symbol_table)(orx* abfd);
  const coff_alignment_rule* alignment_rules;
  unsigned alignment_rule_count;
  bool image_form;  // section headers in the image form
};

inline const coff_format_backend* coff_backend(const orx* abfd) {
  return static_cast<const coff_format_backend*>(abfd->target->format_backend);
}
inline coff_format_data* coff_data(const orx* abfd) {
  return static_cast<coff_format_data*>(abfd->format_data);
}
inline coff_section_data* coff_section(const asection* section) {
  return static_cast<coff_section_data*>(section->format_data);
}

// ---------------------------------------------------------------------------------------------
// Recognition, headers and sections (coffcode.cc).
recognizer_cleanup coff_recognize_object(orx* abfd);
// PE images (peicode.cc); short import-library members are read by pe-import.cc.
recognizer_cleanup pe_recognize_image(orx* abfd);
recognizer_cleanup coff_build_from_headers(orx* abfd, uint32_t section_count,
                                           const coff_file_header* header,
                                           const pe_optional_header* optional);
[[nodiscard]] bool coff_section_from_header(orx* abfd, const coff_section_header* header,
                                            int32_t number);
[[nodiscard]] bool coff_section_flags(orx* abfd, const coff_section_header* header,
                                      const char* name, asection* section, flagword* flags);
void coff_set_alignment_hook(orx* abfd, asection* section, const coff_section_header* header);
asection* coff_section_by_number(orx* abfd, int32_t number);
coff_format_data* coff_make_format_data(orx* abfd, const coff_file_header* header,
                                        const pe_optional_header* optional);
bool coff_accept_file_header(orx* abfd, const coff_file_header* header);
bool coff_set_architecture_from_header(orx* abfd, const coff_file_header* header);
bool coff_set_long_section_names(orx* abfd, bool value);
bool coff_decode_file_header(const orx_byte* bytes, coff_file_header* out);
bool coff_decode_bigobj_header(const orx_byte* bytes, coff_file_header* out);
void pe_decode_optional_header(const orx_byte* bytes, pe_optional_header* out);
void coff_decode_object_section_header(orx* abfd, const orx_byte* bytes, coff_section_header* out);
void coff_decode_image_section_header(orx* abfd, const orx_byte* bytes, coff_section_header* out);
bool coff_section_created(orx* abfd, asection* section);
// Makes a section with its format data; the section number is `number`.
asection* coff_make_section(orx* abfd, const char* name, flagword flags, int32_t number);
// The cleanup of a recognised COFF descriptor: frees the heap tables the reader holds.
void coff_recognizer_cleanup(orx* abfd);
// Frees the source-file lookup's index.
void coff_free_file_index(coff_format_data* cd);
bool coff_free_cached_data(orx* abfd);

// ---------------------------------------------------------------------------------------------
// Symbols, line numbers and relocations (coffgen.cc).
void coff_decode_symbol_plain(orx* abfd, const orx_byte* record, coff_internal_symbol* out);
void coff_decode_symbol_with_sections(orx* abfd, const orx_byte* record, coff_internal_symbol* out);
void coff_decode_bigobj_symbol(orx* abfd, const orx_byte* record, coff_internal_symbol* out);
void coff_decode_aux(const orx_byte* record, uint16_t type, uint8_t storage_class, unsigned index,
                     unsigned count, coff_internal_aux* out);
void coff_decode_bigobj_aux(const orx_byte* record, uint16_t type, uint8_t storage_class,
                            unsigned index, unsigned count, coff_internal_aux* out);
[[nodiscard]] bool coff_read_string_table(orx* abfd);
[[nodiscard]] bool coff_load_raw_symbols(orx* abfd);
void coff_free_raw_symbols(orx* abfd);
void coff_free_string_table(orx* abfd);
// The name of a decoded symbol: the short name copied into `buffer`, or string-table text; null
// when the string table cannot be read or the offset lies outside it.
const char* coff_symbol_name(orx* abfd, const coff_internal_symbol* symbol, char buffer[9]);
[[nodiscard]] bool coff_normalize_symbols(orx* abfd);
[[nodiscard]] bool coff_read_symbols(orx* abfd);
[[nodiscard]] bool coff_read_line_numbers(orx* abfd, asection* section);

// Target-vector slots.
long coff_symbol_table_bound(orx* abfd);
long coff_read_symbol_table(orx* abfd, asymbol** symbols);
asymbol* coff_new_symbol(orx* abfd);
alent* coff_line_numbers_of(orx* abfd, asymbol* symbol);
bool coff_find_source_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                           const char** file, const char** function, unsigned* line,
                           unsigned* discriminator);
long coff_reloc_table_bound(orx* abfd, asection* section);
long coff_read_relocs(orx* abfd, asection* section, arelent** relocs, asymbol** symbols);
const reloc_howto_type* coff_i386_howto(unsigned type);
bool coff_find_inliner(orx* abfd, const char** file, const char** function, unsigned* line);
