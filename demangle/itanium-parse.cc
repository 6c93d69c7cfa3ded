// Recursive-descent parser of Itanium C++ ABI mangled names: one function per production,
// building a tree of demangle_node records from a per-call pool.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "demangle/itanium-internal.h"
#include "support/chartab.h"

namespace {

using node = demangle_node;
using parser = itanium_parser;

bool is_digit(char c) { return char_has(static_cast<unsigned char>(c), CHAR_DIGIT); }
bool is_lower(char c) { return char_has(static_cast<unsigned char>(c), CHAR_LOWER); }
bool is_upper(char c) { return char_has(static_cast<unsigned char>(c), CHAR_UPPER); }

char peek(const parser& p) { return p.pos < p.end ? *p.pos : '\0'; }
char peek_next(const parser& p) { return p.end - p.pos > 1 ? p.pos[1] : '\0'; }
void advance(parser& p, long n) { p.pos += (p.end - p.pos < n) ? (p.end - p.pos) : n; }
bool check(parser& p, char c) {
  if (p.pos < p.end && *p.pos == c) {
    ++p.pos;
    return true;
  }
  return false;
}
// The next character, consumed unless it is the end.
char next_char(parser& p) { return p.pos < p.end ? *p.pos++ : '\0'; }

// Counts a production and its nesting; refuses when either guard is exceeded.
class production {
 public:
  explicit production(parser& p) : p_(p) {
    ++p_.depth;
    ++p_.work;
    if (p_.depth > itanium_parse_depth_limit || p_.work > p_.work_limit) {
      p_.exhausted = true;
      ok_ = false;
    }
  }
  ~production() { --p_.depth; }
  production(const production&) = delete;
  production& operator=(const production&) = delete;
  bool ok() const { return ok_; }

 private:
  parser& p_;
  bool ok_ = true;
};

// ---------------------------------------------------------------------------------------------
// The node pool and the substitution table.

node* take_node(parser& p, demangle_node_kind kind) {
  if (p.node_count >= p.node_capacity) return nullptr;
  node* n;
  if (p.inline_used < parser_inline_nodes) {
    n = &p.inline_nodes[p.inline_used++];
  } else {
    node_block* b = p.heap_blocks;
    if (!b || b->used >= b->capacity) {
      long remaining = p.node_capacity - p.node_count;
      long size = p.heap_block_size ? p.heap_block_size * 2 : 512;
      if (size > remaining) size = remaining;
      if (size > (1L << 24)) size = 1L << 24;
      std::size_t bytes = sizeof(node_block) + static_cast<std::size_t>(size - 1) * sizeof(node);
      auto* fresh = static_cast<node_block*>(std::malloc(bytes));
      if (!fresh) {
        p.exhausted = true;
        return nullptr;
      }
      fresh->capacity = static_cast<int>(size);
      fresh->used = 0;
      fresh->next = p.heap_blocks;
      p.heap_blocks = fresh;
      p.heap_block_size = size;
      b = fresh;
    }
    n = &b->nodes[b->used++];
  }
  ++p.node_count;
  n->kind = kind;
  n->printing = 0;
  n->saved_scope = 0;
  n->reserved = 0;
  n->u.pair.left = nullptr;
  n->u.pair.right = nullptr;
  return n;
}

struct checkpoint {
  const char* pos;
  long node_count;
  int inline_used;
  node_block* head;
  int head_used;
  long sub_count;
  demangle_node* last_name;
};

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
  for (node_block* b = p.heap_blocks; b && b != c.head; b = b->next) b->used = 0;
  if (c.head) c.head->used = c.head_used;
  p.sub_count = c.sub_count;
  p.last_name = c.last_name;
}

