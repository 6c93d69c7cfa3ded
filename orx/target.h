// The target vector: one file format in one byte order, as constants, two byte-swapping groups
// and a fixed table of operation slots. Slots a format does not implement keep the stand-by
// functions given as default member initializers.
#pragma once

#include "orx/orx.h"

// Only declared here, because the fill_symbol_summary slot and its wrapper take it by pointer, and
// a pointer needs no complete type.
struct orx_symbol_summary;

// ---------------------------------------------------------------------------------------------
// Byte-swapping slots.
struct orx_swap_slots {
  // Each width has three slots in the same order: unsigned read, signed read, then write. Every
  // write slot takes a uint64_t whatever its width, so put_64, put_32 and put_16 all share one
  // function type.
  uint64_t (*get_u64)(const void*);
  int64_t (*get_s64)(const void*);
  void (*put_64)(uint64_t, void*);
  uint32_t (*get_u32)(const void*);
  int32_t (*get_s32)(const void*);
  void (*put_32)(uint64_t, void*);
  uint16_t (*get_u16)(const void*);
  int16_t (*get_s16)(const void*);
  void (*put_16)(uint64_t, void*);
};

// The l-named functions make up orx_little_endian_slots and the b-named ones make up
// orx_big_endian_slots. Each set is listed in the field order of orx_swap_slots.
uint64_t orx_getl64(const void*);
int64_t orx_getl_signed_64(const void*);
void orx_putl64(uint64_t, void*);
uint32_t orx_getl32(const void*);
int32_t orx_getl_signed_32(const void*);
void orx_putl32(uint64_t, void*);
uint16_t orx_getl16(const void*);
int16_t orx_getl_signed_16(const void*);
void orx_putl16(uint64_t, void*);
uint64_t orx_getb64(const void*);
int64_t orx_getb_signed_64(const void*);
void orx_putb64(uint64_t, void*);
uint32_t orx_getb32(const void*);
int32_t orx_getb_signed_32(const void*);
void orx_putb32(uint64_t, void*);
uint16_t orx_getb16(const void*);
int16_t orx_getb_signed_16(const void*);
void orx_putb16(uint64_t, void*);

// Initialized by position, so the order must follow the fields of orx_swap_slots. Because the
// three put slots share one type, putting them in each other's places would still compile.
inline constexpr orx_swap_slots orx_little_endian_slots = {
    orx_getl64, orx_getl_signed_64, orx_putl64,         orx_getl32, orx_getl_signed_32,
    orx_putl32, orx_getl16,         orx_getl_signed_16, orx_putl16};
// Both swap groups of orx_target_vector default to this group. A vector whose data or headers are
// little-endian therefore has to set data and header itself.
inline constexpr orx_swap_slots orx_big_endian_slots = {orx_getb64, orx_getb_signed_64, orx_putb64,
                                                        orx_getb32, orx_getb_signed_32, orx_putb32,
                                                        orx_getb16, orx_getb_signed_16, orx_putb16};

// ---------------------------------------------------------------------------------------------
// Stand-by functions for unsupported slots.
using recognizer_cleanup = void (*)(orx*);
using recognize_fn = recognizer_cleanup (*)(orx*);

// Has the recognize_fn type, which lets it fill each entry of the recognize array by default.
recognizer_cleanup orx_wrong_format(orx* abfd);  // "file in wrong format", null
void orx_no_cleanup(orx* abfd);                  // a recognizer cleanup that does nothing
// The default for the archive build and write slots, for every link slot, and for the
// create_format and write_format entries after the first. Unlike orx_false, it records an error.
bool orx_invalid_bool(orx* abfd);                // "invalid operation", false
// The default for close_format, every copy and private hook, read_archive_map,
// read_long_name_table and refresh_map_timestamp. These slots therefore succeed without doing any
// work when a format leaves them alone.
bool orx_true(orx* abfd);
// Fails without recording any error. It fills only the first entry of create_format and
// write_format.
bool orx_false(orx* abfd);
// The default for the static symbol, dynamic symbol and dynamic relocation bound slots. The
// wrappers in targets.cc return the same -1, with the same error, when a read slot is null.
long orx_invalid_long(orx* abfd);  // "invalid operation", -1

using orx_generic_slot = bool (*)(orx*);

