// Shared declarations of the Itanium C++ ABI demangler: the parse-tree node, its kinds, the
// constant tables, the per-call parser state, and the parser and printer entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "demangle/demangle.h"

// Node kinds. The numbering is fixed: the printer and the parser test several ranges
// (25-27, 28-33, 35-39, 79-83, 85-86, 90-93).
enum demangle_node_kind : int32_t {
  nk_name = 0,
  nk_qualified = 1,
  nk_local = 2,
  nk_typed = 3,
  nk_template = 4,
  nk_template_param = 5,
  nk_function_param = 6,
  nk_ctor = 7,
  nk_dtor = 8,
  nk_vtable = 9,
  nk_vtt = 10,
  nk_construction_vtable = 11,
  nk_typeinfo = 12,
  nk_typeinfo_name = 13,
  nk_typeinfo_fn = 14,
  nk_thunk = 15,
  nk_virtual_thunk = 16,
  nk_covariant_thunk = 17,
  nk_java_class = 18,
  nk_guard = 19,
  nk_tls_init = 20,
  nk_tls_wrapper = 21,
  nk_reference_temp = 22,
  nk_hidden_alias = 23,
  nk_std_abbrev = 24,
  nk_restrict = 25,
  nk_volatile = 26,
  nk_const = 27,
  nk_restrict_this = 28,
  nk_volatile_this = 29,
  nk_const_this = 30,
  nk_lvalue_this = 31,
  nk_rvalue_this = 32,
  nk_explicit_object = 33,
  nk_vendor_qualifier = 34,
  nk_pointer = 35,
  nk_lvalue_ref = 36,
  nk_rvalue_ref = 37,
  nk_complex = 38,
  nk_imaginary = 39,
  nk_builtin = 40,
  nk_vendor_type = 41,
  nk_function_type = 42,
  nk_array_type = 43,
  nk_member_pointer = 44,
  nk_fixed_point = 45,
  nk_vector_type = 46,
  nk_arg_list = 47,
  nk_template_arg_list = 48,
  nk_template_param_object = 49,
  nk_init_list = 50,
  nk_operator = 51,
  nk_vendor_operator = 52,
  nk_cast = 53,
  nk_conversion = 54,
  nk_nullary = 55,
  nk_unary = 56,
  nk_binary = 57,
  nk_binary_operands = 58,
  nk_ternary = 59,
  nk_ternary_first = 60,
  nk_ternary_rest = 61,
  nk_literal = 62,
  nk_negative_literal = 63,
  nk_vendor_expr = 64,
  nk_java_resource = 65,
  nk_compound_name = 66,
  nk_character = 67,
  nk_number = 68,
  nk_decltype = 69,
  nk_global_ctors = 70,
  nk_global_dtors = 71,
  nk_lambda = 72,
  nk_default_arg = 73,
  nk_unnamed_type = 74,
  nk_transaction_clone = 75,
  nk_nontransaction_clone = 76,
  nk_pack_expansion = 77,
  nk_abi_tagged = 78,
  nk_transaction_safe = 79,
  nk_clone = 80,
  nk_friend = 81,
  nk_noexcept = 82,
  nk_throw_spec = 83,
  nk_structured_binding = 84,
  nk_module_name = 85,
  nk_module_partition = 86,
  nk_module_entity = 87,
  nk_module_init = 88,
  nk_template_head = 89,
  nk_template_type_parm = 90,
  nk_template_nontype_parm = 91,
  nk_template_template_parm = 92,
  nk_template_pack_parm = 93,
  nk_constraints = 94,
  nk_extended_builtin = 95,
};
inline constexpr int demangle_node_kind_count = 96;
static_assert(nk_extended_builtin + 1 == demangle_node_kind_count);

enum builtin_print_kind : int {
  bpk_default = 0,
  bpk_int = 1,
  bpk_unsigned = 2,
  bpk_long = 3,
  bpk_unsigned_long = 4,
  bpk_long_long = 5,
  bpk_unsigned_long_long = 6,
  bpk_bool = 7,
  bpk_float = 8,
  bpk_void = 9,
};

struct operator_row {
  const char* code;  // two characters
  const char* name;  // printed text, trailing blank included
  int name_length;
  int arity;
};
inline constexpr std::size_t operator_table_size = 73;
extern const operator_row operator_table[operator_table_size];

struct builtin_row {
  const char* name;
  int name_length;
  const char* java_name;
  int java_name_length;
  builtin_print_kind print;
};
inline constexpr std::size_t builtin_type_table_size = 36;
extern const builtin_row builtin_type_table[builtin_type_table_size];

struct std_abbreviation_row {
  char code;
  const char* short_text;
  const char* full_text;
  const char* last_name;  // null when the row names no class
};
inline constexpr std::size_t std_abbreviation_table_size = 7;
extern const std_abbreviation_row std_abbreviation_table[std_abbreviation_table_size];

