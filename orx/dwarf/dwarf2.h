// The DWARF 2-5 reader's records and the entry points the object formats call for source lines:
// the per-descriptor cache, units, line tables, functions and variables.
#pragma once

#include <cstdint>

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

// A loaded section: heap bytes with one NUL after the last, so a text running to the end of
// the section is terminated.
struct dwarf_buffer {
  orx_byte* data = nullptr;
  uint64_t size = 0;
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
};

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
  function_record* same_name;  // the next record of this name in the name table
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
  variable_record* same_name;  // the next record of this name in the name table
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
  comp_unit* next;           // older units (the list is newest first)
  comp_unit* next_no_range;  // the list of units without ranges
  uint64_t start;            // unit header offset in the info buffer
  uint64_t first_child;      // offset of the entry after the root
  uint64_t end;              // one past the unit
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
  bool in_hash;
  bool mark;
};

// ---------------------------------------------------------------------------------------------
// The unit address trie.
struct trie_node;

// ---------------------------------------------------------------------------------------------
// The debugging file (the object itself or its separate debug file).
struct dwarf2_debug_file {
  orx* abfd;
  asymbol** symbols;
  dwarf2_debug* cache;
  dwarf_buffer sections[dwarf_section_count];  // info is the whole info buffer
  uint64_t info_read;                          // offset of the next unread unit
  bool info_done;
  comp_unit* units;                       // newest first
  comp_unit* no_ranges;                   // units without address ranges
  line_program_table* shared_line_table;  // the table of line offset 0
  hash_table* abbrevs;                    // abbrev_table* by offset
  trie_node* trie;
  // Unit byte ranges, ascending by start: the units read so far in file order.
  comp_unit** unit_index;
  uint64_t unit_index_count;
  uint64_t unit_index_room;
  uint64_t scanned_count;        // units scanned so far (successfully or not)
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
  // Name hash tables for symbol queries.
  hash_table* function_names;
  hash_table* variable_names;
  int hash_state;  // 0 off, 1 on, -1 disabled
  uint64_t symbol_queries;
  uint64_t hashed_scans;  // the file's scan count when the tables were last brought up to date
  // Variables with a static address of every scanned unit, by address, units newest first:
  // the order in which a walk over the units meets them.
  variable_record** variables_by_address;
  uint64_t variables_count;
  uint64_t variables_scans;  // the file's scan count when the index was built
  // The units of one trie leaf, copied out before they are tried.
  comp_unit** units_scratch;
  uint64_t units_scratch_room;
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
asection* find_debug_section(orx* abfd, dwarf_section_id id);
orx_vma dwarf_section_address(const dwarf2_debug* cache, const asection* section);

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
bool is_integer_form(const attribute_value& v);
bool is_string_form(const attribute_value& v);
bool is_block_form(uint32_t form);
// Looks up what a value of a string or index form stands for: the text of a string offset or
// index, the address of an address index (once the unit's bases are known). Values are read
// without it, so that entries nobody asks about cost no lookups.
void resolve_value(comp_unit* unit, attribute_value* v);
orx_vma read_address(comp_unit* unit, byte_cursor& c);
bool read_uleb(byte_cursor& c, uint64_t* out);
int64_t read_sleb(byte_cursor& c);
uint64_t read_uleb_or_zero(byte_cursor& c);

// dwarf-units.cc
comp_unit* stash_comp_unit(dwarf2_debug_file* file);
[[nodiscard]] bool scan_unit_for_symbols(comp_unit* unit);
[[nodiscard]] bool read_unit_ranges(comp_unit* unit, address_range* ranges, bool* has_ranges,
                                    bool into_trie, uint64_t offset);
abbrev_entry* lookup_abbrev(abbrev_table* table, uint64_t number);
// The .debug_ranges or .debug_rnglists offset a DW_AT_ranges value stands for: the value itself,
// or for a DW_FORM_rnglistx index the entry of the unit's offset table; `*ok` false when the
// index leads outside the section.
uint64_t range_list_offset(comp_unit* unit, const attribute_value& v, bool* ok);
void add_range(comp_unit* unit, address_range* list, bool* has_ranges, orx_vma low, orx_vma high,
               bool into_trie);
comp_unit* find_unit_containing(dwarf2_debug_file* file, uint64_t offset, bool read_more);
bool unit_ensure_lines(comp_unit* unit);
bool unit_ensure_scanned(comp_unit* unit);
// Whether a DW_AT_language value names a language whose names are not mangled.
bool language_is_unmangled(uint64_t language);

// dwarf-trie.cc
[[nodiscard]] bool trie_insert(orx* abfd, trie_node** root, comp_unit* unit, orx_vma low,
                               orx_vma high);

// dwarf-search.cc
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
};
struct trie_interior : trie_node {
  trie_node* children[256];
};

// Collects into the heap array `*units` (grown as needed; `*room` its capacity) every unit with a
// range in the address's leaf that contains it, each unit once, in the leaf's order; returns
// the count (0 also when growing the array failed).
uint64_t trie_units_at(trie_node* root, orx_vma address, comp_unit*** units, uint64_t* room);
