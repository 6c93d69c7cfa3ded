// The Itanium parser's names: source and operator names, constructors and destructors, lambdas
// and unnamed types, substitutions, prefixes, nested and local names, template parameters.
#include <cstring>

#include "demangle/itanium-parse-internal.h"

namespace itanium_detail {

node* parse_source_name(parser& p) {
  // A source name is a decimal length followed by that many bytes. The length must be positive and
  // must fit in the remaining input.
  int length = parse_number(p);
  if (length <= 0) return nullptr;
  if (p.end - p.pos < length) return nullptr;
  const char* text = p.pos;
  advance(p, length);
  if ((p.options & DEM_JAVA) && peek(p) == '$') advance(p, 1);
  node* n;
  // A name such as "_GLOBAL__N_1", which has '.', '_' or '$' at index 8 and 'N' at index 9, prints
  // as the anonymous namespace.
  if (length >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 &&
      (text[8] == '.' || text[8] == '_' || text[8] == '$') && text[9] == 'N') {
    static const char anonymous[] = "(anonymous namespace)";
    n = make_name(p, anonymous, sizeof anonymous - 1);
  } else {
    n = make_name(p, text, length);
  }
  // Every source name becomes last_name, which parse_ctor_dtor takes as the class of a following
  // constructor or destructor. Productions that must not change it save and restore it.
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
  // A tag is a source name but not a class, so last_name is restored. This way "3FooB5cxx11C1"
  // still makes C1 name Foo.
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
  // No '_' means no discriminator. "_3" takes one digit. "__12_" needs the closing '_' only
  // because its value is 10 or more, while "__5" is complete without it.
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
    // Only "C1" to "C5" are accepted, and "CI" first reads the inherited base type. The digit
    // itself becomes the kind, so "C2" gives kind 2.
    if (digit < '1' || digit > '5') return nullptr;
    advance(p, 2);
    if (inheriting && !parse_type(p)) return nullptr;
    if (!p.last_name) return nullptr;
    return make_node_number(p, nk_ctor, p.last_name, digit - '0');
  }
  if (peek(p) == 'D') {
    int kind;
    switch (peek_next(p)) {
      // Destructor kinds start at 1, so D4 and D5 keep their digit while D0, D1 and D2 shift up. A
      // kind of 0 therefore never appears, leaving 0 to mean "not a destructor" in
      // itanium_dtor_kind_of.
      case '0': kind = 1; break;
      case '1': kind = 2; break;
      case '2': kind = 3; break;
      case '4': kind = 4; break;
      case '5': kind = 5; break;
      default: return nullptr;
    }
    advance(p, 2);
    // Without a preceding source name or std abbreviation there is no class to name, and the name
    // fails.
    if (!p.last_name) return nullptr;
    return make_node_number(p, nk_dtor, p.last_name, kind);
  }
  return nullptr;
}

// Template parameter declarations of a lambda's template head, chained through their right
// sides; `bad` is set when a recognised form fails.
node* parse_template_head(parser& p, bool* bad);

namespace {

// The result of a recognised template parameter form that fails: null, with `bad` set.
node* failed_form(bool* bad) {
  *bad = true;
  return nullptr;
}

}  // namespace

node* parse_template_parm_decl(parser& p, bool* bad) {
  production guard(p);
  if (!guard.ok()) return failed_form(bad);
  // Input that does not start a recognised form returns null with bad unset, which ends the head
  // loop normally. bad separates a real failure from the end of the head.
  if (peek(p) != 'T') return nullptr;
  node* op = nullptr;
  demangle_node_kind kind;
  switch (peek_next(p)) {
    case 'p':
      advance(p, 2);
      // "Tp" wraps another declaration as a pack, recursively.
      op = parse_template_parm_decl(p, bad);
      if (!op) return failed_form(bad);
      kind = nk_template_pack_parm;
      break;
    case 'y':
      advance(p, 2);
      kind = nk_template_type_parm;
      break;
    case 'n':
      advance(p, 2);
      op = parse_type(p);
      if (!op) return failed_form(bad);
      kind = nk_template_nontype_parm;
      break;
    case 't':
      advance(p, 2);
      // "Tt" carries its own template head, which must close with 'E'.
      op = parse_template_head(p, bad);
      if (!op || *bad || !check(p, 'E')) return failed_form(bad);
      kind = nk_template_template_parm;
      break;
    default: return nullptr;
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
    // Each declaration's right link becomes the next slot, chaining declarations in input order.
    slot = &decl->u.pair.right;
  }
  if (*bad) return nullptr;
  // An empty head is null without bad, so a lambda without a template head proceeds.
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
  // With a head present, the head's left is the declaration chain and its right is the parameter
  // list. The lambda node then points at the head.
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
  // An unnamed type records itself as a substitution here, since no enclosing production does it
  // for this form.
  if (!add_sub(p, n)) return nullptr;
  return n;
}