// ---------------------------------------------------------------------------------------------
struct orx_target_vector {
  // Constants.
  const char* target_name = nullptr;
  // Read by orx_get_flavour. orx_flavour_name uses such a value as a table index and accepts only
  // 0 through 17.
  orx_flavour flavour = orx_flavour_unknown;
  // byte_order and header_byte_order default to unknown, while the data and header swap groups
  // default to big-endian. The constants and the swap groups are therefore set separately by each
  // vector.
  orx_endian byte_order = orx_endian_unknown;
  orx_endian header_byte_order = orx_endian_unknown;
  flagword object_flags_mask = 0;
  flagword section_flags_mask = 0;
  char leading_char = 0;
  char archive_pad_char = ' ';
  uint8_t archive_name_max = 16;
  uint8_t recognition_rank = 0;
  bool retain_section_symbols = true;

  // Byte swapping: section data, then file headers.
  orx_swap_slots data = orx_big_endian_slots;
  orx_swap_slots header = orx_big_endian_slots;

  // Format, indexed by orx_file_kind.
  recognize_fn recognize[orx_kind_count] = {orx_wrong_format, orx_wrong_format, orx_wrong_format,
                                            orx_wrong_format};
  // The first entry defaults to orx_false, which fails without an error; the other three default
  // to orx_invalid_bool. If orx_kind_count were larger than four, the unlisted entries would be
  // null.
  orx_generic_slot create_format[orx_kind_count] = {orx_false, orx_invalid_bool, orx_invalid_bool,
                                                    orx_invalid_bool};
  orx_generic_slot write_format[orx_kind_count] = {orx_false, orx_invalid_bool, orx_invalid_bool,
                                                   orx_invalid_bool};

  // Generic.
  bool (*close_format)(orx*) = orx_true;
  bool (*free_cached_data)(orx*) = orx_drop_cached_data;
  bool (*section_created)(orx*, asection*) = orx_generic_section_created;
  bool (*read_section_contents)(orx*, asection*, void* buffer, file_ptr offset,
                                orx_size_type count) = _orx_generic_get_section_contents;

  // Copy.
  orx_generic_slot copy_file_private = orx_true;
  orx_generic_slot merge_file_private = orx_true;
  orx_generic_slot init_section_private = orx_true;
  orx_generic_slot copy_section_private = orx_true;
  orx_generic_slot copy_symbol_private = orx_true;
  orx_generic_slot copy_header_private = orx_true;
  orx_generic_slot set_format_flags = orx_true;
  orx_generic_slot print_file_private = orx_true;

  // Core files.
  const char* (*core_failing_command)(orx*) = nullptr;
  // The core slots default to null, and no wrapper in this header checks them. Callers must test
  // each one for null before calling it.
  int (*core_failing_signal)(orx*) = nullptr;
  bool (*core_matches_executable)(orx*, orx*) = nullptr;
  int (*core_pid)(orx*) = nullptr;

  // Archives.
  bool (*read_archive_map)(orx*) = orx_true;
  bool (*read_long_name_table)(orx*) = orx_true;
  orx_generic_slot build_long_name_table = orx_invalid_bool;
  orx_generic_slot shorten_member_name = orx_invalid_bool;
  orx_generic_slot write_archive_map = orx_invalid_bool;
  // read_member_header, next_archive_member and stat_member default to null and have no wrapper
  // here. member_at_index is the only archive slot with a wrapper, and orx_member_at_index turns a
  // null slot into the invalid-operation error and a null result.
  void* (*read_member_header)(orx*, file_ptr) = nullptr;
  orx_generic_slot write_member_header = orx_invalid_bool;
  orx* (*next_archive_member)(orx* archive, orx* previous) = nullptr;
  orx* (*member_at_index)(orx* archive, long index) = nullptr;
  int (*stat_member)(orx* member, struct stat*) = nullptr;
  orx_generic_slot refresh_map_timestamp = orx_true;

