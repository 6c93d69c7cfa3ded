// Recursive-descent parser of Itanium C++ ABI mangled names: one function per production,
// building a tree of demangle_node records from a per-call pool. This file holds the node pool,
// the substitution table, numbers, encodings and the entry point; the productions of names,
// types, template arguments and expressions, and compiler-generated entities have files of
// their own.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "demangle/itanium-parse-internal.h"

namespace itanium_detail {

// ---------------------------------------------------------------------------------------------
// The node pool and the substitution table.

node* take_node(parser& p, demangle_node_kind kind) {
  // Nodes come first from the parser's inline array, then from heap blocks; node_capacity caps
  // both together, and reaching it returns null without setting exhausted.
  if (p.node_count >= p.node_capacity) return nullptr;
  node* n;
  if (p.inline_used < parser_inline_nodes) {
    n = &p.inline_nodes[p.inline_used++];
  } else {
    node_block* b = p.heap_blocks;
    if (!b || b->used >= b->capacity) {
      long remaining = p.node_capacity - p.node_count;
      // Each new block doubles the previous block size, starting at 512, and is clipped to the
      // nodes still allowed and to 1<<24. For example, with a last size of 512 and 600 nodes left,
      // the next block holds 600.
      long size = p.heap_block_size ? p.heap_block_size * 2 : 512;
      if (size > remaining) size = remaining;
      if (size > (1L << 24)) size = 1L << 24;
      // The byte count treats the block header as already holding one node and adds size - 1 more.
      std::size_t bytes = sizeof(node_block) + static_cast<std::size_t>(size - 1) * sizeof(node);
      auto* fresh = static_cast<node_block*>(std::malloc(bytes));
      // A failed allocation sets exhausted, which also stops itanium_parse from making another
      // pass.
      if (!fresh) {
        p.exhausted = true;
        return nullptr;
      }
      fresh->capacity = static_cast<int>(size);
      fresh->used = 0;
      // New blocks go at the head of the chain, and only the head is filled. mark and backtrack
      // rely on this order.
      fresh->next = p.heap_blocks;
      p.heap_blocks = fresh;
      p.heap_block_size = size;
      b = fresh;
    }
    n = &b->nodes[b->used++];
  }
  ++p.node_count;
  // The kind and the bookkeeping fields are reset, and both pair sides are nulled, so a fresh pair
  // node starts with no sides.
  n->kind = kind;
  n->printing = 0;
  n->saved_scope = 0;
  n->reserved = 0;
  n->u.pair.left = nullptr;
  n->u.pair.right = nullptr;
  return n;
}

// Records the head block and how full it is. Any block added later sits before it in the chain.
checkpoint mark(const parser& p) {
  return {p.pos,
          p.node_count,
          p.inline_used,
          p.heap_blocks,
          p.heap_blocks ? p.heap_blocks->used : 0,
          p.sub_count,
          p.last_name};
}

void backtrack(parser& p, const checkpoint& c) {
  p.pos = c.pos;
  p.node_count = c.node_count;
  p.inline_used = c.inline_used;
  // Blocks pushed after the mark come before c.head in the chain, so their use drops to zero; they
  // stay allocated. When the mark had no block at all, every block is emptied.
  for (node_block* b = p.heap_blocks; b && b != c.head; b = b->next) b->used = 0;
  if (c.head) c.head->used = c.head_used;
  // Substitutions added since the mark are dropped by lowering the count; the table keeps its
  // allocation.
  p.sub_count = c.sub_count;
  p.last_name = c.last_name;
}

bool add_sub(parser& p, node* n) {
  // sub_capacity is the input length. A null node is rejected, so a failed sub-parse can be passed
  // straight in.
  if (!n || p.sub_count >= p.sub_capacity) return false;
  if (p.sub_count >= p.sub_allocated) {
    // The table doubles (for example, 16 entries become 32) unless sub_capacity is smaller. The
    // old entries are copied, and the inline array is never freed.
    long grown = p.sub_allocated * 2;
    if (grown > p.sub_capacity) grown = p.sub_capacity;
    auto* table = static_cast<node**>(std::malloc(static_cast<std::size_t>(grown) * sizeof(node*)));
    if (!table) {
      p.exhausted = true;
      return false;
    }
    std::memcpy(table, p.subs, static_cast<std::size_t>(p.sub_count) * sizeof(node*));
    if (p.subs != p.inline_subs) std::free(p.subs);
    p.subs = table;
    p.sub_allocated = grown;
  }
  p.subs[p.sub_count++] = n;
  return true;
}

namespace {

// Whether a pair kind has the sides it requires; a function qualifier stands with or without
// its operand.
bool has_required_sides(demangle_node_kind kind, const node* left, const node* right) {
  // Function qualifiers accept any sides. The long list needs both sides, the next group needs
  // only the right, cv and list kinds need neither, and every other pair kind needs its left.
  if (is_function_qualifier(kind)) return true;
  switch (kind) {
    case nk_qualified:
    case nk_local:
    case nk_typed:
    case nk_template:
    case nk_construction_vtable:
    case nk_vendor_qualifier:
    case nk_member_pointer:
    case nk_vector_type:
    case nk_unary:
    case nk_binary:
    case nk_binary_operands:
    case nk_ternary:
    case nk_ternary_first:
    case nk_literal:
    case nk_negative_literal:
    case nk_vendor_expr:
    case nk_compound_name:
    case nk_abi_tagged:
    case nk_clone:
    case nk_module_entity:
    case nk_constraints: return left && right;
    case nk_array_type:
    case nk_init_list:
    case nk_module_name:
    case nk_module_partition: return right != nullptr;
    case nk_restrict:
    case nk_volatile:
    case nk_const:
    case nk_function_type:
    case nk_arg_list:
    case nk_template_arg_list:
    case nk_template_type_parm: return true;
    default: return left != nullptr;
  }
}

}  // namespace

// The general maker: builds kinds whose payload is a pair, enforcing the sides each requires.
node* make(parser& p, demangle_node_kind kind, node* left, node* right) {
  // Because missing sides yield null, callers can pass another production's result directly, as
  // parse_encoding and parse_clone_suffix do, and a failure propagates.
  if (!node_has_pair(kind) || !has_required_sides(kind, left, right)) return nullptr;
  node* n = take_node(p, kind);
  if (!n) return nullptr;
  n->u.pair.left = left;
  n->u.pair.right = right;
  return n;
}

bool append_to_list(parser& p, demangle_node_kind kind, node* item, node*** slot) {
  if (!item) return false;
  node* cell = make(p, kind, item, nullptr);
  if (!cell) return false;
  **slot = cell;
  *slot = &cell->u.pair.right;
  return true;
}

node* make_text(parser& p, demangle_node_kind kind, const char* text, long length) {
  // The length must fit the int32_t field, and empty text yields null rather than a node.
  if (!text || length <= 0 || length > INT_MAX) return nullptr;
  node* n = take_node(p, kind);
  if (!n) return nullptr;
  n->u.name.text = text;
  n->u.name.length = static_cast<int32_t>(length);
  return n;
}

node* make_name(parser& p, const char* text, long length) {
  return make_text(p, nk_name, text, length);
}

node* make_number_kind(parser& p, demangle_node_kind kind, int64_t number) {
  node* n = take_node(p, kind);
  if (!n) return nullptr;
  n->u.number = number;
  return n;
}

node* make_node_number(parser& p, demangle_node_kind kind, node* sub, int number) {
  node* n = take_node(p, kind);
  if (!n) return nullptr;
  n->u.node_number.node = sub;
  n->u.node_number.number = number;
  return n;
}

// row indexes builtin_type_table without a check, so callers must pass a row inside the table.
node* make_builtin(parser& p, int row) {
  node* n = take_node(p, nk_builtin);
  if (!n) return nullptr;
  n->u.builtin = &builtin_type_table[row];
  return n;
}

// ---------------------------------------------------------------------------------------------
// Numbers.

// An optional 'n' and decimal digits; -1 on overflow (the position stays at the digit).
int parse_number(parser& p) {
  bool negative = false;
  if (peek(p) == 'n') {
    negative = true;
    advance(p, 1);
  }
  int value = 0;
  for (;;) {
    char c = peek(p);
    if (!is_digit(c)) return negative ? -value : value;
    int digit = c - '0';
    // value * 10 + digit stays within INT_MAX exactly when value <= (INT_MAX - digit) / 10. For
    // example, value 214748364 with digit 8 gives a bound of 214748363, so the function returns
    // -1.
    if (value > (INT_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
    advance(p, 1);
  }
}

// "_" for 0, or digits and '_' for the value plus 1; -1 on any error.
int parse_compact_number(parser& p) {
  int num;
  // Worked values: "_" gives 0, "0_" gives 1, and "5_" gives 6. A leading 'n' is refused, and
  // INT_MAX is refused so that adding 1 cannot overflow.
  if (peek(p) == '_') {
    num = 0;
  } else if (peek(p) == 'n') {
    return -1;
  } else {
    int value = parse_number(p);
    if (value < 0 || value == INT_MAX) return -1;
    num = value + 1;
  }
  // The trailing '_' is required in every case.
  if (!check(p, '_')) return -1;
  return num;
}

// Looks through local names (to their entity) and function qualifiers (to their operand) down to a
// template. Only a template whose last name component is not a constructor, destructor or
// conversion carries a return type, so "f<int>" does and a templated constructor does not.
bool has_return_type(const node* n) {
  while (n) {
    if (n->kind == nk_local) {
      n = right_of(n);
    } else if (is_function_qualifier(n->kind)) {
      n = left_of(n);
    } else if (n->kind == nk_template) {
      const node* name = left_of(n);
      while (name && (name->kind == nk_qualified || name->kind == nk_local)) name = right_of(name);
      return !(name &&
               (name->kind == nk_ctor || name->kind == nk_dtor || name->kind == nk_conversion));
    } else {
      return false;
    }
  }
  return false;
}

node* parse_encoding(parser& p, bool top_level) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  char c = peek(p);
  // 'G' and 'T' start the names of compiler-generated entities, which have their own grammar.
  if (c == 'G' || c == 'T') return parse_special_name(p);
  node* name = parse_name(p, false);
  if (!name) return nullptr;
  // At top level without DEM_PARAMS only the name is kept. Function qualifiers are stripped from
  // it, and from a local name's entity, and the rest of the input is left unread.
  if (top_level && (p.options & DEM_PARAMS) == 0) {
    while (is_function_qualifier(name->kind)) {
      name = left_of(name);
      if (!name) return nullptr;
    }
    if (name->kind == nk_local) {
      // The local name's right side is rewritten in place, once per qualifier layer.
      while (right_of(name) && is_function_qualifier(right_of(name)->kind))
        name->u.pair.right = left_of(right_of(name));
      if (!right_of(name)) return nullptr;
    }
    return name;
  }
  c = peek(p);
  // At the end of input, or at the 'E' closing an enclosing local name, the name is data with no
  // function type.
  if (c == '\0' || c == 'E') return name;
  node* type = parse_bare_function_type(p, has_return_type(name));
  if (!type) return nullptr;
  if (!top_level && name->kind == nk_local) type->u.pair.left = nullptr;
  // 'Q' adds a constraint expression after the function type; make returns null if that expression
  // fails.
  if (check(p, 'Q')) {
    type = make(p, nk_constraints, type, parse_expression(p));
    if (!type) return nullptr;
  }
  return make(p, nk_typed, name, type);
}

node* parse_clone_suffix(parser& p, node* encoding) {
  const char* s = p.pos;
  const char* q = s;
  auto at = [&](const char* x) { return x < p.end ? *x : '\0'; };
  // One optional '.' plus a run of lowercase letters, digits or '_', then any number of ".digits"
  // groups. For example, ".constprop.0.1" is taken whole as one name. at() reads '\0' past the
  // end.
  if (at(q) == '.' && (is_lower(at(q + 1)) || is_digit(at(q + 1)) || at(q + 1) == '_')) {
    q += 2;
    while (is_lower(at(q)) || is_digit(at(q)) || at(q) == '_') ++q;
  }
  while (at(q) == '.' && is_digit(at(q + 1))) {
    q += 2;
    while (is_digit(at(q))) ++q;
  }
  advance(p, q - s);
  return make(p, nk_clone, encoding, make_name(p, s, q - s));
}

node* parse_mangled_name(parser& p, bool top_level) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  // At top level the leading '_' is required. Below it, an '_' is consumed if present and only 'Z'
  // is required.
  if (!check(p, '_') && top_level) return nullptr;
  if (!check(p, 'Z')) return nullptr;
  node* n = parse_encoding(p, top_level);
  // Clone suffixes are read only with DEM_PARAMS; otherwise they stay in the input, and trailing
  // text is then tolerated.
  if (top_level && (p.options & DEM_PARAMS)) {
    while (n && peek(p) == '.' &&
           (is_lower(peek_next(p)) || peek_next(p) == '_' || is_digit(peek_next(p))))
      n = parse_clone_suffix(p, n);
  }
  return n;
}

void release_blocks(parser& p) {
  while (p.heap_blocks) {
    node_block* next = p.heap_blocks->next;
    std::free(p.heap_blocks);
    p.heap_blocks = next;
  }
  p.heap_block_size = 0;
}

// Prepares a fresh pass while keeping heap blocks allocated at zero use. work and exhausted are
// not reset, so every pass shares one work limit.
void reset(parser& p) {
  p.pos = p.start;
  p.node_count = 0;
  p.inline_used = 0;
  for (node_block* b = p.heap_blocks; b; b = b->next) b->used = 0;
  p.sub_count = 0;
  p.last_name = nullptr;
  p.is_expression = false;
  p.is_conversion = false;
  p.function_nesting = 0;
  p.depth = 0;
}

enum class input_class { mangled, global_ctors, global_dtors, type, none };

// "_Z..." is a mangled name. "_GLOBAL_" followed by '.', '_' or '$', then 'I' or 'D', then '_' is
// a global constructor or destructor list; for example, "_GLOBAL__I_foo" gives global_ctors.
// Anything else is read as a type only under DEM_TYPES.
input_class classify(const char* s, std::size_t length, int options) {
  if (length >= 2 && s[0] == '_' && s[1] == 'Z') return input_class::mangled;
  if (length >= 11 && std::memcmp(s, "_GLOBAL_", 8) == 0 &&
      (s[8] == '.' || s[8] == '_' || s[8] == '$') && (s[9] == 'I' || s[9] == 'D') && s[10] == '_')
    return s[9] == 'I' ? input_class::global_ctors : input_class::global_dtors;
  if (options & DEM_TYPES) return input_class::type;
  return input_class::none;
}

}  // namespace itanium_detail