bool add_sub(parser& p, node* n) {
  if (!n || p.sub_count >= p.sub_capacity) return false;
  if (p.sub_count >= p.sub_allocated) {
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

// The general maker: builds kinds whose payload is a pair, enforcing the sides each requires.
node* make(parser& p, demangle_node_kind kind, node* left, node* right) {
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
    case nk_constraints:
      if (!left || !right) return nullptr;
      break;
    case nk_array_type:
    case nk_init_list:
    case nk_module_name:
    case nk_module_partition:
      if (!right) return nullptr;
      break;
    case nk_restrict:
    case nk_volatile:
    case nk_const:
    case nk_restrict_this:
    case nk_volatile_this:
    case nk_const_this:
    case nk_lvalue_this:
    case nk_rvalue_this:
    case nk_explicit_object:
    case nk_function_type:
    case nk_arg_list:
    case nk_template_arg_list:
    case nk_transaction_safe:
    case nk_noexcept:
    case nk_throw_spec:
    case nk_template_type_parm:
      break;
    case nk_name:
    case nk_template_param:
    case nk_function_param:
    case nk_ctor:
    case nk_dtor:
    case nk_std_abbrev:
    case nk_builtin:
    case nk_fixed_point:
    case nk_operator:
    case nk_vendor_operator:
    case nk_character:
    case nk_number:
    case nk_lambda:
    case nk_default_arg:
    case nk_unnamed_type:
    case nk_extended_builtin:
      return nullptr;
    default:
      if (kind < 0 || kind > nk_constraints) return nullptr;
      if (!left) return nullptr;
      break;
  }
  node* n = take_node(p, kind);
  if (!n) return nullptr;
  n->u.pair.left = left;
  n->u.pair.right = right;
  return n;
}

node* make_text(parser& p, demangle_node_kind kind, const char* text, long length) {
  if (!text || length <= 0 || length > INT_MAX) return nullptr;
  node* n = take_node(p, kind);
  if (!n) return nullptr;
  n->u.name.text = text;
  n->u.name.length = static_cast<int32_t>(length);
  return n;
}

node* make_name(parser& p, const char* text, long length) { return make_text(p, nk_name, text, length); }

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
    if (value > (INT_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
    advance(p, 1);
  }
}

// "_" for 0, or digits and '_' for the value plus 1; -1 on any error.
int parse_compact_number(parser& p) {
  int num;
  if (peek(p) == '_') {
    num = 0;
  } else if (peek(p) == 'n') {
    return -1;
  } else {
    int value = parse_number(p);
    if (value < 0 || value == INT_MAX) return -1;
    num = value + 1;
  }
  if (!check(p, '_')) return -1;
  return num;
}

node* parse_type(parser& p);
node* parse_encoding(parser& p, bool top_level);
node* parse_name(parser& p, bool add);
node* parse_expression(parser& p);
node* parse_expression_body(parser& p);
node* parse_template_args(parser& p);
node* parse_template_args_body(parser& p);
node* parse_template_arg(parser& p);
node* parse_unqualified_name(parser& p, node* scope, node* module);
node* parse_prefix(parser& p, bool substitutions);
node* parse_param_list(parser& p);
node* parse_function_type(parser& p);
node* parse_operator_name(parser& p);
node* parse_mangled_name(parser& p, bool top_level);

// ---------------------------------------------------------------------------------------------
// Names.

node* parse_source_name(parser& p) {
  int length = parse_number(p);
  if (length <= 0) return nullptr;
  if (p.end - p.pos < length) return nullptr;
  const char* text = p.pos;
  advance(p, length);
  if ((p.options & DEM_JAVA) && peek(p) == '$') advance(p, 1);
  node* n;
  if (length >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 &&
      (text[8] == '.' || text[8] == '_' || text[8] == '$') && text[9] == 'N') {
    static const char anonymous[] = "(anonymous namespace)";
    n = make_name(p, anonymous, sizeof anonymous - 1);
  } else {
    n = make_name(p, text, length);
  }
  p.last_name = n;
  return n;
}

// W [P] source-name, repeated; each module is a substitution candidate.
bool parse_module_names(parser& p, node** module) {
  while (peek(p) == 'W') {
    advance(p, 1);
    demangle_node_kind kind = nk_module_name;
    if (peek(p) == 'P') {
      kind = nk_module_partition;
      advance(p, 1);
    }
    *module = make(p, kind, *module, parse_source_name(p));
    if (!*module || !add_sub(p, *module)) return false;
  }
  return true;
}

node* parse_abi_tags(parser& p, node* n) {
  node* held = p.last_name;
  while (n && peek(p) == 'B') {
    advance(p, 1);
    n = make(p, nk_abi_tagged, n, parse_source_name(p));
  }
  p.last_name = held;
  return n;
}

// Discriminator: nothing, "_" and one digit, or "__" and a number ending in '_' when >= 10.
bool parse_discriminator(parser& p) {
  if (peek(p) != '_') return true;
  advance(p, 1);
  if (peek(p) == '_') {
    advance(p, 1);
    int value = parse_number(p);
    if (value < 0) return false;
    if (value >= 10 && !check(p, '_')) return false;
    return true;
  }
  if (!is_digit(peek(p))) return false;
  advance(p, 1);
  return true;
}

node* parse_ctor_dtor(parser& p) {
  if (peek(p) == 'C') {
    bool inheriting = false;
    if (peek_next(p) == 'I') {
      inheriting = true;
      advance(p, 1);
    }
    char digit = peek_next(p);
    if (digit < '1' || digit > '5') return nullptr;
    advance(p, 2);
    if (inheriting && !parse_type(p)) return nullptr;
    if (!p.last_name) return nullptr;
    return make_node_number(p, nk_ctor, p.last_name, digit - '0');
  }
  if (peek(p) == 'D') {
    int kind;
    switch (peek_next(p)) {
      case '0': kind = 1; break;
      case '1': kind = 2; break;
      case '2': kind = 3; break;
      case '4': kind = 4; break;
      case '5': kind = 5; break;
      default: return nullptr;
    }
    advance(p, 2);
    if (!p.last_name) return nullptr;
    return make_node_number(p, nk_dtor, p.last_name, kind);
  }
  return nullptr;
}

// Template parameter declarations of a lambda's template head, chained through their right
// sides; `bad` is set when a recognised form fails.
node* parse_template_head(parser& p, bool* bad);

node* parse_template_parm_decl(parser& p, bool* bad) {
  production guard(p);
  if (!guard.ok()) {
    *bad = true;
    return nullptr;
  }
  if (peek(p) != 'T') return nullptr;
  node* op = nullptr;
  demangle_node_kind kind;
  switch (peek_next(p)) {
    case 'p':
      advance(p, 2);
      op = parse_template_parm_decl(p, bad);
      if (!op) {
        *bad = true;
        return nullptr;
      }
      kind = nk_template_pack_parm;
      break;
    case 'y':
      advance(p, 2);
      kind = nk_template_type_parm;
      break;
    case 'n':
      advance(p, 2);
      op = parse_type(p);
      if (!op) {
        *bad = true;
        return nullptr;
      }
      kind = nk_template_nontype_parm;
      break;
    case 't':
      advance(p, 2);
      op = parse_template_head(p, bad);
      if (!op || *bad || !check(p, 'E')) {
        *bad = true;
        return nullptr;
      }
      kind = nk_template_template_parm;
      break;
    default:
      return nullptr;
  }
  node* n = make(p, kind, op, nullptr);
  if (!n) *bad = true;
  return n;
}

node* parse_template_head(parser& p, bool* bad) {
  node* first = nullptr;
  node** slot = &first;
  while (node* decl = parse_template_parm_decl(p, bad)) {
    *slot = decl;
    slot = &decl->u.pair.right;
  }
  if (*bad) return nullptr;
  if (!first) return nullptr;
  node* head = make(p, nk_template_head, first, nullptr);
  if (!head) *bad = true;
  return head;
}

node* parse_lambda(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!check(p, 'U') || !check(p, 'l')) return nullptr;
  bool bad = false;
  node* head = parse_template_head(p, &bad);
  if (bad) return nullptr;
  node* params = parse_param_list(p);
  if (!params) return nullptr;
  if (head) {
    head->u.pair.right = params;
    params = head;
  }
  if (!check(p, 'E')) return nullptr;
  int number = parse_compact_number(p);
  if (number < 0) return nullptr;
  return make_node_number(p, nk_lambda, params, number);
}

node* parse_unnamed_type(parser& p) {
  if (!check(p, 'U') || !check(p, 't')) return nullptr;
  int number = parse_compact_number(p);
  if (number < 0) return nullptr;
  node* n = make_number_kind(p, nk_unnamed_type, number);
  if (!add_sub(p, n)) return nullptr;
  return n;
}

