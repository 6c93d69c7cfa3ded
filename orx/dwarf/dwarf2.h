// The DWARF 2-5 reader's records and the entry points the object formats call for source lines:
// the per-descriptor cache, units, line tables, functions and variables.
#pragma once

#include <cstdint>

#include "orx/dwarf/dwarf-format.h"
#include "orx/internal.h"
#include "orx/orx.h"
#include "support/hashtab.h"

// ---------------------------------------------------------------------------------------------
// The debugging sections the reader loads, by their standard and legacy compressed names.
enum dwarf_section_id : unsigned {
  dwarf_abbrev = 0,
  dwarf_info = 1,
  dwarf_line = 2,
  dwarf_line_str = 3,
  dwarf_str = 4,
  dwarf_str_offsets = 5,
  dwarf_addr = 6,
  dwarf_ranges = 7,
  dwarf_rnglists = 8,
  dwarf_section_count = 9,
};

struct dwarf_section_name {
  const char* uncompressed;
  const char* compressed;
};
using dwarf_section_name_table = dwarf_section_name[dwarf_section_count];
extern const dwarf_section_name_table dwarf_debug_sections;

// A loaded section: its bytes with one NUL after the last, so a text running to the end of
// the section is terminated. They are heap bytes, or a private mapping of the file when
// `map_base` is set (released with `_orx_munmap_temporary(map_base, map_length)`).
struct dwarf_buffer {
  orx_byte* data = nullptr;
  uint64_t size = 0;
  void* map_base = nullptr;
  uint64_t map_length = 0;
  bool loaded = false;
  bool failed = false;  // loading was tried and failed: not retried, not reported again
};

struct comp_unit;
struct dwarf2_debug;
struct dwarf2_debug_file;

// ---------------------------------------------------------------------------------------------
// Line tables.
struct line_row {
  orx_vma address;
  const char* file;  // pool text shared by the rows of one file register value; null if empty
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  uint8_t end_sequence;
};

struct row_sequence {
  orx_vma low;
  orx_vma high;       // the last row's address
  uint8_t high_op;    // the last row's operation index
  uint64_t position;  // order of creation, newest highest: the last sort key
  line_row* rows;     // ascending by (address, operation index); pool array
  uint64_t row_count;
};