using namespace itanium_detail;

itanium_parser::~itanium_parser() {
  release_blocks(*this);
  // Only a heap-grown substitution table is freed; the inline one belongs to the parser.
  if (subs && subs != inline_subs) std::free(subs);
}

demangle_node* itanium_parse(itanium_parser& p, const char* mangled, int options) {
  if (!mangled) return nullptr;
  std::size_t length = std::strlen(mangled);
  input_class kind = classify(mangled, length, options);
  if (kind == input_class::none) return nullptr;
  // Input longer than half the recursion limit is refused unless DEM_NO_RECURSE_LIMIT is set.
  if ((options & DEM_NO_RECURSE_LIMIT) == 0 && length > DEM_RECURSION_LIMIT / 2) return nullptr;
  // This bound keeps 2 * length, the node capacity, well inside long.
  if (length > static_cast<std::size_t>(LONG_MAX / 4)) return nullptr;

  p.start = mangled;
  p.end = mangled + length;
  p.options = options;
  p.node_capacity = 2 * static_cast<long>(length);
  p.sub_capacity = static_cast<long>(length);
  // Only the first call points subs at the inline table; later calls reuse whatever table has
  // grown.
  if (!p.subs) {
    p.subs = p.inline_subs;
    p.sub_allocated = parser_inline_subs;
  }
  p.work = 0;
  p.work_limit = itanium_ceiling(itanium_work_ceiling_base, itanium_work_ceiling_per_byte, length);
  p.exhausted = false;
  p.unresolved_state = 1;

  // Each pass starts from reset. A failed pass runs again with unresolved_state 0 only when a
  // production left it at -1 and no limit was hit.
  for (;;) {
    reset(p);
    node* root = nullptr;
    switch (kind) {
      case input_class::mangled: root = parse_mangled_name(p, true); break;
      case input_class::global_ctors:
      case input_class::global_dtors: {
        // Skips the 11-byte "_GLOBAL_?I_" or "_GLOBAL_?D_" prefix. What follows is either an
        // encoding after "_Z" or kept whole as raw text.
        advance(p, 11);
        node* inner;
        if (peek(p) == '_' && peek_next(p) == 'Z') {
          advance(p, 2);
          inner = parse_encoding(p, false);
        } else {
          inner = make_name(p, p.pos, p.end - p.pos);
        }
        root = make(p, kind == input_class::global_ctors ? nk_global_ctors : nk_global_dtors, inner,
                    nullptr);
        // The whole input counts as consumed, so the trailing-input check below cannot reject it.
        p.pos = p.end;
        break;
      }
      case input_class::type: root = parse_type(p); break;
      case input_class::none: break;
    }
    // Under DEM_PARAMS any unread input makes the parse fail.
    if (root && (options & DEM_PARAMS) && p.pos != p.end) root = nullptr;
    if (root) return root;
    if (p.unresolved_state != -1 || p.exhausted) return nullptr;
    p.unresolved_state = 0;
  }
}