node* parse_unqualified_name(parser& p, node* scope, node* module) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!parse_module_names(p, &module)) return nullptr;
  bool friend_mark = false;
  if (peek(p) == 'F') {
    friend_mark = true;
    advance(p, 1);
  }
  char c = peek(p);
  node* n = nullptr;
  if (is_digit(c)) {
    n = parse_source_name(p);
  } else if (is_lower(c)) {
    bool was_expression = p.is_expression;
    if (c == 'o' && peek_next(p) == 'n') {
      advance(p, 2);
      p.is_expression = false;
    }
    n = parse_operator_name(p);
    p.is_expression = was_expression;
    if (n && n->kind == nk_operator && std::strcmp(n->u.oper->code, "li") == 0)
      n = make(p, nk_unary, n, parse_source_name(p));
  } else if (c == 'D' && peek_next(p) == 'C') {
    advance(p, 2);
    node* previous = nullptr;
    do {
      node* next = make(p, nk_structured_binding, parse_source_name(p), nullptr);
      if (!next) return nullptr;
      if (previous)
        previous->u.pair.right = next;
      else
        n = next;
      previous = next;
    } while (peek(p) != 'E');
    advance(p, 1);
  } else if (c == 'C' || c == 'D') {
    n = parse_ctor_dtor(p);
  } else if (c == 'L') {
    advance(p, 1);
    n = parse_source_name(p);
    if (!n || !parse_discriminator(p)) return nullptr;
  } else if (c == 'U') {
    if (peek_next(p) == 'l')
      n = parse_lambda(p);
    else if (peek_next(p) == 't')
      n = parse_unnamed_type(p);
    else
      return nullptr;
  } else {
    return nullptr;
  }
  if (!n) return nullptr;
  if (module) n = make(p, nk_module_entity, n, module);
  if (n && peek(p) == 'B') n = parse_abi_tags(p, n);
  if (n && friend_mark) n = make(p, nk_friend, n, nullptr);
  if (n && scope) n = make(p, nk_qualified, scope, n);
  return n;
}

node* parse_operator_name(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  char c1 = next_char(p);
  char c2 = next_char(p);
  if (c1 == 'v' && is_digit(c2)) {
    node* name = parse_source_name(p);
    if (!name) return nullptr;
    return make_node_number(p, nk_vendor_operator, name, c2 - '0');
  }
  if (c1 == 'c' && c2 == 'v') {
    bool was_conversion = p.is_conversion;
    p.is_conversion = !p.is_expression;
    node* type = parse_type(p);
    node* n = make(p, p.is_conversion ? nk_conversion : nk_cast, type, nullptr);
    p.is_conversion = was_conversion;
    return n;
  }
  std::size_t low = 0, high = operator_table_size;
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    const operator_row& row = operator_table[mid];
    if (c1 == row.code[0] && c2 == row.code[1]) {
      node* n = take_node(p, nk_operator);
      if (!n) return nullptr;
      n->u.oper = &row;
      return n;
    }
    if (c1 < row.code[0] || (c1 == row.code[0] && c2 < row.code[1]))
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

// 'S' ...: a back-reference or a standard abbreviation. In prefix mode a following constructor
// or destructor asks for the full expansion.
node* parse_substitution(parser& p, bool prefix) {
  if (!check(p, 'S')) return nullptr;
  char c = next_char(p);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    unsigned long id = 0;
    if (c != '_') {
      do {
        unsigned digit;
        if (is_digit(c))
          digit = static_cast<unsigned>(c - '0');
        else if (is_upper(c))
          digit = static_cast<unsigned>(c - 'A' + 10);
        else
          return nullptr;
        if (id > (static_cast<unsigned long>(LONG_MAX) - digit) / 36) return nullptr;
        id = id * 36 + digit;
        c = next_char(p);
      } while (c != '_');
      ++id;
    }
    if (id >= static_cast<unsigned long>(p.sub_count)) return nullptr;
    return p.subs[id];
  }
  bool verbose = (p.options & DEM_VERBOSE) != 0;
  if (!verbose && prefix) {
    char after = peek(p);
    if (after == 'C' || after == 'D') verbose = true;
  }
  for (const std_abbreviation_row& row : std_abbreviation_table) {
    if (row.code != c) continue;
    if (row.last_name) {
      node* last = make_name(p, row.last_name, static_cast<long>(std::strlen(row.last_name)));
      if (!last) return nullptr;
      p.last_name = last;
    }
    const char* text = verbose ? row.full_text : row.short_text;
    node* n = make_text(p, nk_std_abbrev, text, static_cast<long>(std::strlen(text)));
    if (n && peek(p) == 'B') {
      n = parse_abi_tags(p, n);
      if (!add_sub(p, n)) return nullptr;
    }
    return n;
  }
  return nullptr;
}


node* parse_template_param(parser& p) {
  if (!check(p, 'T')) return nullptr;
  int index = parse_compact_number(p);
  if (index < 0) return nullptr;
  return make_number_kind(p, nk_template_param, index);
}

bool is_module(const node* n) { return n->kind == nk_module_name || n->kind == nk_module_partition; }

node* parse_prefix(parser& p, bool substitutions) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  node* result = nullptr;
  for (;;) {
    char c = peek(p);
    if (c == 'D' && (peek_next(p) == 'T' || peek_next(p) == 't')) {
      if (result) return nullptr;
      result = parse_type(p);
    } else if (c == 'I') {
      if (!result) return nullptr;
      node* args = parse_template_args(p);
      if (!args) return nullptr;
      result = make(p, nk_template, result, args);
    } else if (c == 'T') {
      if (result) return nullptr;
      result = parse_template_param(p);
    } else if (c == 'M') {
      // A closure's initializer scope; the scope itself was already recorded.
      advance(p, 1);
      continue;
    } else {
      node* module = nullptr;
      if (c == 'S') {
        module = parse_substitution(p, true);
        if (!module) return nullptr;
        if (!is_module(module)) {
          if (result) return nullptr;
          result = module;
          continue;
        }
      }
      result = parse_unqualified_name(p, result, module);
    }
    if (!result) return nullptr;
    if (peek(p) == 'E') break;
    if (substitutions && !add_sub(p, result)) return nullptr;
  }
  return result;
}

bool parse_cv_qualifiers_into(parser& p, node** slot, bool member, node*** inner);