struct line_file_entry {
  const char* name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

struct line_program_table {
  const char* comp_dir;
  const char** dirs;
  uint32_t dir_count;
  uint32_t dir_room;
  line_file_entry* files;
  uint32_t file_count;
  uint32_t file_room;
  const char** composed;  // pool copies of composed file names, by file number
  uint32_t composed_room;
  bool use_entry_zero;
  row_sequence* sequences;  // sorted, non-overlapping
  uint64_t sequence_count;
  // The program, run on the first address lookup: symbol queries need only the file list.
  uint64_t program_start;
  uint64_t program_end;
  uint8_t min_insn_length;
  uint8_t max_ops;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  bool rows_tried;
  bool rows_ok;
  uint8_t opcode_lengths[256];
};

// ---------------------------------------------------------------------------------------------
// Units, functions, variables.
struct address_range {
  orx_vma low;
  orx_vma high;  // exclusive
  address_range* next;
};

struct attr_spec {
  uint32_t name;
  uint32_t form;
  int64_t implicit_const;
};

struct abbrev_entry {
  uint64_t number;
  uint64_t tag;
  bool has_children;
  attr_spec* attrs;
  uint32_t attr_count;
  uint32_t attr_room;
  abbrev_entry* next;
  // How the scan walks an entry of this abbreviation in units of the sizes in plan_key (address
  // size, offset size, version 2 or not): made on first need (plan_key 0 means not made yet).
  struct plan_step* plan;
  uint32_t plan_count;
  uint32_t plan_key;
  uint8_t plan_kind;  // what the scan makes of an entry: a function, a variable, or nothing
};
enum : uint8_t { plan_kind_other = 0, plan_kind_function = 1, plan_kind_variable = 2 };

// One step of an abbreviation's plan: a run of attributes the scan does not read whose values
// have fixed sizes (stepped over at once), one attribute stepped over otherwise, or one attribute
// the scan reads.
struct plan_step {
  enum kind_t : uint8_t { fixed_run, leb, block, skip, read } kind;
  // What a read step of a function's entry does with the value when it can take it at once;
  // `generic` goes through the attribute reader of every entry.
  enum op_t : uint8_t {
    generic,
    name_index,  // DW_AT_name as a string index
    name_strp,   // DW_AT_name as a .debug_str offset
    decl_file,
    decl_line,
    call_file,
    call_line,
    low_address,  // DW_AT_low_pc as an address
    low_index,    // DW_AT_low_pc as an address index
    high_offset,  // DW_AT_high_pc as an offset from the low address
    high_address,
    high_index,
  } op;
  // How a read step's value can be taken from a little-endian file at once: its width in bytes,
  // plan_leb for an unsigned LEB128 number, 0 when read_form_value must read it; and whether it
  // is a number (else an offset or index that resolve_value looks up).
  uint8_t width;
  bool number;
  uint32_t first;  // the attribute's index (the run's first)
  uint32_t count;  // attributes in a run
  uint64_t bytes;  // a run's size
};
inline constexpr uint8_t plan_leb = 0xff;

inline constexpr unsigned abbrev_bucket_count = 121;
struct abbrev_table {
  uint64_t offset;
  abbrev_entry* buckets[abbrev_bucket_count];
};

struct function_record {
  const char* name;
  const char* file;
  function_record* caller;  // inlined calls: the enclosing function
  const char* call_file;
  address_range ranges;  // the first range; further ones are chained after it
  function_record* next;
  uint32_t line;
  uint32_t call_line;
  uint16_t tag;
  bool is_linkage;  // the name is a linkage name
  bool has_ranges;
};

struct variable_record {
  const char* name;
  const char* file;
  orx_vma address;
  variable_record* next;
  variable_record* same_address;  // the next record at this address in the file's index
  comp_unit* unit;
  uint32_t order;  // position among the unit's variables, in entry order
  uint32_t line;
  uint16_t tag;
  bool on_stack;
  bool has_address;
};

struct function_lookup {
  orx_vma low;
  orx_vma high;  // raised to the running maximum after sorting
  uint64_t order;
  function_record* function;
};

struct comp_unit {
  dwarf2_debug_file* file;
  comp_unit* next;       // older units (the list is newest first)
  uint64_t read_index;   // position in the file's unit index (the order units are read)
  uint64_t entry_seq;    // order of entry into the name lookups of symbol queries
  uint64_t start;        // unit header offset in the info buffer
  uint64_t first_child;  // offset of the entry after the root
  uint64_t end;          // one past the unit
  uint16_t version;
  uint8_t address_size;
  uint8_t offset_size;
  abbrev_table* abbrevs;
  const char* name;
  const char* comp_dir;
  uint64_t language;
  address_range ranges;
  bool has_ranges;
  orx_vma base_address;
  uint64_t line_offset;
  bool has_line_program;
  line_program_table* lines;
  bool lines_tried;
  bool scanned;
  function_record* functions;  // newest first
  uint64_t function_count;
  function_lookup* lookup;
  uint64_t lookup_count;
  bool lookup_built;
  variable_record* variables;        // newest first
  variable_record** variable_index;  // variables with a static address, by address
  uint64_t variable_index_count;
  bool variable_index_built;
  uint64_t str_offsets_base;
  uint64_t addr_base;
  uint64_t rnglists_base;
  bool has_str_offsets_base;
  bool has_addr_base;
  bool has_rnglists_base;
  bool error;
  bool entered;        // entered into the exact-name lookups of symbol queries (entry_seq set)
  bool covered;        // its functions' extents are in the file's cover trie
  bool rows_covered;   // its line sequences are (a unit without ranges, once tried by address)
  bool address_tried;  // an address query ran its line program (or found it unusable)
  bool mark;
};

// ---------------------------------------------------------------------------------------------
// The unit address trie.
struct trie_node;
struct trie_leaf;

// The leaf the last walk of a trie ended in, and the addresses it covers: the next walk for an
// address there starts at it.
struct trie_hint {
  trie_leaf* leaf;
  orx_vma first;
  orx_vma last;
};

// ---------------------------------------------------------------------------------------------
// The debugging file (the object itself or its separate debug file).
struct dwarf2_debug_file {
  orx* abfd;
  asymbol** symbols;
  dwarf2_debug* cache;
  dwarf_buffer sections[dwarf_section_count];  // info is the whole info buffer
  uint64_t info_read;                          // offset of the next unread unit
  bool info_done;
  comp_unit* units;  // newest first
  // Units without ranges not yet scanned, and not yet tried by an address query: each is
  // prepared once, by the first query that reaches the units without ranges.
  comp_unit** unscanned_no_ranges;
  uint64_t unscanned_no_ranges_count;
  uint64_t unscanned_no_ranges_room;
  comp_unit** untried_no_ranges;
  uint64_t untried_no_ranges_count;
  uint64_t untried_no_ranges_room;
  line_program_table* shared_line_table;  // the table of line offset 0
  hash_table* abbrevs;                    // abbrev_table* by offset
  trie_node* trie;
  // The addresses each scanned unit can answer a query for whatever its own ranges say: the
  // extents of its functions and, for a unit without ranges, of its line sequences.
  trie_node* cover;
  // Variables with a static address, a file and a name of every scanned unit, by address
  // (variable_address entries chaining their records through same_address).
  hash_table* variables_at;
  // Results of DW_AT_abstract_origin and DW_AT_specification references, by the entry they
  // lead to.
  hash_table* origins;
  // Function records carved from the pool a block at a time and not yet handed out.
  function_record* spare_functions;
  uint32_t spare_function_count;
  // Unit byte ranges, ascending by start: the units read so far in file order.
  comp_unit** unit_index;
  uint64_t unit_index_count;
  uint64_t unit_index_room;
  uint64_t scanned_count;        // units scanned so far (successfully or not)
  uint64_t scanned_floor;        // every unit of the index below this one is scanned
  uint64_t last_missing_abbrev;  // the last unknown abbreviation number reported by a scan
  bool reported_comp_dir;
  bool reported_alt;
};

// The per-descriptor cache.
struct dwarf2_debug {
  orx* abfd;
  unsigned descriptor_id;
  unsigned section_count;  // snapshot
  dwarf2_debug_file f;
  dwarf2_debug_file alt;
  bool alt_tried;
  orx* debug_file;          // a separate debugging file opened here, closed with the cache
  asymbol** debug_symbols;  // its symbol table (heap)
  orx* alt_file;            // the alternate file, opened on first need, closed with the cache
  bool place_sections;
  // Temporary section addresses of a relocatable object, by section ordinal.
  orx_vma* placed;
  unsigned placed_count;
  bool has_placement;
  function_record* inliner;  // the chain of the last address query
  // The exact-name lookups of symbol queries, switched on after 100 of them. They search the
  // cover trie and the variable index by address and compare names there; units are entered in
  // the order a name table filled as units were scanned would have received them.
  bool exact_lookups;
  uint64_t symbol_queries;
  uint64_t entry_seq;  // the next unit's entry number
  // Units scanned successfully and not entered yet (entered newest first when the lookups next
  // run).
  comp_unit** entry_pending;
  uint64_t entry_pending_count;
  uint64_t entry_pending_room;
  // The units of one trie leaf, copied out before they are tried, one array per trie.
  comp_unit** units_scratch;
  uint64_t units_scratch_room;
  comp_unit** cover_scratch;
  uint64_t cover_scratch_room;
  trie_hint units_hint;
  trie_hint cover_hint;
  // Symbols by (section, value), for address queries outside code; built for one symbol array.
  void* symbols_at;
  uint64_t symbols_at_count;
  asymbol** symbols_at_source;
  // The ELF reader's index of function symbols, built on first use, and its release.
  void* function_index;
  void (*free_function_index)(void*);
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// 0: not found; 1: found; 2: only a function name was found.
int dwarf_find_nearest_line(orx* abfd, const char* alt_filename, asymbol** symbols, asymbol* symbol,
                            asection* section, orx_vma offset, const char** file,
                            const char** function, unsigned* line, unsigned* discriminator,
                            const dwarf_section_name_table& names, dwarf2_debug** slot);
bool dwarf_find_inliner(dwarf2_debug** slot, const char** file, const char** function,
                        unsigned* line);
int64_t dwarf_symbol_bias(asymbol** symbols, dwarf2_debug** slot);
// Frees the cache and everything it owns (called when the descriptor's data is dropped).
void dwarf_cleanup(dwarf2_debug** slot);

// The older formats the object formats fall back to when DWARF 2-5 finds nothing.
struct dwarf1_debug;
struct stab_info;

// DWARF 1 (ELF objects): true when the ".debug" and ".line" sections give a line for the
// address; the function name may stay null.
bool dwarf1_find_nearest_line(orx* abfd, asection* section, asymbol** symbols, orx_vma offset,
                              const char** file, const char** function, unsigned* line,
                              dwarf1_debug** slot);
void dwarf1_cleanup(dwarf1_debug** slot);

// Stabs: false on a failure that ends the query; otherwise `*found` tells whether the outputs
// were set (a hit may carry a file name only, leaving function and line to other sources).
bool stab_find_nearest_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                            bool* found, const char** file, const char** function, unsigned* line,
                            stab_info** slot);
void stab_cleanup(stab_info** slot);

// ---------------------------------------------------------------------------------------------
// Shared between the reader's modules.

// dwarf-sections.cc
[[nodiscard]] bool load_debug_section(dwarf2_debug_file* file, dwarf_section_id id,
                                      uint64_t offset);
[[nodiscard]] bool read_relocated_contents(orx* abfd, asection* section, orx_byte* buffer,
                                           asymbol** symbols, const dwarf2_debug* cache);
// A heap block for a section's readable bytes (their count in `size`) and one NUL after them;
// null, with "out of memory" set when the count cannot be allocated.
orx_byte* alloc_section_buffer(const orx* abfd, const asection* section, uint64_t* size);
// Releases a loaded section's bytes, heap or mapped, and clears the buffer.
void release_section_buffer(dwarf_buffer* b);
asection* find_debug_section(orx* abfd, dwarf_section_id id);
orx_vma dwarf_section_address(const dwarf2_debug* cache, const asection* section);
// The address a relocation's symbol stands for, with the cache's temporary section addresses.
orx_vma dwarf_symbol_address(const dwarf2_debug* cache, const asymbol* sym);

// dwarf-line.cc
// Reads the header (directories and files) of the unit's line program.
line_program_table* decode_line_program(comp_unit* unit);
// Runs the program into sorted sequences on first use; false when it is malformed.
bool decode_line_rows(comp_unit* unit, line_program_table* table);
const char* compose_file_name(orx* abfd, line_program_table* table, uint64_t file);
bool find_row_for_address(line_program_table* table, orx_vma address, const char** file,
                          unsigned* line, unsigned* discriminator);

// dwarf-files.cc: separate debugging files.
// The global directory searched last for separate debugging files.
inline constexpr const char* dwarf_debug_dir = "/usr/local/lib/debug";
// Opens the separate debugging file of a descriptor without DWARF of its own (found by build
// identifier, then by debug link) and makes the cache read it; false when there is none.
bool dwarf_use_separate_file(dwarf2_debug* cache, orx* abfd);
// The alternate file of the cache's debugging file, opened on first need (an object is enough:
// its strings are read from it); null when it has none or it cannot be opened as an object.
dwarf2_debug_file* dwarf_alt_file(dwarf2_debug* cache);
// The same file with its info loaded, for references to its entries; null when it has no info.
dwarf2_debug_file* dwarf_alt_info(dwarf2_debug* cache);
bool has_info_section(orx* abfd);
[[nodiscard]] bool load_info(dwarf2_debug* cache, dwarf2_debug_file* file);

// dwarf-forms.cc
struct attribute_value {
  uint32_t name;
  uint32_t form;
  enum kind_t : uint8_t { none, number, text, block } kind;
  uint64_t u;
  const char* s;
  const orx_byte* block_data;
  uint64_t block_size;
};
// Reads one value at `pos` (an offset into the unit's info buffer); returns false on failure.
[[nodiscard]] bool read_form_value(comp_unit* unit, uint32_t form, int64_t implicit_const,
                                   const dwarf_buffer& buffer, uint64_t* pos, uint64_t end,
                                   attribute_value* out);
// Moves past one value as read_form_value would, without decoding it: same position, same
// failures.
[[nodiscard]] bool skip_form_value(comp_unit* unit, uint32_t form, int64_t implicit_const,
                                   const dwarf_buffer& buffer, uint64_t* pos, uint64_t end);
inline bool is_integer_form(const attribute_value& v) {
  if (v.kind != attribute_value::number) return false;
  switch (v.form) {
    case DW_FORM_addr:
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_flag:
    case DW_FORM_sdata:
    case DW_FORM_udata:
    case DW_FORM_ref_addr:
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
    case DW_FORM_sec_offset:
    case DW_FORM_flag_present:
    case DW_FORM_addrx:
    case DW_FORM_ref_sig8:
    case DW_FORM_implicit_const:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
    case DW_FORM_QRV_ref_alt:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx: return true;
    default: return false;
  }
}

inline bool is_string_form(const attribute_value& v) {
  switch (v.form) {
    case DW_FORM_string:
    case DW_FORM_strp:
    case DW_FORM_strx:
    case DW_FORM_line_strp:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_QRV_strp_alt: return true;
    default: return false;
  }
}

// The bytes a value of `form` takes in `unit`, or -1 when that depends on the value.
inline int64_t fixed_form_size(const comp_unit* unit, uint32_t form) {
  switch (form) {
    case DW_FORM_addr: return unit->address_size;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
    case DW_FORM_strx1:
    case DW_FORM_addrx1: return 1;
    case DW_FORM_data2:
    case DW_FORM_ref2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2: return 2;
    case DW_FORM_strx3:
    case DW_FORM_addrx3: return 3;
    case DW_FORM_data4:
    case DW_FORM_ref4:
    case DW_FORM_strx4:
    case DW_FORM_addrx4: return 4;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8: return 8;
    case DW_FORM_data16: return 16;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_QRV_strp_alt:
    case DW_FORM_sec_offset:
    case DW_FORM_QRV_ref_alt: return unit->offset_size;
    case DW_FORM_ref_addr: return unit->version == 2 ? unit->address_size : unit->offset_size;
    case DW_FORM_flag_present:
    case DW_FORM_implicit_const: return 0;
    default: return -1;
  }
}

bool is_block_form(uint32_t form);
// Looks up what a value of a string or index form stands for: the text of a string offset or
// index, the address of an address index (once the unit's bases are known). Values are read
// without it, so that entries nobody asks about cost no lookups.
void resolve_value(comp_unit* unit, attribute_value* v);
orx_vma read_address(comp_unit* unit, byte_cursor& c);
// The text at `offset` of a string section (null when empty or outside it), the string of a
// string index and the address of an address index of the unit, as resolve_value finds them.
const char* string_at(dwarf2_debug_file* file, dwarf_section_id id, uint64_t offset);
const char* indexed_string(comp_unit* unit, uint64_t index);
bool indexed_address(comp_unit* unit, uint64_t index, orx_vma* out);
bool read_uleb(byte_cursor& c, uint64_t* out);
int64_t read_sleb(byte_cursor& c);
uint64_t read_uleb_or_zero(byte_cursor& c);
// Whether a value of `form` is one LEB128 number.
bool is_leb_form(uint32_t form);
// An unsigned LEB128 number in data[at, end) without a cursor, for the scan's hot paths: its
// value (bits past 64 dropped) and the position after it; false when it runs to the end.
inline bool scan_uleb(const orx_byte* data, uint64_t at, uint64_t end, uint64_t* value,
                      uint64_t* next) {
  uint64_t v = 0;
  unsigned shift = 0;
  for (uint64_t p = at; p < end; ++p) {
    const orx_byte b = data[p];
    if (shift < 64) v |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) {
      *value = v;
      *next = p + 1;
      return true;
    }
  }
  return false;
}

