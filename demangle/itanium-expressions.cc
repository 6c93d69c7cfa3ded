// The Itanium parser's template arguments and expressions: literals, operator expressions,
// casts, calls, folds and the other expression forms.
#include <cstring>

#include "demangle/itanium-parse-internal.h"

namespace itanium_detail {

node* parse_template_args(parser& p) {
  if (peek(p) != 'I' && peek(p) != 'J') return nullptr;
  advance(p, 1);
  return parse_template_args_body(p);
}

node* parse_template_args_body(parser& p) {
  // The guard counts this production against the parser's work and depth ceilings. When ok()
  // reports false, the whole argument list fails before any input is read.
  production guard(p);
  if (!guard.ok()) return nullptr;
  // Names inside the arguments would overwrite last_name, which a later constructor or destructor
  // takes as its class. The value is restored only on success, so for "3FooI3BarEC1" the C1 still
  // names Foo and not Bar.
  node* held = p.last_name;
  // An immediate 'E' yields an empty list node rather than null, so "IE" stays distinct from
  // failure.
  if (peek(p) == 'E') {
    advance(p, 1);
    return make(p, nk_template_arg_list, nullptr, nullptr);
  }
  node* list = nullptr;
  node** slot = &list;
  for (;;) {
    // slot always points at the tail link, so arguments keep their input order. A false return
    // from append_to_list ends the parse.
    if (!append_to_list(p, nk_template_arg_list, parse_template_arg(p), &slot)) return nullptr;
    char c = peek(p);
    // 'Q' begins a requires-clause after the last argument. Reaching '\0' means the input ended
    // before the closing 'E'.
    if (c == 'E' || c == 'Q') break;
    if (c == '\0') return nullptr;
  }
  if (check(p, 'Q')) {
    // The clause wraps the whole argument list as its left side, so the arguments come before the
    // constraint expression.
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
      // The expression form must close with its own 'E', which is consumed here so the list loop
      // resumes on the next argument.
      if (!n || !check(p, 'E')) return nullptr;
      return n;
    }
    case 'L': return parse_literal(p);
    case 'I':
    case 'J': return parse_template_args(p);
    default: return parse_type(p);
  }
}

// ---------------------------------------------------------------------------------------------
// Expressions.