// 'N' [cv-qualifiers] [ref-qualifier] prefix 'E', or "NH" prefix 'E'.
node* parse_nested_name(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!check(p, 'N')) return nullptr;
  node* result = nullptr;
  node** slot = &result;
  node* ref_qualifier = nullptr;
  if (peek(p) == 'H') {
    advance(p, 1);
    ref_qualifier = make(p, nk_explicit_object, nullptr, nullptr);
    if (!ref_qualifier) return nullptr;
  } else {
    if (!parse_cv_qualifiers_into(p, &result, true, &slot)) return nullptr;
    char c = peek(p);
    if (c == 'R' || c == 'O') {
      advance(p, 1);
      ref_qualifier = make(p, c == 'R' ? nk_lvalue_this : nk_rvalue_this, nullptr, nullptr);
      if (!ref_qualifier) return nullptr;
    }
  }
  *slot = parse_prefix(p, true);
  if (!*slot) return nullptr;
  if (ref_qualifier) {
    ref_qualifier->u.pair.left = result;
    result = ref_qualifier;
  }
  if (!check(p, 'E')) return nullptr;
  return result;
}

node* parse_local_name(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!check(p, 'Z')) return nullptr;
  node* function = parse_encoding(p, false);
  if (!function || !check(p, 'E')) return nullptr;
  node* entity;
  if (peek(p) == 's') {
    advance(p, 1);
    if (!parse_discriminator(p)) return nullptr;
    static const char literal[] = "string literal";
    entity = make_name(p, literal, sizeof literal - 1);
  } else {
    int number = -1;
    if (peek(p) == 'd') {
      advance(p, 1);
      number = parse_compact_number(p);
      if (number < 0) return nullptr;
    }
    entity = parse_name(p, false);
    if (entity && entity->kind != nk_lambda && entity->kind != nk_unnamed_type &&
        !parse_discriminator(p))
      return nullptr;
    if (entity && number >= 0) entity = make_node_number(p, nk_default_arg, entity, number);
  }
  if (!entity) return nullptr;
  // The enclosing function's return type would read as this entity's; drop it.
  if (function->kind == nk_typed && right_of(function)->kind == nk_function_type)
    right_of(function)->u.pair.left = nullptr;
  return make(p, nk_local, function, entity);
}

node* parse_name(parser& p, bool add) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  char c = peek(p);
  node* result = nullptr;
  node* module = nullptr;
  bool bare_substitution = false;
  if (c == 'N') {
    result = parse_nested_name(p);
  } else if (c == 'Z') {
    result = parse_local_name(p);
  } else if (c == 'U') {
    result = parse_unqualified_name(p, nullptr, nullptr);
  } else {
    if (c == 'S') {
      if (peek_next(p) == 't') {
        advance(p, 2);
        result = make_name(p, "std", 3);
        if (!result) return nullptr;
      }
      if (peek(p) == 'S') {
        module = parse_substitution(p, false);
        if (!module) return nullptr;
        if (!is_module(module)) {
          if (result) return nullptr;
          bare_substitution = true;
          result = module;
          module = nullptr;
        }
      }
    }
    if (!bare_substitution) result = parse_unqualified_name(p, result, module);
    if (result && (peek(p) == 'I')) {
      // An unscoped template name is a substitution candidate of its own.
      if (!bare_substitution && !add_sub(p, result)) return nullptr;
      result = make(p, nk_template, result, parse_template_args(p));
      bare_substitution = false;
    }
  }
  if (!result) return nullptr;
  if (add && !bare_substitution && !add_sub(p, result)) return nullptr;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Types.

bool next_is_type_qualifier(const parser& p) {
  char c = peek(p);
  if (c == 'r' || c == 'V' || c == 'K') return true;
  if (c == 'D') {
    char d = peek_next(p);
    return d == 'x' || d == 'o' || d == 'O' || d == 'w';
  }
  return false;
}

// Reads qualifiers into a chain of wrappers hanging from *slot (the first read outermost) and
// leaves *inner pointing at the slot the qualified thing goes into.
bool parse_cv_qualifiers_into(parser& p, node** slot, bool member, node*** inner) {
  node** start = slot;
  while (next_is_type_qualifier(p)) {
    char c = peek(p);
    advance(p, 1);
    demangle_node_kind kind;
    node* right = nullptr;
    if (c == 'r') {
      kind = member ? nk_restrict_this : nk_restrict;
    } else if (c == 'V') {
      kind = member ? nk_volatile_this : nk_volatile;
    } else if (c == 'K') {
      kind = member ? nk_const_this : nk_const;
    } else {
      char d = next_char(p);
      if (d == 'x') {
        kind = nk_transaction_safe;
      } else if (d == 'o' || d == 'O') {
        kind = nk_noexcept;
        if (d == 'O') {
          right = parse_expression(p);
          if (!right || !check(p, 'E')) return false;
        }
      } else {
        kind = nk_throw_spec;
        right = parse_param_list(p);
        if (!right || !check(p, 'E')) return false;
      }
    }
    *slot = make(p, kind, nullptr, right);
    if (!*slot) return false;
    slot = &(*slot)->u.pair.left;
  }
  if (!member && peek(p) == 'F') {
    // Qualifiers in front of a function type qualify its implicit object.
    for (node** s = start; s != slot; s = &(*s)->u.pair.left) {
      switch ((*s)->kind) {
        case nk_restrict: (*s)->kind = nk_restrict_this; break;
        case nk_volatile: (*s)->kind = nk_volatile_this; break;
        case nk_const: (*s)->kind = nk_const_this; break;
        default: break;
      }
    }
  }
  *inner = slot;
  return true;
}

node* parse_bare_function_type(parser& p, bool has_return_type) {
  if (peek(p) == 'J') {
    advance(p, 1);
    has_return_type = true;
  }
  node* return_type = nullptr;
  if (has_return_type) {
    return_type = parse_type(p);
    if (!return_type) return nullptr;
  }
  node* params = parse_param_list(p);
  if (!params) return nullptr;
  return make(p, nk_function_type, return_type, params);
}

node* parse_ref_qualifier(parser& p, node* sub) {
  char c = peek(p);
  if (c != 'R' && c != 'O') return sub;
  advance(p, 1);
  return make(p, c == 'R' ? nk_lvalue_this : nk_rvalue_this, sub, nullptr);
}

node* parse_function_type(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  const bool limited = (p.options & DEM_NO_RECURSE_LIMIT) == 0;
  if (limited) {
    if (p.function_nesting > DEM_RECURSION_LIMIT) return nullptr;
    ++p.function_nesting;
  }
  node* result = nullptr;
  if (check(p, 'F')) {
    if (peek(p) == 'Y') advance(p, 1);  // C linkage is not printed
    result = parse_bare_function_type(p, true);
    if (result) result = parse_ref_qualifier(p, result);
    if (result && !check(p, 'E')) result = nullptr;
  }
  if (limited) --p.function_nesting;
  return result;
}

