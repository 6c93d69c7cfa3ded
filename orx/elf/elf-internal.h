// The ELF reader's internal records (file header, section and segment headers, per-file and
// per-section data, symbols, version records), the format record each vector points to, and
// the functions the reader's modules share.
#pragma once

#include <cstdint>

#include "orx/internal.h"
#include "orx/orx.h"

// ---------------------------------------------------------------------------------------------
// Headers in host form.

struct elf_file_header {
  unsigned char ident[16];
  uint64_t entry;
  uint64_t phoff;
  uint64_t shoff;
  uint32_t version;
  uint32_t flags;
  uint16_t type;
  uint16_t machine;
  uint32_t ehsize;
  uint32_t phentsize;
  uint32_t phnum;
  uint32_t shentsize;
  uint32_t shnum;
  uint32_t shstrndx;
};

struct Elf_Internal_Shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  asection* section;   // the section made from this header, or null
  orx_byte* contents;  // the contents once read (string tables), or null
};

struct elf_segment_header {
  uint32_t type;
  uint32_t flags;
  uint64_t offset;
  uint64_t vaddr;
  uint64_t paddr;
  uint64_t filesz;
  uint64_t memsz;
  uint64_t align;
};

// Four-byte alignment: the record ends in three bytes, and at eight-byte alignment their padding
// would make every symbol record (and there may be millions) eight bytes larger.
struct __attribute__((packed, aligned(4))) Elf_Internal_Sym {
  uint64_t st_value;
  uint64_t st_size;
  uint32_t st_name;
  uint32_t st_shndx;  // reserved indices widened (see shn_widen)
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;
};

// ---------------------------------------------------------------------------------------------
// The format record of a vector.

enum class elf_os_kind : unsigned char { normal, solaris, vxworks };

struct elf_backend_data {
  orx_architecture_code arch_code;
  uint64_t arch_machine;
  unsigned expected_machine;       // 0: any machine
  unsigned alternate_machines[2];  // 0: none
  unsigned char required_osabi;    // 0: any
  elf_os_kind os_kind;
  uint64_t max_page_size;
  bool sign_extend_addresses;
  bool map_contents;
  bool (*object_hook)(orx* abfd);  // extra check after the generic one, or null
  // Makes a section for a header of a type the generic reader does not handle.
  bool (*section_hook)(orx* abfd, Elf_Internal_Shdr* hdr, const char* name, unsigned index);
  // The relocation kind of a type number, for REL (in-place addends) or RELA, or null.
  const reloc_howto_type* (*howto_for)(unsigned type, bool rela);
  unsigned address_bits;
};

const elf_backend_data* elf_backend(const orx* abfd);

// ---------------------------------------------------------------------------------------------
// Per-section and per-file records.

struct elf_section_record {
  Elf_Internal_Shdr* this_hdr;  // the section's own header (in the header table)
  unsigned this_idx;
  Elf_Internal_Shdr* rel_hdr;   // its REL relocations, or null
  Elf_Internal_Shdr* rela_hdr;  // its RELA relocations, or null
  bool has_secondary_relocs;
  bool uses_addends;
  const char* group_name;   // for group members
  asection* group_section;  // the GROUP section this one belongs to
  asection* next_in_group;  // circular
  asection* linked_to;      // SHF_LINK_ORDER target
  asection* first_member;   // for GROUP sections: the first member
  // The relocations read last (section->relocs), their count and the symbol array they point
  // into: a second read against the same array hands them out again.
  asymbol** relocs_symbols;
  uint64_t relocs_count;
  bool relocs_read;
};

inline elf_section_record* elf_section_data(const asection* s) {
  return static_cast<elf_section_record*>(s->format_data);
}

struct elf_shndx_table {
  Elf_Internal_Shdr hdr;
  unsigned index;
  elf_shndx_table* next;
};

struct elf_stapsdt_note {
  elf_stapsdt_note* next;
  uint32_t size;
  orx_byte data[1];
};

struct elf_property {
  uint32_t type;
  uint32_t data_size;
  uint64_t value;
  unsigned kind;
};
inline constexpr unsigned elf_property_number = 4;

struct elf_property_list {
  elf_property_list* next;
  elf_property property;
};

struct version_need_aux {
  uint32_t hash;
  uint16_t flags;
  uint16_t other;
  uint32_t name_offset;
  uint32_t next_offset;
  const char* name;
  version_need_aux* next;
};

struct version_need {
  uint16_t version;
  uint16_t count;
  uint32_t file_offset;
  uint32_t aux_offset;
  uint32_t next_offset;
  orx* owner;
  const char* file_name;
  version_need_aux* auxes;
  version_need* next;
};

struct version_def_aux {
  uint32_t name_offset;
  uint32_t next_offset;
  const char* name;
  version_def_aux* next;
};