node* parse_literal(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  if (!check(p, 'L')) return nullptr;
  node* result;
  // After 'L', a '_' or 'Z' means an embedded mangled name rather than a type followed by a value.
  if (peek(p) == '_' || peek(p) == 'Z') {
    result = parse_mangled_name(p, false);
  } else {
    node* type = parse_type(p);
    if (!type) return nullptr;
    // When the type is builtin row 33 and 'E' follows at once, there is no value text, and the
    // type node itself is the result.
    if (type->kind == nk_builtin && type->u.builtin == &builtin_type_table[33] && check(p, 'E'))
      return type;
    demangle_node_kind kind = nk_literal;
    // 'n' is consumed here, so the stored text holds only the magnitude: "Lin5E" gives a negative
    // literal of type i with text "5".
    if (peek(p) == 'n') {
      kind = nk_negative_literal;
      advance(p, 1);
    }
    const char* s = p.pos;
    // The value is kept as raw text up to 'E', without conversion. Reaching the end of input first
    // fails.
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
  // An immediate terminator gives an empty list node. Otherwise, expressions are read until the
  // terminator, which is consumed: 'E' for call arguments, '_' for a new-expression's placement
  // list.
  if (check(p, terminator)) return make(p, nk_arg_list, nullptr, nullptr);
  node* list = nullptr;
  node** slot = &list;
  for (;;) {
    if (!append_to_list(p, nk_arg_list, parse_expression(p), &slot)) return nullptr;
    if (check(p, terminator)) break;
    if (peek(p) == '\0') return nullptr;
  }
  return list;
}

node* parse_expression(parser& p) {
  // parse_operator_name builds a conversion only when is_expression is false, so a "cv" read
  // beneath this point becomes a cast. The previous value is restored for the caller.
  bool was_expression = p.is_expression;
  p.is_expression = true;
  node* n = parse_expression_body(p);
  p.is_expression = was_expression;
  return n;
}

bool code_is(const node* op, const char* code) {
  // Only the first two characters of the row's code are compared. Casts and vendor operators are
  // never a match.
  return op->kind == nk_operator && op->u.oper->code[0] == code[0] &&
         op->u.oper->code[1] == code[1];
}

node* parse_operator_expression(parser& p) {
  node* op = parse_operator_name(p);
  if (!op) return nullptr;
  const char* code = nullptr;
  if (op->kind == nk_operator) {
    code = op->u.oper->code;
    // "st" takes a type operand instead of an expression and is settled before arity is looked at.
    if (code_is(op, "st")) return make(p, nk_unary, op, parse_type(p));
  }
  int arity;
  switch (op->kind) {
    case nk_operator: arity = op->u.oper->arity; break;
    // A vendor operator's arity is the digit after 'v', so "v13foo" is unary.
    case nk_vendor_operator: arity = op->u.node_number.number; break;
    case nk_cast: arity = 1; break;
    default: return nullptr;
  }
  switch (arity) {
    case 0: return make(p, nk_nullary, op, nullptr);
    case 1: {
      bool postfix = false;
      // For "pp" and "mm", a following '_' marks the prefix form and is consumed. Without the '_',
      // the operator is postfix.
      if (code && (code_is(op, "pp") || code_is(op, "mm"))) postfix = !check(p, '_');
      node* operand;
      // A cast followed by '_' takes a list of expressions closed by 'E' instead of a single
      // operand.
      if (op->kind == nk_cast && check(p, '_'))
        operand = parse_expr_list(p, 'E');
      else if (code && code_is(op, "sP"))
        operand = parse_template_args_body(p);
      else
        operand = parse_expression_body(p);
      // The postfix form is marked by a binary-operands node whose two sides are the same operand.
      // The prefix form keeps the bare operand.
      if (postfix) operand = make(p, nk_binary_operands, operand, operand);
      return make(p, nk_unary, op, operand);
    }
    case 2: {
      if (!code) return nullptr;
      node* left;
      // The left operand depends on the code. The named casts take a type, fold codes starting
      // with 'f' take the folded operator's name, "di" takes a designator name, and all other
      // codes take an expression.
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
        // After "dt" or "pt", a member spelled "gs..." or "sr..." is an expression. Otherwise the
        // member is an unqualified name with optional template arguments.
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
      // "qu" and "dX" read three expressions. Folds read an operator name and then two
      // expressions.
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
        // A new-expression reads its placement list up to '_', then the type, then an initializer.
        // The initializer is 'E' for none, "pi" with a list, or "il" left unconsumed so that the
        // expression parser reads it as a braced list.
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
      // The tree is op, then first, then a pair of second and third. third is null for a
      // new-expression without an initializer.
      return make(p, nk_ternary, op,
                  make(p, nk_ternary_first, first, make(p, nk_ternary_rest, second, third)));
    }
    default: return nullptr;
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
    // An unresolved name whose next character starts a name is parsed as a prefix without
    // recording substitutions, and a closing 'E' is optional. Any other next character makes the
    // scope a type.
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
      // "fpT" is index 0, and a parsed number n becomes n + 1, so numbered parameters never
      // collide with it.
      if (number < 0 || number == INT_MAX) return nullptr;
      index = static_cast<int64_t>(number) + 1;
    }
    return make_number_kind(p, nk_function_param, index);
  }
  // A source name, or "on" followed by an operator name, is an unresolved name with optional
  // template arguments.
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
    // 'u' is a vendor expression: a source name and then template arguments up to 'E', read
    // without a leading 'I'.
    return make(p, nk_vendor_expr, name, parse_template_args_body(p));
  }
  // Any other code falls to the operator table, and an unknown code yields null.
  return parse_operator_expression(p);
}

}  // namespace itanium_detail