node* parse_param_list(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  node* list = nullptr;
  node** slot = &list;
  for (;;) {
    char c = peek(p);
    if (c == '\0' || c == 'E' || c == '.' || c == 'Q') break;
    if ((c == 'R' || c == 'O') && peek_next(p) == 'E') break;  // a function's ref-qualifier
    node* type = parse_type(p);
    if (!type) return nullptr;
    *slot = make(p, nk_arg_list, type, nullptr);
    if (!*slot) return nullptr;
    slot = &(*slot)->u.pair.right;
  }
  if (!list) return nullptr;
  if (!right_of(list) && left_of(list)->kind == nk_builtin &&
      left_of(list)->u.builtin->print == bpk_void)
    list->u.pair.left = nullptr;
  return list;
}

node* parse_array_type(parser& p) {
  if (!check(p, 'A')) return nullptr;
  node* dimension = nullptr;
  char c = peek(p);
  if (c == '_') {
  } else if (is_digit(c)) {
    const char* s = p.pos;
    while (is_digit(peek(p))) advance(p, 1);
    dimension = make_name(p, s, p.pos - s);
    if (!dimension) return nullptr;
  } else {
    dimension = parse_expression(p);
    if (!dimension) return nullptr;
  }
  if (!check(p, '_')) return nullptr;
  return make(p, nk_array_type, dimension, parse_type(p));
}

node* parse_vector_type(parser& p) {
  node* dimension;
  if (peek(p) == '_') {
    advance(p, 1);
    dimension = parse_expression(p);
  } else {
    dimension = make_number_kind(p, nk_number, parse_number(p));
  }
  if (!dimension || !check(p, '_')) return nullptr;
  return make(p, nk_vector_type, dimension, parse_type(p));
}

node* parse_member_pointer(parser& p) {
  if (!check(p, 'M')) return nullptr;
  node* class_type = parse_type(p);
  if (!class_type) return nullptr;
  node* member_type = parse_type(p);
  if (!member_type) return nullptr;
  return make(p, nk_member_pointer, class_type, member_type);
}

node* parse_type(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (next_is_type_qualifier(p)) {
    node* result = nullptr;
    node** inner = nullptr;
    if (!parse_cv_qualifiers_into(p, &result, false, &inner)) return nullptr;
    *inner = peek(p) == 'F' ? parse_function_type(p) : parse_type(p);
    if (!*inner) return nullptr;
    if ((*inner)->kind == nk_rvalue_this || (*inner)->kind == nk_lvalue_this) {
      // The ref-qualifier prints after the cv-qualifiers: move it outside the chain.
      node* function = left_of(*inner);
      (*inner)->u.pair.left = result;
      result = *inner;
      *inner = function;
    }
    if (!add_sub(p, result)) return nullptr;
    return result;
  }

  bool can_substitute = true;
  node* result = nullptr;
  char c = peek(p);
  switch (c) {
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i':
    case 'j': case 'l': case 'm': case 'n': case 'o': case 's': case 't': case 'v': case 'w':
    case 'x': case 'y': case 'z':
      result = make_builtin(p, c - 'a');
      advance(p, 1);
      can_substitute = false;
      break;
    case 'u':
      advance(p, 1);
      result = make(p, nk_vendor_type, parse_source_name(p), nullptr);
      break;
    case 'F':
      result = parse_function_type(p);
      break;
    case 'A':
      result = parse_array_type(p);
      break;
    case 'M':
      result = parse_member_pointer(p);
      break;
    case 'T':
      result = parse_template_param(p);
      if (result && peek(p) == 'I') {
        if (!p.is_conversion) {
          if (!add_sub(p, result)) return nullptr;
          result = make(p, nk_template, result, parse_template_args(p));
        } else {
          // The arguments may belong to the conversion operator's enclosing template name;
          // keep them only when a second argument list follows.
          checkpoint saved = mark(p);
          node* args = parse_template_args(p);
          if (args && peek(p) == 'I') {
            if (!add_sub(p, result)) return nullptr;
            result = make(p, nk_template, result, args);
          } else {
            if (p.exhausted) return nullptr;
            backtrack(p, saved);
          }
        }
      }
      break;
    case 'O':
    case 'P':
    case 'R':
    case 'C':
    case 'G': {
      advance(p, 1);
      demangle_node_kind kind = c == 'O'   ? nk_rvalue_ref
                                : c == 'P' ? nk_pointer
                                : c == 'R' ? nk_lvalue_ref
                                : c == 'C' ? nk_complex
                                           : nk_imaginary;
      result = make(p, kind, parse_type(p), nullptr);
      break;
    }
    case 'U': {
      advance(p, 1);
      node* qualifier = parse_source_name(p);
      if (qualifier && peek(p) == 'I')
        qualifier = make(p, nk_template, qualifier, parse_template_args(p));
      if (!qualifier) return nullptr;
      result = make(p, nk_vendor_qualifier, parse_type(p), qualifier);
      break;
    }
    case 'D': {
      can_substitute = false;
      advance(p, 1);
      char d = next_char(p);
      switch (d) {
        case 'T':
        case 't':
          result = make(p, nk_decltype, parse_expression(p), nullptr);
          if (result && !check(p, 'E')) result = nullptr;
          can_substitute = true;
          break;
        case 'p':
          result = make(p, nk_pack_expansion, parse_type(p), nullptr);
          can_substitute = true;
          break;
        case 'a':
          result = make_name(p, "auto", 4);
          break;
        case 'c':
          result = make_name(p, "decltype(auto)", 14);
          break;
        case 'f': result = make_builtin(p, 26); break;
        case 'd': result = make_builtin(p, 27); break;
        case 'e': result = make_builtin(p, 28); break;
        case 'h': result = make_builtin(p, 29); break;
        case 'u': result = make_builtin(p, 30); break;
        case 's': result = make_builtin(p, 31); break;
        case 'i': result = make_builtin(p, 32); break;
        case 'n': result = make_builtin(p, 33); break;
        case 'F': {
          int bits = parse_number(p);
          if (peek(p) == 'b') {
            if (bits != 16) return nullptr;
            advance(p, 1);
            result = make_builtin(p, 35);
            break;
          }
          char suffix = 0;
          if (peek(p) == 'x')
            suffix = 'x';
          else if (peek(p) != '_')
            return nullptr;
          if (bits < 0 || bits > 0xffff) return nullptr;
          advance(p, 1);
          result = take_node(p, nk_extended_builtin);
          if (result) {
            result->u.extended.type = &builtin_type_table[34];
            result->u.extended.bits = bits;
            result->u.extended.suffix = suffix;
          }
          break;
        }
        case 'v':
          result = parse_vector_type(p);
          can_substitute = true;
          break;
        default:
          return nullptr;
      }
      break;
    }
    default:
      return parse_name(p, true);
  }
  if (!result) return nullptr;
  if (can_substitute && !add_sub(p, result)) return nullptr;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Template arguments.

node* parse_template_args(parser& p) {
  if (peek(p) != 'I' && peek(p) != 'J') return nullptr;
  advance(p, 1);
  return parse_template_args_body(p);
}

node* parse_template_args_body(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  node* held = p.last_name;
  if (peek(p) == 'E') {
    advance(p, 1);
    return make(p, nk_template_arg_list, nullptr, nullptr);
  }
  node* list = nullptr;
  node** slot = &list;
  for (;;) {
    node* arg = parse_template_arg(p);
    if (!arg) return nullptr;
    *slot = make(p, nk_template_arg_list, arg, nullptr);
    if (!*slot) return nullptr;
    slot = &(*slot)->u.pair.right;
    char c = peek(p);
    if (c == 'E' || c == 'Q') break;
    if (c == '\0') return nullptr;
  }
  if (check(p, 'Q')) {
    list = make(p, nk_constraints, list, parse_expression(p));
    if (!list) return nullptr;
  }
  if (!check(p, 'E')) return nullptr;
  p.last_name = held;
  return list;
}

node* parse_literal(parser& p);

node* parse_template_arg(parser& p) {
  switch (peek(p)) {
    case 'X': {
      advance(p, 1);
      node* n = parse_expression(p);
      if (!n || !check(p, 'E')) return nullptr;
      return n;
    }
    case 'L':
      return parse_literal(p);
    case 'I':
    case 'J':
      return parse_template_args(p);
    default:
      return parse_type(p);
  }
}

// ---------------------------------------------------------------------------------------------
// Expressions.

node* parse_literal(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!check(p, 'L')) return nullptr;
  node* result;
  if (peek(p) == '_' || peek(p) == 'Z') {
    result = parse_mangled_name(p, false);
  } else {
    node* type = parse_type(p);
    if (!type) return nullptr;
    if (type->kind == nk_builtin && type->u.builtin == &builtin_type_table[33] && check(p, 'E'))
      return type;
    demangle_node_kind kind = nk_literal;
    if (peek(p) == 'n') {
      kind = nk_negative_literal;
      advance(p, 1);
    }
    const char* s = p.pos;
    while (peek(p) != 'E') {
      if (peek(p) == '\0') return nullptr;
      advance(p, 1);
    }
    result = make(p, kind, type, make_name(p, s, p.pos - s));
  }
  if (!result || !check(p, 'E')) return nullptr;
  return result;
}