namespace {

// Starts a node of `kind`: not being printed, no saved scope.
void start_node(demangle_node* n, demangle_node_kind kind) {
  n->kind = kind;
  n->printing = 0;
  n->saved_scope = 0;
}

// A node of `kind` that pairs `name` with a number.
int fill_numbered(demangle_node* n, demangle_node_kind kind, demangle_node* name, int number) {
  start_node(n, kind);
  n->u.node_number.node = name;
  n->u.node_number.number = number;
  return 1;
}

}  // namespace

// Fills a node the caller supplies, outside the pool, and returns 1 on success and 0 on a null
// node, null text or a non-positive length.
int itanium_fill_name(demangle_node* n, const char* text, int length) {
  if (!n || !text || length <= 0) return 0;
  start_node(n, nk_name);
  n->u.name.text = text;
  n->u.name.length = length;
  return 1;
}

int itanium_fill_vendor_operator(demangle_node* n, int arity, demangle_node* name) {
  if (!n || arity < 0 || !name) return 0;
  return fill_numbered(n, nk_vendor_operator, name, arity);
}

int itanium_fill_ctor(demangle_node* n, int kind, demangle_node* name) {
  // Only constructor and destructor kinds 1 to 5 are accepted.
  if (!n || !name || kind < 1 || kind > 5) return 0;
  return fill_numbered(n, nk_ctor, name, kind);
}

int itanium_fill_dtor(demangle_node* n, int kind, demangle_node* name) {
  if (!n || !name || kind < 1 || kind > 5) return 0;
  return fill_numbered(n, nk_dtor, name, kind);
}