  // Symbols.
  long (*symbol_table_bound)(orx*) = orx_invalid_long;
  // The symbol_table_bound slot above this one is called unchecked by orx_symbol_table_bound, so
  // it must never be null. This read slot may be null; the wrapper then returns -1 with the
  // invalid-operation error.
  long (*read_symbol_table)(orx*, asymbol** symbols) = nullptr;
  // orx_new_symbol calls this without a null check, so a vector may replace it but must not clear
  // it.
  asymbol* (*new_symbol)(orx*) = orx_generic_new_symbol;
  void (*print_symbol_entry)(orx*, FILE*, asymbol*, int how) = nullptr;
  // orx_fill_symbol_summary calls this unchecked and has no result to report failure with, so the
  // slot must stay non-null.
  void (*fill_symbol_summary)(orx*, asymbol*, orx_symbol_summary*) = orx_summarize_symbol;
  // May be null; orx_symbol_version_string then returns null, with *hidden already set to false.
  const char* (*symbol_version_string)(orx*, asymbol*, bool base_version, bool* hidden) = nullptr;
  bool (*is_local_label_text)(orx*, const char*) = orx_generic_is_local_label_text;
  // May be null, which orx_is_special_symbol treats as "not special" for every symbol.
  bool (*is_special_symbol)(orx*, asymbol*) = nullptr;
  alent* (*line_numbers_of)(orx*, asymbol*) = nullptr;
  // May be null. orx_find_source_line then returns false, records no error, and leaves file,
  // function, line and discriminator untouched.
  bool (*find_source_line)(orx*, asymbol** symbols, asection*, orx_vma offset, const char** file,
                           const char** function, unsigned* line,
                           unsigned* discriminator) = nullptr;
  // Has the same signature as find_source_line but no wrapper here, so callers must test it for
  // null themselves.
  bool (*find_source_line_alt)(orx*, asymbol** symbols, asection*, orx_vma offset,
                               const char** file, const char** function, unsigned* line,
                               unsigned* discriminator) = nullptr;
  // May be null; orx_find_symbol_line then returns false with no error.
  bool (*find_symbol_line)(orx*, asymbol** symbols, asymbol*, const char** file,
                           unsigned* line) = nullptr;
  bool (*find_inliner)(orx*, const char** file, const char** function, unsigned* line) = nullptr;
  asymbol* (*new_debug_symbol)(orx*, void* ptr, unsigned long size) = nullptr;
  // Both compact-symbol slots default to generic functions, and their wrappers call them
  // unchecked, so neither slot may be null.
  long (*read_compact_symbols)(orx*, bool dynamic, void** array,
                               unsigned* element_size) = orx_generic_read_compact_symbols;
  asymbol* (*compact_to_symbol)(orx*, bool dynamic, const void* element,
                                asymbol* scratch) = orx_generic_compact_to_symbol;

  // Relocations.
  long (*reloc_table_bound)(orx*, asection*) = nullptr;
  // reloc_table_bound and read_relocs may be null. Each wrapper then returns -1 with the
  // invalid-operation error.
  long (*read_relocs)(orx*, asection*, arelent** relocs, asymbol** symbols) = nullptr;
  void (*set_relocs)(orx*, asection*, arelent** relocs, unsigned count) = nullptr;
  // Neither howto lookup has a wrapper here, so a caller must check the slot for null itself.
  const reloc_howto_type* (*reloc_howto_by_code)(orx*, int code) = nullptr;
  const reloc_howto_type* (*reloc_howto_by_name)(orx*, const char* name) = nullptr;

  // Writing.
  bool (*set_architecture)(orx*, orx_architecture_code, uint64_t machine) = nullptr;
  bool (*write_section_contents)(orx*, asection*, const void*, file_ptr, orx_size_type) = nullptr;

  // Linking: present in every vector, never called by the lister.
  orx_generic_slot link_header_size = orx_invalid_bool;
  // All twenty link slots share the one-argument generic type and default to the invalid-operation
  // function.
  orx_generic_slot link_relocated_section_contents = orx_invalid_bool;
  orx_generic_slot link_relax_section = orx_invalid_bool;
  orx_generic_slot link_create_hash_table = orx_invalid_bool;
  orx_generic_slot link_add_symbols = orx_invalid_bool;
  orx_generic_slot link_symbols_only_input = orx_invalid_bool;
  orx_generic_slot link_copy_symbol_type = orx_invalid_bool;
  orx_generic_slot link_final_link = orx_invalid_bool;
  orx_generic_slot link_split_section = orx_invalid_bool;
  orx_generic_slot link_check_relocs = orx_invalid_bool;
  orx_generic_slot link_collect_unused_sections = orx_invalid_bool;
  orx_generic_slot link_section_flags = orx_invalid_bool;
  orx_generic_slot link_merge_sections = orx_invalid_bool;
  orx_generic_slot link_is_group_section = orx_invalid_bool;
  orx_generic_slot link_group_name = orx_invalid_bool;
  orx_generic_slot link_discard_group = orx_invalid_bool;
  orx_generic_slot link_section_already_linked = orx_invalid_bool;
  orx_generic_slot link_define_common_symbol = orx_invalid_bool;
  orx_generic_slot link_hide_symbol = orx_invalid_bool;
  orx_generic_slot link_define_start_stop = orx_invalid_bool;