node* parse_expr_list(parser& p, char terminator) {
  if (check(p, terminator)) return make(p, nk_arg_list, nullptr, nullptr);
  node* list = nullptr;
  node** slot = &list;
  for (;;) {
    node* item = parse_expression(p);
    if (!item) return nullptr;
    *slot = make(p, nk_arg_list, item, nullptr);
    if (!*slot) return nullptr;
    slot = &(*slot)->u.pair.right;
    if (check(p, terminator)) break;
    if (peek(p) == '\0') return nullptr;
  }
  return list;
}

node* parse_expression(parser& p) {
  bool was_expression = p.is_expression;
  p.is_expression = true;
  node* n = parse_expression_body(p);
  p.is_expression = was_expression;
  return n;
}

bool code_is(const node* op, const char* code) {
  return op->kind == nk_operator && op->u.oper->code[0] == code[0] &&
         op->u.oper->code[1] == code[1];
}

node* parse_operator_expression(parser& p) {
  node* op = parse_operator_name(p);
  if (!op) return nullptr;
  const char* code = nullptr;
  if (op->kind == nk_operator) {
    code = op->u.oper->code;
    if (code_is(op, "st")) return make(p, nk_unary, op, parse_type(p));
  }
  int arity;
  switch (op->kind) {
    case nk_operator: arity = op->u.oper->arity; break;
    case nk_vendor_operator: arity = op->u.node_number.number; break;
    case nk_cast: arity = 1; break;
    default: return nullptr;
  }
  switch (arity) {
    case 0:
      return make(p, nk_nullary, op, nullptr);
    case 1: {
      bool postfix = false;
      if (code && (code_is(op, "pp") || code_is(op, "mm"))) postfix = !check(p, '_');
      node* operand;
      if (op->kind == nk_cast && check(p, '_'))
        operand = parse_expr_list(p, 'E');
      else if (code && code_is(op, "sP"))
        operand = parse_template_args_body(p);
      else
        operand = parse_expression_body(p);
      if (postfix) operand = make(p, nk_binary_operands, operand, operand);
      return make(p, nk_unary, op, operand);
    }
    case 2: {
      if (!code) return nullptr;
      node* left;
      if (code_is(op, "cc") || code_is(op, "dc") || code_is(op, "rc") || code_is(op, "sc"))
        left = parse_type(p);
      else if (code[0] == 'f')
        left = parse_operator_name(p);
      else if (code_is(op, "di"))
        left = parse_unqualified_name(p, nullptr, nullptr);
      else
        left = parse_expression_body(p);
      node* right;
      if (code_is(op, "cl")) {
        right = parse_expr_list(p, 'E');
      } else if (code_is(op, "dt") || code_is(op, "pt")) {
        char c = peek(p), d = peek_next(p);
        if ((c == 'g' && d == 's') || (c == 's' && d == 'r')) {
          right = parse_expression_body(p);
        } else {
          right = parse_unqualified_name(p, nullptr, nullptr);
          if (right && peek(p) == 'I') right = make(p, nk_template, right, parse_template_args(p));
        }
      } else {
        right = parse_expression_body(p);
      }
      return make(p, nk_binary, op, make(p, nk_binary_operands, left, right));
    }
    case 3: {
      if (!code) return nullptr;
      node* first;
      node* second;
      node* third;
      if (code_is(op, "qu") || code_is(op, "dX")) {
        first = parse_expression_body(p);
        second = parse_expression_body(p);
        third = parse_expression_body(p);
        if (!third) return nullptr;
      } else if (code[0] == 'f') {
        first = parse_operator_name(p);
        second = parse_expression_body(p);
        third = parse_expression_body(p);
        if (!third) return nullptr;
      } else if (code_is(op, "nw") || code_is(op, "na")) {
        first = parse_expr_list(p, '_');
        second = parse_type(p);
        if (peek(p) == 'E') {
          advance(p, 1);
          third = nullptr;
        } else if (peek(p) == 'p' && peek_next(p) == 'i') {
          advance(p, 2);
          third = parse_expr_list(p, 'E');
          if (!third) return nullptr;
        } else if (peek(p) == 'i' && peek_next(p) == 'l') {
          third = parse_expression_body(p);
          if (!third) return nullptr;
        } else {
          return nullptr;
        }
      } else {
        return nullptr;
      }
      if (!second) return nullptr;
      return make(p, nk_ternary, op,
                  make(p, nk_ternary_first, first, make(p, nk_ternary_rest, second, third)));
    }
    default:
      return nullptr;
  }
}