struct version_def {
  uint16_t version;
  uint16_t flags;
  uint16_t index;
  uint16_t count;
  uint32_t hash;
  uint32_t aux_offset;
  uint32_t next_offset;
  orx* owner;
  const char* name;
  version_def_aux* auxes;
  version_def* next;
};

struct elf_file_data {
  const orx_target_vector* target_id;
  elf_file_header header;

  Elf_Internal_Shdr* header_table;  // the internal headers, index order
  Elf_Internal_Shdr** sections;     // pointers to them (some replaced by private copies)
  unsigned num_sections;
  unsigned char* being_processed;
  unsigned* first_linker;  // the first header whose link names each header
  unsigned first_dynsym;   // the first DYNSYM header, 0 when none

  unsigned symtab_index;
  unsigned dynsymtab_index;
  unsigned versym_index;
  unsigned verdef_index;
  unsigned verneed_index;
  Elf_Internal_Shdr symtab_hdr;
  Elf_Internal_Shdr strtab_hdr;
  Elf_Internal_Shdr shstrtab_hdr;
  Elf_Internal_Shdr dynsymtab_hdr;
  Elf_Internal_Shdr dynstrtab_hdr;
  Elf_Internal_Shdr versym_hdr;
  Elf_Internal_Shdr verdef_hdr;
  Elf_Internal_Shdr verneed_hdr;
  elf_shndx_table* shndx_tables;

  elf_segment_header* phdrs;
  unsigned phdr_count;
  bool phdrs_describe_other_file;

  bool osabi_uses_retain;
  bool osabi_uses_mbind;
  elf_stapsdt_note* stapsdt_notes;
  elf_property_list* properties;
  bool has_no_copy_on_protected;
  bool has_indirect_extern_access;

  // Versions, read on demand.
  bool versions_read;
  version_need* needs;
  unsigned need_count;
  version_def* defs;
  unsigned def_count;
  const char** need_names;  // needed-version names by index, built on first use
  unsigned need_names_count;

  // The dynamic table rebuilt from PT_DYNAMIC (files without section headers).
  bool bad_symtab;
  bool rebuilt;
  const char* dt_strtab;
  uint64_t dt_strsz;
  Elf_Internal_Sym* dt_symtab;
  uint64_t dt_symcount;
  const orx_byte* dt_versym;
  const orx_byte* dt_verdef;
  uint64_t dt_verdef_size;
  const orx_byte* dt_verneed;
  uint64_t dt_verneed_size;

  // The records of the last reading of the symbol table that made no report: a later reading
  // hands out the same records (the table, its names and sections cannot change meanwhile).
  struct elf_symbol* symbol_records;
  uint64_t symbol_record_count;

  // Source-line lookup state, created by the first query and freed with the cached data.
  struct dwarf2_debug* dwarf2_find_line_info;
  struct dwarf1_debug* dwarf1_find_line_info;
  struct stab_info* stab_find_line_info;
};

inline elf_file_data* elf_tdata(const orx* abfd) {
  return static_cast<elf_file_data*>(abfd->format_data);
}

// A 32-bit address field, sign-extended to 64 bits when the backend's addresses are signed.
inline uint64_t elf_address32(byte_cursor& c, bool sign_extend) {
  return sign_extend ? static_cast<uint64_t>(static_cast<int64_t>(c.s32())) : c.u32();
}

// The symbol record of the ELF vectors.
struct elf_symbol {
  asymbol symbol;
  Elf_Internal_Sym internal_elf_sym;
  uint16_t version;  // the symbol's version-symbol entry: bit 15 hidden, bits 0-14 the index
};
static_assert(sizeof(Elf_Internal_Sym) == 28 && sizeof(elf_symbol) == sizeof(asymbol) + 32);

// ---------------------------------------------------------------------------------------------
// Shared between the reader's modules.

// Source lines (elf-lines.cc).
bool elf_find_source_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                          const char** file, const char** function, unsigned* line,
                          unsigned* discriminator);
bool elf_find_source_line_alt(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                              const char** file, const char** function, unsigned* line,
                              unsigned* discriminator);
bool elf_find_symbol_line(orx* abfd, asymbol** symbols, asymbol* symbol, const char** file,
                          unsigned* line);
bool elf_find_inliner(orx* abfd, const char** file, const char** function, unsigned* line);
bool elf_free_cached_data(orx* abfd);

// Recognition and sections (elfcode.cc).
recognizer_cleanup elf_object_recognize(orx* abfd);
bool elf_create_format(orx* abfd);
bool elf_section_created(orx* abfd, asection* section);
asection* orx_elf_section_from_index(orx* abfd, unsigned index);
bool elf_make_ordinary_section(orx* abfd, Elf_Internal_Shdr* hdr, const char* name, unsigned index);
// Whether the descriptor is read by one of the ELF vectors and has its private record.
bool elf_is_elf_descriptor(const orx* abfd);
// The symbol as an ELF symbol record: made by an ELF vector for its descriptor, and neither
// synthetic, nor a section's own symbol, nor one of the shared standard symbols.
const elf_symbol* elf_symbol_of(const asymbol* symbol);

