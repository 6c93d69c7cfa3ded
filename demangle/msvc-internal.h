// Shared declarations of the Microsoft C++ demangler: the parse-tree node, its kinds, the per-call
// parser state with its node pool, and the parser and printer entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "demangle/demangle.h"

enum msvc_node_kind : uint8_t {
  // Name fragments.
  mk_identifier = 0,     // text
  mk_template_name = 1,  // a: the template's name fragment, b: argument list
  mk_structor = 2,       // constructor (flags 0) or destructor (flags 1): prints the class name
  mk_conversion = 3,     // "operator " and the return type in a
  mk_local_scope = 4,    // a: the enclosing function symbol, number: the scope number
  mk_special_name = 5,   // text is a fixed name; a: optional target (symbol or name) of a
                         // dynamic initializer or atexit destructor; num[]: RTTI numbers
  mk_qualified = 6,      // a: list of fragments, outermost first
  // Types.
  mk_primitive = 7,  // text
  mk_tagged = 8,     // text: "class", "struct", "union" or "enum"; a: qualified name
  mk_pointer = 9,    // sub: pointer kind; quals: the pointer's own; a: pointee; b: class or null
  mk_array = 10,     // a: element type, b: list of dimensions (number nodes)
  mk_function = 11,  // see msvc_function_flags; a: return type or null, b: parameter list
  mk_qualified_type = 12,  // quals applied to the type in a
  mk_placeholder = 13,     // a deduced type printed by its name (a: qualified name)
  // Template arguments and list cells.
  mk_number = 14,      // number (signed)
  mk_entity_ref = 15,  // a: symbol; flags 1 when printed with '&'
  mk_empty = 16,       // an empty pack: prints nothing
  mk_list = 17,        // a: item, b: next cell
  // Whole symbols.
  mk_function_symbol = 18,  // a: qualified name, b: function type, c: thunk data (special name)
  mk_variable_symbol = 19,  // a: qualified name, b: type
  mk_special_symbol = 20,   // a: qualified name or type, b: "{for ...}" list; sub: special kind
};
inline constexpr int msvc_node_kind_count = 21;
static_assert(mk_special_symbol + 1 == msvc_node_kind_count);

// Qualifiers, on pointers, functions ("this"), and qualified types.
enum : uint8_t {
  mq_const = 0x1,
  mq_volatile = 0x2,
  mq_ptr64 = 0x4,
  mq_restrict = 0x8,
  mq_unaligned = 0x10,
  mq_lvalue_ref = 0x20,
  mq_rvalue_ref = 0x40,
};

// Pointer kinds (mk_pointer's sub).
enum : uint8_t { mp_pointer = 0, mp_reference = 1, mp_rvalue_reference = 2 };

// Function flags (mk_function's flags).
enum : uint8_t {
  mf_void_params = 0x1,  // parameter list "void"
  mf_variadic = 0x2,
  mf_noexcept = 0x4,
};

// Symbol attributes: access (sub of function and variable symbols) and kind (flags).
enum : uint8_t { ma_none = 0, ma_private = 1, ma_protected = 2, ma_public = 3 };
enum : uint8_t {
  ms_static = 0x1,
  ms_virtual = 0x2,
  ms_thunk = 0x4,  // c holds the thunk's name suffix
};

// Special symbol kinds (mk_special_symbol's sub).
enum : uint8_t {
  mss_table = 0,            // vftable, vbtable, complete object locator: "const X::`vftable'"
  mss_type_descriptor = 1,  // a is a type: "class X `RTTI Type Descriptor'"
  mss_plain = 2,            // the name alone
  mss_string = 3,           // "`string'"
  mss_vcall = 4,            // "[thunk]: __thiscall X::`vcall'{N,{flat}}' }'"
};

struct msvc_node {
  msvc_node_kind kind;
  uint8_t sub;
  uint8_t quals;
  uint8_t flags;
  uint32_t length;   // of text
  const char* text;  // not NUL-terminated
  msvc_node* a;
  msvc_node* b;
  msvc_node* c;
  int64_t num[4];
};

struct msvc_node_block {
  msvc_node_block* next;
  msvc_node nodes[1];
};
inline constexpr std::size_t msvc_inline_nodes = 128;

// Back-reference tables: at most ten names and ten parameter types; a template's name and
// arguments have tables of their own.
struct msvc_backrefs {
  msvc_node* names[10];
  int name_count = 0;
  msvc_node* types[10];
  int type_count = 0;
};

struct msvc_parser {
  const char* str = nullptr;
  std::size_t length = 0;
  std::size_t pos = 0;

  // Node pool: at most node_capacity nodes in all, from the inline block and then from heap
  // blocks of doubling size. Nodes never move once handed out.
  std::size_t node_count = 0;
  std::size_t node_capacity = 0;
  msvc_node inline_nodes[msvc_inline_nodes];
  std::size_t block_used = 0;
  std::size_t block_size = msvc_inline_nodes;
  msvc_node* block = inline_nodes;
  msvc_node_block* heap_blocks = nullptr;  // newest first

  msvc_backrefs refs;

  unsigned depth = 0;
  unsigned depth_limit = 0;
  bool failed = false;

  msvc_parser() = default;
  msvc_parser(const msvc_parser&) = delete;
  msvc_parser& operator=(const msvc_parser&) = delete;
  ~msvc_parser();
};

// Parses the whole of `mangled` (which begins with '?') into a tree whose nodes live in `parser`;
// null when the name is not a well-formed Microsoft C++ name or a limit was reached.
msvc_node* msvc_parse(msvc_parser& parser, const char* mangled, int options);

// Prints the tree into a fresh malloc'd text; null on failure or past the output and work
// ceilings, which `input_length` scales.
char* msvc_print(const msvc_node* root, std::size_t input_length);