node* parse_unqualified_name(parser& p, node* scope, node* module) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  // The name may be preceded by module names and a friend mark 'F'. These are wrapped around the
  // name after it is parsed.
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
      // Clearing is_expression makes a "cv" after "on" a conversion operator rather than a cast.
      // The flag is restored right after.
      p.is_expression = false;
    }
    n = parse_operator_name(p);
    p.is_expression = was_expression;
    // The "li" literal operator is followed by a source name for its suffix.
    if (n && n->kind == nk_operator && std::strcmp(n->u.oper->code, "li") == 0)
      n = make(p, nk_unary, n, parse_source_name(p));
  } else if (c == 'D' && peek_next(p) == 'C') {
    advance(p, 2);
    node* previous = nullptr;
    // "DC" lists structured-binding names, chained through right links, up to 'E'.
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
    // 'L' marks a name with internal linkage, which a discriminator may follow.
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
  // Wrapping order is module entity, then ABI tags, then friend, with the scope qualification
  // outermost.
  if (module) n = make(p, nk_module_entity, n, module);
  if (n && peek(p) == 'B') n = parse_abi_tags(p, n);
  if (n && friend_mark) n = make(p, nk_friend, n, nullptr);
  if (n && scope) n = make(p, nk_qualified, scope, n);
  return n;
}

node* parse_operator_name(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  // Two characters are consumed before any check, so failure here leaves the position moved.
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
  // The binary search requires operator_table to be sorted by code, first character and then
  // second.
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
  // "S_" is entry 0, and "S<base 36>_" is the value plus one. For example "S0_" is 1, "SA_" is 11
  // and "S10_" is 37.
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
        // Each step is checked so that id * 36 + digit stays within LONG_MAX.
        if (id > (static_cast<unsigned long>(LONG_MAX) - digit) / 36) return nullptr;
        id = id * 36 + digit;
        c = next_char(p);
      } while (c != '_');
      ++id;
    }
    // An index past the entries recorded so far fails.
    if (id >= static_cast<unsigned long>(p.sub_count)) return nullptr;
    return p.subs[id];
  }
  bool verbose = (p.options & DEM_VERBOSE) != 0;
  // In prefix mode, a following constructor or destructor needs the full text, so verbose is
  // forced on.
  if (!verbose && prefix) {
    char after = peek(p);
    if (after == 'C' || after == 'D') verbose = true;
  }
  for (const std_abbreviation_row& row : std_abbreviation_table) {
    if (row.code != c) continue;
    // Rows with a last_name set it, so a following C1 or D1 can name that class.
    if (row.last_name) {
      node* last = make_name(p, row.last_name, static_cast<long>(std::strlen(row.last_name)));
      if (!last) return nullptr;
      p.last_name = last;
    }
    const char* text = verbose ? row.full_text : row.short_text;
    node* n = make_text(p, nk_std_abbrev, text, static_cast<long>(std::strlen(text)));
    // Only an ABI-tagged abbreviation becomes a new substitution. A plain abbreviation is not
    // recorded.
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

bool is_module(const node* n) {
  return n->kind == nk_module_name || n->kind == nk_module_partition;
}

// Components are built left to right, each qualified by the result so far. When substitutions is
// true, each completed component is recorded, except the last one before 'E'.
node* parse_prefix(parser& p, bool substitutions) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  node* result = nullptr;
  for (;;) {
    char c = peek(p);
    if (c == 'D' && (peek_next(p) == 'T' || peek_next(p) == 't')) {
      // A decltype or template parameter is valid only as the first component.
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
        // A module substitution is passed on as the module of the next name. Any other
        // substitution must be the first component, and continue keeps it from being recorded
        // again.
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

// 'N' [cv-qualifiers] [ref-qualifier] prefix 'E', or "NH" prefix 'E'.
node* parse_nested_name(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!check(p, 'N')) return nullptr;
  node* result = nullptr;
  node** slot = &result;
  node* ref_qualifier = nullptr;
  // "NH" gives an explicit-object qualifier. Otherwise, cv-qualifiers are followed by an optional
  // 'R' or 'O' ref-qualifier.
  if (peek(p) == 'H') {
    advance(p, 1);
    ref_qualifier = make(p, nk_explicit_object, nullptr, nullptr);
    if (!ref_qualifier) return nullptr;
  } else {
    // slot ends where the prefix belongs, beneath any cv-qualifier nodes.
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
    // The ref-qualifier wraps everything, becoming the outermost node.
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
  // 's' is a string literal with only a discriminator. Otherwise, an optional "d" number marks a
  // default argument, and a name follows.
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
    // Lambdas and unnamed types are not followed by a discriminator check.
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
      // "St" makes "std" the scope of the unqualified name that follows.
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
    // Template arguments wrap the name. The name with its arguments is recorded afterwards only
    // when add is set.
    if (result && (peek(p) == 'I')) {
      // An unscoped template name is a substitution candidate of its own.
      if (!bare_substitution && !add_sub(p, result)) return nullptr;
      result = make(p, nk_template, result, parse_template_args(p));
      bare_substitution = false;
    }
  }
  if (!result) return nullptr;
  // A bare substitution is already in the table and is not recorded again.
  if (add && !bare_substitution && !add_sub(p, result)) return nullptr;
  return result;
}

}  // namespace itanium_detail