node* parse_expression_body(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  char c = peek(p);
  char d = peek_next(p);
  if (c == 'L') return parse_literal(p);
  if (c == 'T') return parse_template_param(p);
  if (c == 's' && d == 'r') {
    advance(p, 2);
    char e = peek(p);
    node* scope;
    if (p.unresolved_state != 0 &&
        (is_digit(e) || is_lower(e) || e == 'C' || e == 'L' || e == 'U')) {
      p.unresolved_state = -1;
      scope = parse_prefix(p, false);
      if (scope && peek(p) == 'E') advance(p, 1);
    } else {
      scope = parse_type(p);
    }
    if (!scope) return nullptr;
    node* name = parse_unqualified_name(p, scope, nullptr);
    if (name && peek(p) == 'I') name = make(p, nk_template, name, parse_template_args(p));
    return name;
  }
  if (c == 's' && d == 'p') {
    advance(p, 2);
    return make(p, nk_pack_expansion, parse_expression_body(p), nullptr);
  }
  if (c == 'f' && d == 'p') {
    advance(p, 2);
    int64_t index;
    if (peek(p) == 'T') {
      advance(p, 1);
      index = 0;
    } else {
      int number = parse_compact_number(p);
      if (number < 0 || number == INT_MAX) return nullptr;
      index = static_cast<int64_t>(number) + 1;
    }
    return make_number_kind(p, nk_function_param, index);
  }
  if (is_digit(c) || (c == 'o' && d == 'n')) {
    if (c == 'o') advance(p, 2);
    node* name = parse_unqualified_name(p, nullptr, nullptr);
    if (!name) return nullptr;
    if (peek(p) == 'I') return make(p, nk_template, name, parse_template_args(p));
    return name;
  }
  if ((c == 'i' || c == 't') && d == 'l') {
    advance(p, 2);
    node* type = nullptr;
    if (c == 't') {
      type = parse_type(p);
      if (!type) return nullptr;
    }
    if (p.end - p.pos < 2) return nullptr;
    return make(p, nk_init_list, type, parse_expr_list(p, 'E'));
  }
  if (c == 'u') {
    advance(p, 1);
    node* name = parse_source_name(p);
    if (!name) return nullptr;
    return make(p, nk_vendor_expr, name, parse_template_args_body(p));
  }
  return parse_operator_expression(p);
}

// ---------------------------------------------------------------------------------------------
// Special names and encodings.

// 'h' number '_' or 'v' number '_' number '_'; the numbers are discarded. With c == 0 the
// letter is read from the input.
bool parse_call_offset(parser& p, char c) {
  if (c == '\0') c = next_char(p);
  if (c == 'h') {
    parse_number(p);
  } else if (c == 'v') {
    parse_number(p);
    if (!check(p, '_')) return false;
    parse_number(p);
  } else {
    return false;
  }
  return check(p, '_');
}

node* parse_java_resource(parser& p) {
  int length = parse_number(p);
  if (length <= 1) return nullptr;
  if (!check(p, '_')) return nullptr;
  long remaining = length - 1;
  if (p.end - p.pos < remaining) return nullptr;
  node* result = nullptr;
  while (remaining > 0) {
    node* piece;
    if (peek(p) == '$') {
      if (remaining < 2) return nullptr;
      char c;
      switch (peek_next(p)) {
        case 'S': c = '/'; break;
        case '_': c = '.'; break;
        case '$': c = '$'; break;
        default: return nullptr;
      }
      piece = take_node(p, nk_character);
      if (!piece) return nullptr;
      piece->u.character = c;
      advance(p, 2);
      remaining -= 2;
    } else {
      long run = 0;
      while (run < remaining && p.pos[run] != '$') ++run;
      piece = make_name(p, p.pos, run);
      if (!piece) return nullptr;
      advance(p, run);
      remaining -= run;
    }
    result = result ? make(p, nk_compound_name, result, piece) : piece;
    if (!result) return nullptr;
  }
  return make(p, nk_java_resource, result, nullptr);
}