  // Dynamic symbols and relocations.
  long (*dynamic_symbol_table_bound)(orx*) = orx_invalid_long;
  // dynamic_symbol_table_bound is called unchecked by its wrapper, so it must stay non-null. This
  // read slot may be null, and the wrapper then yields -1 with the invalid-operation error.
  long (*read_dynamic_symbol_table)(orx*, asymbol** symbols) = nullptr;
  // orx_make_synthetic_symbols sets *synthetic to null before it tests this slot, so the output is
  // null even when the slot is missing.
  long (*make_synthetic_symbols)(orx*, long static_count, asymbol** static_symbols,
                                 long dynamic_count, asymbol** dynamic_symbols,
                                 asymbol** synthetic) = nullptr;
  // dynamic_reloc_table_bound and read_dynamic_relocs have no wrappers here. The bound defaults to
  // orx_invalid_long and the reader defaults to null.
  long (*dynamic_reloc_table_bound)(orx*) = orx_invalid_long;
  long (*read_dynamic_relocs)(orx*, arelent** relocs, asymbol** symbols) = nullptr;

  const orx_target_vector* alternative_vector = nullptr;
  // Typed const void*, so any code that uses it must cast it back to the type the format stored.
  const void* format_backend = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Thin wrappers named after the slots. Null slots behave as "invalid operation".
long orx_symbol_table_bound(orx* abfd);
// Every wrapper reads abfd->target without a null check, so both the file and its target must be
// set. None of them accepts a null file the way orx_get_flavour does.
long orx_read_symbol_table(orx* abfd, asymbol** symbols);
asymbol* orx_new_symbol(orx* abfd);
long orx_dynamic_symbol_table_bound(orx* abfd);
long orx_read_dynamic_symbol_table(orx* abfd, asymbol** symbols);
long orx_make_synthetic_symbols(orx* abfd, long static_count, asymbol** static_symbols,
                                long dynamic_count, asymbol** dynamic_symbols, asymbol** synthetic);
long orx_read_compact_symbols(orx* abfd, bool dynamic, void** array, unsigned* element_size);
asymbol* orx_compact_to_symbol(orx* abfd, bool dynamic, const void* element, asymbol* scratch);
void orx_fill_symbol_summary(orx* abfd, asymbol* symbol, orx_symbol_summary* summary);
bool orx_is_special_symbol(orx* abfd, asymbol* symbol);
const char* orx_symbol_version_string(orx* abfd, asymbol* symbol, bool base_version, bool* hidden);
orx* orx_member_at_index(orx* archive, long index);
long orx_reloc_table_bound(orx* abfd, asection* section);
long orx_read_relocs(orx* abfd, asection* section, arelent** relocs, asymbol** symbols);
bool orx_find_source_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                          const char** file, const char** function, unsigned* line,
                          unsigned* discriminator);
bool orx_find_symbol_line(orx* abfd, asymbol** symbols, asymbol* symbol, const char** file,
                          unsigned* line);

// The compiled-in target list, in search order, and its count including the terminator.
inline constexpr std::size_t orx_target_list_size = 16;
// Fifteen vectors followed by a null terminator fill the sixteen entries. Each loop over the list
// in targets.cc stops at the first null.
extern const orx_target_vector* const orx_target_list[orx_target_list_size];

// The vectors, each defined beside its reader.
extern const orx_target_vector pe_i386_vec;
extern const orx_target_vector pe_bigobj_i386_vec;
extern const orx_target_vector pei_i386_vec;
extern const orx_target_vector elf32_i386_vec;
extern const orx_target_vector elf32_iamcu_vec;
extern const orx_target_vector pdb_vec;
extern const orx_target_vector elf32_little_vec;
extern const orx_target_vector elf32_big_vec;
extern const orx_target_vector srec_vec;
extern const orx_target_vector symbolsrec_vec;
extern const orx_target_vector verilog_vec;
extern const orx_target_vector tekhex_vec;
extern const orx_target_vector binary_vec;
extern const orx_target_vector ihex_vec;
extern const orx_target_vector plugin_vec;