struct demangle_node {
  demangle_node_kind kind;
  int32_t printing;     // printer activations currently inside this node
  int32_t saved_scope;  // printer: 1 + index of the template stack saved for this parameter
  int32_t reserved;
  union {
    struct {
      const char* text;
      int32_t length;
    } name;
    struct {
      demangle_node* left;
      demangle_node* right;
    } pair;
    struct {
      demangle_node* node;
      int32_t number;
    } node_number;  // ctor/dtor (number = kind), vendor operator (number = arity), lambda, default
                    // arg
    const operator_row* oper;
    const builtin_row* builtin;
    struct {
      const builtin_row* type;
      int32_t bits;
      char suffix;
    } extended;
    int64_t number;  // template and function parameter indices, unnamed types, number nodes
    char character;
  } u;
};
static_assert(sizeof(demangle_node) == 32);

inline demangle_node* left_of(const demangle_node* n) { return n->u.pair.left; }
inline demangle_node* right_of(const demangle_node* n) { return n->u.pair.right; }

// Function qualifiers: the _this kinds, explicit object, transaction_safe, noexcept, throw().
inline bool is_function_qualifier(int kind) {
  return (kind >= nk_restrict_this && kind <= nk_explicit_object) || kind == nk_transaction_safe ||
         kind == nk_noexcept || kind == nk_throw_spec;
}

// True for kinds whose payload is a left/right pair of nodes.
bool node_has_pair(int kind);

// A block of nodes; the first block lives inside the parser, later ones on the heap. Nodes never
// move once handed out, so a block list grows without invalidating pointers.
struct node_block {
  node_block* next;
  int capacity;
  int used;
  demangle_node nodes[1];
};

inline constexpr int parser_inline_nodes = 256;
inline constexpr int parser_inline_subs = 128;

struct itanium_parser {
  const char* start = nullptr;
  const char* end = nullptr;
  const char* pos = nullptr;
  int options = 0;

  // Node pool: at most node_capacity nodes in all (2 x input length).
  long node_count = 0;
  long node_capacity = 0;
  demangle_node inline_nodes[parser_inline_nodes];
  int inline_used = 0;
  node_block* heap_blocks = nullptr;  // newest first
  long heap_block_size = 0;

  // Substitution table: at most sub_capacity entries (input length).
  demangle_node** subs = nullptr;
  long sub_count = 0;
  long sub_capacity = 0;
  long sub_allocated = 0;
  demangle_node* inline_subs[parser_inline_subs];

  demangle_node* last_name = nullptr;
  bool is_expression = false;
  bool is_conversion = false;
  int unresolved_state = 1;
  int function_nesting = 0;

  // Guards that hold whatever the options: productions entered and their nesting.
  long work = 0;
  long work_limit = 0;
  int depth = 0;
  bool exhausted = false;  // a resource ran out (memory, work, depth)

  itanium_parser() = default;
  itanium_parser(const itanium_parser&) = delete;
  itanium_parser& operator=(const itanium_parser&) = delete;
  ~itanium_parser();
};

// Parses `mangled` into a tree whose nodes live in `parser`; null when the name is not
// demangleable under `options`.
demangle_node* itanium_parse(itanium_parser& parser, const char* mangled, int options);

// Makers for callers that build nodes of their own; 0 (node untouched) on an invalid argument.
int itanium_fill_name(demangle_node* node, const char* text, int length);
int itanium_fill_vendor_operator(demangle_node* node, int arity, demangle_node* name);
int itanium_fill_ctor(demangle_node* node, int kind, demangle_node* name);
int itanium_fill_dtor(demangle_node* node, int kind, demangle_node* name);

// Prints the tree through `sink`; nonzero when no failure occurred. `input_length` scales the
// output and work ceilings.
int itanium_print_to_sink(int options, demangle_node* root, std::size_t input_length,
                          demangle_sink sink, void* opaque);

// Prints into a fresh text whose first capacity is the smallest power of two not below
// `estimate`; null (capacity 0) on failure.
char* itanium_print_to_string(int options, demangle_node* root, std::size_t estimate,
                              std::size_t* capacity);

// Ceilings on one call, in output bytes and in work (parser productions entered plus printer
// nodes visited). Real names stay far below them: over the system C++ library and compiler
// output the longest result is 645 bytes, results are at most 10 bytes per input byte and
// parsing takes at most 1.4 productions per input byte. A name whose shared sub-trees would
// print exponentially much text stops here and yields no result.
inline constexpr long itanium_output_ceiling_base = 1L << 20;
inline constexpr long itanium_output_ceiling_per_byte = 256;
inline constexpr long itanium_work_ceiling_base = 1L << 20;
inline constexpr long itanium_work_ceiling_per_byte = 256;
// Nesting of parser productions; holds even with DEM_NO_RECURSE_LIMIT so the stack cannot
// overflow.
inline constexpr int itanium_parse_depth_limit = 6000;

inline long itanium_ceiling(long base, long per_byte, std::size_t input_length) {
  const long cap = 1L << 40;
  if (input_length >= static_cast<std::size_t>(cap / per_byte)) return cap;
  return base + per_byte * static_cast<long>(input_length);
}