node* parse_special_name(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (check(p, 'T')) {
    switch (next_char(p)) {
      case 'V': return make(p, nk_vtable, parse_type(p), nullptr);
      case 'T': return make(p, nk_vtt, parse_type(p), nullptr);
      case 'I': return make(p, nk_typeinfo, parse_type(p), nullptr);
      case 'S': return make(p, nk_typeinfo_name, parse_type(p), nullptr);
      case 'F': return make(p, nk_typeinfo_fn, parse_type(p), nullptr);
      case 'J': return make(p, nk_java_class, parse_type(p), nullptr);
      case 'H': return make(p, nk_tls_init, parse_name(p, false), nullptr);
      case 'W': return make(p, nk_tls_wrapper, parse_name(p, false), nullptr);
      case 'A': return make(p, nk_template_param_object, parse_template_arg(p), nullptr);
      case 'h':
        if (!parse_call_offset(p, 'h')) return nullptr;
        return make(p, nk_thunk, parse_encoding(p, false), nullptr);
      case 'v':
        if (!parse_call_offset(p, 'v')) return nullptr;
        return make(p, nk_virtual_thunk, parse_encoding(p, false), nullptr);
      case 'c':
        if (!parse_call_offset(p, '\0') || !parse_call_offset(p, '\0')) return nullptr;
        return make(p, nk_covariant_thunk, parse_encoding(p, false), nullptr);
      case 'C': {
        node* derived = parse_type(p);
        if (!derived) return nullptr;
        if (parse_number(p) < 0 || !check(p, '_')) return nullptr;
        node* base = parse_type(p);
        return make(p, nk_construction_vtable, base, derived);
      }
      default:
        return nullptr;
    }
  }
  if (check(p, 'G')) {
    switch (next_char(p)) {
      case 'V':
        return make(p, nk_guard, parse_name(p, false), nullptr);
      case 'R': {
        node* name = parse_name(p, false);
        if (!name) return nullptr;
        return make(p, nk_reference_temp, name, make_number_kind(p, nk_number, parse_number(p)));
      }
      case 'A':
        return make(p, nk_hidden_alias, parse_encoding(p, false), nullptr);
      case 'T':
        if (next_char(p) == 'n')
          return make(p, nk_nontransaction_clone, parse_encoding(p, false), nullptr);
        return make(p, nk_transaction_clone, parse_encoding(p, false), nullptr);
      case 'r':
        return parse_java_resource(p);
      case 'I': {
        node* module = nullptr;
        if (!parse_module_names(p, &module) || !module) return nullptr;
        return make(p, nk_module_init, module, nullptr);
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// Whether a function encoding with this name carries its return type: template functions
// other than constructors, destructors and conversion operators do.
bool has_return_type(const node* n) {
  while (n) {
    if (n->kind == nk_local) {
      n = right_of(n);
    } else if (is_function_qualifier(n->kind)) {
      n = left_of(n);
    } else if (n->kind == nk_template) {
      const node* name = left_of(n);
      while (name && (name->kind == nk_qualified || name->kind == nk_local)) name = right_of(name);
      return !(name && (name->kind == nk_ctor || name->kind == nk_dtor || name->kind == nk_conversion));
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
  if (c == 'G' || c == 'T') return parse_special_name(p);
  node* name = parse_name(p, false);
  if (!name) return nullptr;
  if (top_level && (p.options & DEM_PARAMS) == 0) {
    while (is_function_qualifier(name->kind)) {
      name = left_of(name);
      if (!name) return nullptr;
    }
    if (name->kind == nk_local) {
      while (right_of(name) && is_function_qualifier(right_of(name)->kind))
        name->u.pair.right = left_of(right_of(name));
      if (!right_of(name)) return nullptr;
    }
    return name;
  }
  c = peek(p);
  if (c == '\0' || c == 'E') return name;
  node* type = parse_bare_function_type(p, has_return_type(name));
  if (!type) return nullptr;
  if (!top_level && name->kind == nk_local) type->u.pair.left = nullptr;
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
  if (!check(p, '_') && top_level) return nullptr;
  if (!check(p, 'Z')) return nullptr;
  node* n = parse_encoding(p, top_level);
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

input_class classify(const char* s, std::size_t length, int options) {
  if (length >= 2 && s[0] == '_' && s[1] == 'Z') return input_class::mangled;
  if (length >= 11 && std::memcmp(s, "_GLOBAL_", 8) == 0 &&
      (s[8] == '.' || s[8] == '_' || s[8] == '$') && (s[9] == 'I' || s[9] == 'D') && s[10] == '_')
    return s[9] == 'I' ? input_class::global_ctors : input_class::global_dtors;
  if (options & DEM_TYPES) return input_class::type;
  return input_class::none;
}

}  // namespace

itanium_parser::~itanium_parser() {
  release_blocks(*this);
  if (subs && subs != inline_subs) std::free(subs);
}

demangle_node* itanium_parse(itanium_parser& p, const char* mangled, int options) {
  if (!mangled) return nullptr;
  std::size_t length = std::strlen(mangled);
  input_class kind = classify(mangled, length, options);
  if (kind == input_class::none) return nullptr;
  if ((options & DEM_NO_RECURSE_LIMIT) == 0 && length > DEM_RECURSION_LIMIT / 2) return nullptr;
  if (length > static_cast<std::size_t>(LONG_MAX / 4)) return nullptr;

  p.start = mangled;
  p.end = mangled + length;
  p.options = options;
  p.node_capacity = 2 * static_cast<long>(length);
  p.sub_capacity = static_cast<long>(length);
  if (!p.subs) {
    p.subs = p.inline_subs;
    p.sub_allocated = parser_inline_subs;
  }
  p.work = 0;
  p.work_limit = itanium_ceiling(itanium_work_ceiling_base, itanium_work_ceiling_per_byte, length);
  p.exhausted = false;
  p.unresolved_state = 1;

  for (;;) {
    reset(p);
    node* root = nullptr;
    switch (kind) {
      case input_class::mangled:
        root = parse_mangled_name(p, true);
        break;
      case input_class::global_ctors:
      case input_class::global_dtors: {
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
        p.pos = p.end;
        break;
      }
      case input_class::type:
        root = parse_type(p);
        break;
      case input_class::none:
        break;
    }
    if (root && (options & DEM_PARAMS) && p.pos != p.end) root = nullptr;
    if (root) return root;
    if (p.unresolved_state != -1 || p.exhausted) return nullptr;
    p.unresolved_state = 0;
  }
}

int itanium_fill_name(demangle_node* n, const char* text, int length) {
  if (!n || !text || length <= 0) return 0;
  n->kind = nk_name;
  n->printing = 0;
  n->saved_scope = 0;
  n->u.name.text = text;
  n->u.name.length = length;
  return 1;
}

int itanium_fill_vendor_operator(demangle_node* n, int arity, demangle_node* name) {
  if (!n || arity < 0 || !name) return 0;
  n->kind = nk_vendor_operator;
  n->printing = 0;
  n->saved_scope = 0;
  n->u.node_number.node = name;
  n->u.node_number.number = arity;
  return 1;
}

int itanium_fill_ctor(demangle_node* n, int kind, demangle_node* name) {
  if (!n || !name || kind < 1 || kind > 5) return 0;
  n->kind = nk_ctor;
  n->printing = 0;
  n->saved_scope = 0;
  n->u.node_number.node = name;
  n->u.node_number.number = kind;
  return 1;
}

int itanium_fill_dtor(demangle_node* n, int kind, demangle_node* name) {
  if (!n || !name || kind < 1 || kind > 5) return 0;
  n->kind = nk_dtor;
  n->printing = 0;
  n->saved_scope = 0;
  n->u.node_number.node = name;
  n->u.node_number.number = kind;
  return 1;
}