// dwarf-units.cc
comp_unit* stash_comp_unit(dwarf2_debug_file* file);
[[nodiscard]] bool scan_unit_for_symbols(comp_unit* unit);
[[nodiscard]] bool read_unit_ranges(comp_unit* unit, address_range* ranges, bool* has_ranges,
                                    bool into_trie, uint64_t offset);
inline abbrev_entry* lookup_abbrev(abbrev_table* table, uint64_t number) {
  for (abbrev_entry* e = table->buckets[number % abbrev_bucket_count]; e; e = e->next)
    if (e->number == number) return e;
  return nullptr;
}
// The .debug_ranges or .debug_rnglists offset a DW_AT_ranges value stands for: the value itself,
// or for a DW_FORM_rnglistx index the entry of the unit's offset table; `*ok` false when the
// index leads outside the section.
uint64_t range_list_offset(comp_unit* unit, const attribute_value& v, bool* ok);
void add_range(comp_unit* unit, address_range* list, bool* has_ranges, orx_vma low, orx_vma high,
               bool into_trie);
comp_unit* find_unit_containing(dwarf2_debug_file* file, uint64_t offset, bool read_more);
bool unit_ensure_lines(comp_unit* unit);
bool unit_ensure_scanned(comp_unit* unit);
// Scans every unit read so far that has not been scanned yet, newest first.
void scan_read_units(dwarf2_debug_file* file);
// Whether a DW_AT_language value names a language whose names are not mangled.
bool language_is_unmangled(uint64_t language);