// String tables (elf-strtab.cc).
const char* orx_elf_string_section(orx* abfd, unsigned index);
const char* orx_elf_string_at(orx* abfd, unsigned index, uint32_t offset);
// The text at `offset` of string table `index` when that table is loaded, well formed and holds
// it ("" for offset 0), with no side effect; null otherwise (orx_elf_string_at then loads the
// table or reports).
const char* orx_elf_loaded_string(const elf_file_data* t, unsigned index, uint32_t offset);

// Notes (elf-notes.cc).
bool orx_elf_parse_notes(orx* abfd, const orx_byte* contents, uint64_t size, file_ptr offset,
                         uint64_t align);

// Symbols (elf-syms.cc).
asymbol* elf_new_symbol(orx* abfd);
long elf_symbol_table_bound(orx* abfd);
long elf_read_symbol_table(orx* abfd, asymbol** symbols);
long elf_dynamic_symbol_table_bound(orx* abfd);
long elf_read_dynamic_symbol_table(orx* abfd, asymbol** symbols);
bool elf_is_local_label_text(orx* abfd, const char* name);
// Reads `count` symbols from `first` on into `out` (heap-allocated when null); null on failure.
Elf_Internal_Sym* orx_elf_get_elf_syms(orx* abfd, const Elf_Internal_Shdr* symtab, uint64_t count,
                                       uint64_t first, Elf_Internal_Sym* out);
const char* orx_elf_symbol_name(orx* abfd, const Elf_Internal_Shdr* symtab,
                                const Elf_Internal_Sym* sym, asection* section);

// The dynamic table rebuilt from PT_DYNAMIC (elf-dynamic.cc).
bool orx_elf_rebuild_dynamic_symbols(orx* abfd, const elf_segment_header* dynamic,
                                     const elf_segment_header* phdrs, unsigned count,
                                     uint64_t file_size);

// Versions (elf-versions.cc).
bool orx_elf_read_versions(orx* abfd, bool add_default_version);
const char* elf_symbol_version_string(orx* abfd, asymbol* symbol, bool base_version, bool* hidden);

// Relocations (elf-relocs.cc).
long elf_reloc_table_bound(orx* abfd, asection* section);
long elf_read_relocs(orx* abfd, asection* section, arelent** relocs, asymbol** symbols);
long elf_dynamic_reloc_table_bound(orx* abfd);
long elf_read_dynamic_relocs(orx* abfd, arelent** relocs, asymbol** symbols);

// The i386 part (elf32-i386.cc) and the shared x86 PLT symbols (elfxx-x86.cc).
const reloc_howto_type* elf_i386_howto_for(unsigned type, bool rela);
const reloc_howto_type* elf_i386_reloc_howto_by_code(orx* abfd, int code);
const reloc_howto_type* elf_i386_reloc_howto_by_name(orx* abfd, const char* name);
long elf_i386_get_synthetic_symtab(orx* abfd, long static_count, asymbol** static_symbols,
                                   long dynamic_count, asymbol** dynamic_symbols,
                                   asymbol** synthetic);
bool elf_i386_object_hook_iamcu(orx* abfd);
// Whether a relocation kind may fill a PLT entry's GOT slot.
bool elf_x86_is_plt_reloc(const reloc_howto_type* howto);

// The x86 PLT kinds, combinable bits.
inline constexpr int plt_unknown = -1;
inline constexpr int plt_non_lazy = 0;
inline constexpr int plt_lazy = 1;
inline constexpr int plt_pic = 2;
inline constexpr int plt_second = 4;

struct plt_candidate {
  const char* name;
  asection* section;
  orx_byte* contents;
  int kind;
  unsigned got_offset;
  unsigned entry_size;
  unsigned got_insn_size;
  uint64_t count;
};

long elf_x86_get_synthetic_symtab(orx* abfd, uint64_t count, long relocation_bound,
                                  bool need_got_base, plt_candidate* plts, unsigned plt_count,
                                  asymbol** dynamic_symbols, asymbol** synthetic);

// Reports an out-of-memory failure on a path that cannot go on and ends the run.
[[noreturn]] void elf_fatal_out_of_memory(orx* abfd, const char* where);

// Reads `size` bytes at `offset` into a new pool block; null (error set) on failure. The size
// is checked against what the file can hold before anything is allocated.
orx_byte* elf_pool_read_at(orx* abfd, uint64_t offset, uint64_t size);
// The same bytes for the life of the descriptor, mapped when large rather than copied.
orx_byte* elf_map_at(orx* abfd, uint64_t offset, uint64_t size);
// Whether `size` bytes at `offset` lie within the file (true when the size is unknown).
bool elf_fits_in_file(orx* abfd, uint64_t offset, uint64_t size);