// dwarf-trie.cc
[[nodiscard]] bool trie_insert(orx* abfd, trie_node** root, comp_unit* unit, orx_vma low,
                               orx_vma high);

// dwarf-search.cc
// Enters a scanned unit's function extents in the file's cover trie and its variables in the
// file's variable index (once per unit).
void cover_scanned_unit(comp_unit* unit);
// The smallest range of `f` containing the address; false when none does.
bool smallest_range_at(const function_record* f, orx_vma address, orx_vma* size);
// The variable_address entry of the file's index at the address, or null.
struct variable_address {
  orx_vma address;  // first, so that a pointer to an address serves as a lookup key
  variable_record* first;
  variable_record* last;
};
variable_address* variables_at_address(dwarf2_debug_file* file, orx_vma address);
// Prepares a unit for address queries as the first one does: scans it and runs its line program
// (a failure marks it in error); false when it cannot answer any.
bool prepare_for_address(comp_unit* unit);
bool comp_unit_find_nearest_line(comp_unit* unit, orx_vma address, const char** file,
                                 function_record** function, unsigned* line,
                                 unsigned* discriminator);
bool comp_unit_find_symbol_line(comp_unit* unit, asymbol* symbol, orx_vma address,
                                const char** file, unsigned* line);

// Reports a DWARF problem and sets the bad-value error.
void dwarf_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dwarf_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A growable heap array of pool-free records; growth is geometric and never throws.
[[nodiscard]] bool grow_heap_array(void** block, uint64_t* room, uint64_t needed,
                                   std::size_t element);

// Supplied by the ELF reader: the ELF symbol chosen as the function enclosing `offset` of
// `section`, with the file symbol's name before it; null when there is none.
asymbol* _orx_elf_function_by_symbols(dwarf2_debug* cache, orx* abfd, asymbol** symbols,
                                      asection* section, orx_vma offset, const char** file,
                                      const char** function);

// Supplied by the ELF reader: applies the relocations of a debugging section of a relocatable
// object to its contents when all of them are plain words; false (contents untouched) when the
// general way must apply them.
[[nodiscard]] bool _orx_elf_relocate_plain_words(const dwarf2_debug* cache, orx* abfd,
                                                 asection* section, orx_byte* buffer, uint64_t size,
                                                 asymbol** symbols);

// dwarf-trie.cc: the trie's nodes and the address walk. Leaves and interior nodes share the
// header; interior nodes carry 256 children, leaves an entry array.
struct trie_leaf_entry {
  comp_unit* unit;
  orx_vma low;
  orx_vma high;
};
struct trie_node {
  bool leaf;
};
struct trie_leaf : trie_node {
  uint32_t count;
  uint32_t capacity;
  trie_leaf_entry* entries;
  bool split;  // replaced by an interior node: no longer part of the trie
};

struct trie_interior : trie_node {
  trie_node* children[256];
};

// Collects into the heap array `*units` (grown as needed; `*room` its capacity) every unit with a
// range in the address's leaf that contains it, each unit once, in the leaf's order; returns
// the count (0 also when growing the array failed).
uint64_t trie_units_at(trie_node* root, orx_vma address, comp_unit*** units, uint64_t* room,
                       trie_hint* hint);

// The unit's function lookup table (sorted by start, ends raised to the running maximum), built
// on first need; false when it could not be built.
bool build_function_lookup(comp_unit* unit);

// Calls fn(entry) for every lookup entry of the unit whose extent may contain the address.
template <typename F>
void for_functions_at(comp_unit* unit, orx_vma address, F&& fn) {
  if (!build_function_lookup(unit) || unit->lookup_count == 0) return;
  const function_lookup* t = unit->lookup;
  const uint64_t n = unit->lookup_count;
  if (address >= t[n - 1].high) return;
  // The first entry whose (running maximum) end lies above the address; entries from there on
  // may contain it while they start at or below it.
  uint64_t lo = 0, hi = n;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (t[mid].high <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (const function_lookup* it = t + lo; it != t + n && it->low <= address; ++it) fn(*it);
}
