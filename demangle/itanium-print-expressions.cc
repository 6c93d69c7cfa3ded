// The Itanium printer's expressions: operators with their parentheses, folds, designators,
// literals, lambdas, pack expansions and template argument lists.
#include "demangle/itanium-print-internal.h"
#include "support/chartab.h"

namespace itanium_detail {

// Operator nodes print their stored name text directly; any other operator form goes through
// print_node.
void print_expr_op(printer& pr, int options, node* op) {
  if (op && op->kind == nk_operator)
    append_text(pr, op->u.oper->name, static_cast<std::size_t>(op->u.oper->name_length));
  else
    print_node(pr, options, op);
}

// Names, qualified names, initializer lists and function parameters print bare. Anything else,
// including null, is parenthesized, so an operand a+b prints "(a+b)".
void print_subexpr(printer& pr, int options, node* n) {
  bool simple = n && (n->kind == nk_name || n->kind == nk_qualified || n->kind == nk_init_list ||
                      n->kind == nk_function_param);
  if (!simple) append_char(pr, '(');
  print_node(pr, options, n);
  if (!simple) append_char(pr, ')');
}

bool is_designator(const node* n) {
  if (!n || (n->kind != nk_binary && n->kind != nk_ternary)) return false;
  const node* op = left_of(n);
  // Designators are di (".field="), dx ("[index]=") and dX ("[first ... last]=").
  return operator_code_is(op, "di") || operator_code_is(op, "dx") || operator_code_is(op, "dX");
}

// Fold expressions: (... op X), (X op ...), (A op ... op B).
bool print_fold(printer& pr, int options, node* n) {
  node* op = left_of(n);
  // Fold operators have codes starting with 'f'. The second character is 'l' for a left unary
  // fold, 'r' for a right unary fold, and 'L' or 'R' for a binary fold.
  if (!op || op->kind != nk_operator || op->u.oper->code[0] != 'f') return false;
  node* operands = right_of(n);
  node* fold_op = left_of(operands);
  node* first = right_of(operands);
  node* second = nullptr;
  // A binary fold keeps its two operands in a ternary_rest node.
  if (first && first->kind == nk_ternary_rest) {
    second = right_of(first);
    first = left_of(first);
  }
  // A left fold reads "(... op first)"; a right fold "(first op ...)", and a binary fold goes on
  // with " op second".
  char which = op->u.oper->code[1];
  bool left = which == 'l';
  bool binary = which == 'L' || which == 'R';
  // Any other second character fails the printer but reports the node as handled.
  if (!left && !binary && which != 'r') {
    fail(pr);
    return true;
  }
  // The enclosing pack index is set aside while the fold prints and restored afterwards. For
  // example, a binary fold with '+' over a and b prints "(a+...+b)".
  int held = pr.pack_index;
  pr.pack_index = -1;
  append_char(pr, '(');
  if (left) {
    append_text(pr, "...");
    print_expr_op(pr, options, fold_op);
  }
  print_subexpr(pr, options, first);
  if (!left) {
    print_expr_op(pr, options, fold_op);
    append_text(pr, "...");
  }
  if (binary) {
    print_expr_op(pr, options, fold_op);
    print_subexpr(pr, options, second);
  }
  append_char(pr, ')');
  pr.pack_index = held;
  return true;
}

bool print_designator(printer& pr, int options, node* n) {
  if (!is_designator(n)) return false;
  // 'i' opens with '.' and closes with no bracket, while 'x' and 'X' are bracketed. With 'X',
  // value holds the range end on its left and the assigned value on its right.
  char which = left_of(n)->u.oper->code[1];
  node* operands = right_of(n);
  node* first = left_of(operands);
  node* value = right_of(operands);
  append_char(pr, which == 'i' ? '.' : '[');
  print_node(pr, options, first);
  if (which == 'X') {
    if (!value) {
      fail(pr);
      return true;
    }
    append_text(pr, " ... ");
    print_node(pr, options, left_of(value));
    value = right_of(value);
  }
  if (which != 'i') append_char(pr, ']');
  // Nested designators chain without '=', so di a (di b x) prints ".a.b=x".
  if (is_designator(value)) {
    print_node(pr, options, value);
  } else {
    append_char(pr, '=');
    print_subexpr(pr, options, value);
  }
  return true;
}

void print_unary(printer& pr, int options, node* n) {
  node* op = left_of(n);
  node* operand = right_of(n);
  if (op->kind == nk_operator) {
    // In the address of a qualified name typed as a function, the type is dropped, so the result
    // reads "&A::f" without a signature.
    if (operator_code_is(op, "ad") && operand->kind == nk_typed && left_of(operand) &&
        left_of(operand)->kind == nk_qualified && right_of(operand) &&
        right_of(operand)->kind == nk_function_type)
      operand = left_of(operand);
    // A binary_operands operand marks the postfix form: the left operand prints first, then the
    // operator.
    if (operand->kind == nk_binary_operands) {
      print_subexpr(pr, options, left_of(operand));
      print_expr_op(pr, options, op);
      return;
    }
    if (operator_code_is(op, "sZ")) {
      // sZ prints the length of the pack found in the operand as a number.
      append_number(pr, pack_length(find_pack(pr, operand, 0)));
      return;
    }
    if (operator_code_is(op, "sP")) {
      append_number(pr, args_length(pr, operand));
      return;
    }
  }
  // Casts print "(type)" before the operand.
  if (op->kind == nk_cast) {
    append_char(pr, '(');
    print_node(pr, options, left_of(op));
    append_char(pr, ')');
  } else {
    print_expr_op(pr, options, op);
  }
  if (operator_code_is(op, "gs")) {
    print_node(pr, options, operand);
  } else if (operator_code_is(op, "st") || operator_code_is(op, "nx")) {
    append_char(pr, '(');
    print_node(pr, options, operand);
    append_char(pr, ')');
  } else {
    print_subexpr(pr, options, operand);
  }
}

void print_binary(printer& pr, int options, node* n) {
  node* op = left_of(n);
  node* operands = right_of(n);
  if (operands->kind != nk_binary_operands) {
    fail(pr);
    return;
  }
  node* left = left_of(operands);
  node* right = right_of(operands);
  // Named casts print in the form "static_cast<T>(x)".
  if (operator_code_is(op, "cc") || operator_code_is(op, "dc") || operator_code_is(op, "rc") ||
      operator_code_is(op, "sc")) {
    print_expr_op(pr, options, op);
    append_char(pr, '<');
    print_node(pr, options, left);
    append_text(pr, ">(");
    print_node(pr, options, right);
    append_char(pr, ')');
    return;
  }
  if (print_fold(pr, options, n)) return;
  if (print_designator(pr, options, n)) return;
  // An operator named exactly ">" is wrapped in parentheses so it cannot end an enclosing template
  // argument list.
  const bool greater =
      op->kind == nk_operator && op->u.oper->name_length == 1 && op->u.oper->name[0] == '>';
  if (greater) append_char(pr, '(');
  const bool call = operator_code_is(op, "cl");
  // A call prints the callee, then the parenthesized arguments, with no operator text. A typed
  // callee must have a function type, and only its name is printed.
  if (call && left->kind == nk_typed) {
    if (!right_of(left) || right_of(left)->kind != nk_function_type) {
      fail(pr);
      return;
    }
    print_subexpr(pr, options, left_of(left));
  } else {
    print_subexpr(pr, options, left);
  }
  // ix prints as a subscript, as in "a[i]".
  if (operator_code_is(op, "ix")) {
    append_char(pr, '[');
    print_node(pr, options, right);
    append_char(pr, ']');
  } else {
    if (!call) print_expr_op(pr, options, op);
    print_subexpr(pr, options, right);
  }
  if (greater) append_char(pr, ')');
}

void print_ternary(printer& pr, int options, node* n) {
  node* op = left_of(n);
  node* first_node = right_of(n);
  if (first_node->kind != nk_ternary_first || !right_of(first_node) ||
      right_of(first_node)->kind != nk_ternary_rest) {
    fail(pr);
    return;
  }
  if (print_fold(pr, options, n)) return;
  if (print_designator(pr, options, n)) return;
  node* first = left_of(first_node);
  node* second = left_of(right_of(first_node));
  node* third = right_of(right_of(first_node));
  // qu prints as "a?b : c", with the operator's own name text supplying the "?".
  if (operator_code_is(op, "qu")) {
    print_subexpr(pr, options, first);
    print_expr_op(pr, options, op);
    print_subexpr(pr, options, second);
    append_text(pr, " : ");
    print_subexpr(pr, options, third);
    return;
  }
  append_text(pr, "new ");
  // Any other ternary is printed as a new-expression. The placement part prints only when the
  // first operand has a left side.
  if (first && left_of(first)) {
    print_subexpr(pr, options, first);
    append_char(pr, ' ');
  }
  print_node(pr, options, second);
  if (third) print_subexpr(pr, options, third);
}

void print_literal(printer& pr, int options, node* n) {
  node* type = left_of(n);
  node* value = right_of(n);
  const bool negative = n->kind == nk_negative_literal;
  builtin_print_kind kind = bpk_default;
  if (type->kind == nk_builtin) {
    kind = type->u.builtin->print;
    switch (kind) {
      case bpk_int:
      case bpk_unsigned:
      case bpk_long:
      case bpk_unsigned_long:
      case bpk_long_long:
      case bpk_unsigned_long_long:
        if (value->kind == nk_name) {
          if (negative) append_char(pr, '-');
          print_node(pr, options, value);
          static const char* const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
          // suffixes is indexed by the print kind, so these integer kinds must stay below 7. An
          // unsigned long 42 prints "42ul".
          append_cstr(pr, suffixes[kind]);
          return;
        }
        break;
      case bpk_bool:
        // Only a one-character, non-negative "0" or "1" becomes false or true.
        if (value->kind == nk_name && value->u.name.length == 1 && !negative) {
          if (value->u.name.text[0] == '0') {
            append_text(pr, "false");
            return;
          }
          if (value->u.name.text[0] == '1') {
            append_text(pr, "true");
            return;
          }
        }
        break;
      default: break;
    }
  }
  // The fallback is "(type)value" with an optional '-'. Float values are wrapped in brackets, as
  // in "(double)[...]".
  append_char(pr, '(');
  print_node(pr, options, type);
  append_char(pr, ')');
  if (negative) append_char(pr, '-');
  if (kind == bpk_float) append_char(pr, '[');
  print_node(pr, options, value);
  if (kind == bpk_float) append_char(pr, ']');
}

void print_java_identifier(printer& pr, const char* s, int length) {
  const char* end = s + length;
  for (const char* p = s; p < end; ++p) {
    // "__U" followed by hex digits and '_' stands for one byte, so "a__U41_b" prints "aAb". A
    // value of zero, a value above 0xff, or a missing '_' prints the text unchanged.
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned value = 0;
      const char* q = p + 3;
      for (; q < end && hex_p(static_cast<unsigned char>(*q)); ++q) {
        value = value * 16 + hex_value(static_cast<unsigned char>(*q));
        if (value > 0xff) break;
      }
      if (q > p + 3 && q < end && *q == '_' && value > 0 && value <= 0xff) {
        append_char(pr, static_cast<char>(value));
        p = q;
        continue;
      }
    }
    append_char(pr, *p);
  }
}

void print_lambda(printer& pr, int options, node* n) {
  append_text(pr, "{lambda");
  node* params = n->u.node_number.node;
  // The lambda's template head is pushed as a template_scope while it prints and popped
  // afterwards.
  int held_count = pr.lambda_template_params;
  pr.lambda_template_params = 0;
  template_scope scope{pr.templates, nullptr};
  pr.templates = &scope;
  if (params && params->kind == nk_template_head) {
    scope.tmpl = params;
    append_char(pr, '<');
    for (node* decl = left_of(params); decl && !pr.failed; decl = right_of(decl)) {
      if (pr.lambda_template_params++) append_text(pr, ", ");
      print_node(pr, options, decl);
      append_char(pr, ' ');
      const node* declared = decl->kind == nk_template_pack_parm ? left_of(decl) : decl;
      print_lambda_param_name(pr, declared ? declared->kind : -1, pr.lambda_template_params - 1);
    }
    append_char(pr, '>');
    params = right_of(params);
  }
  // lambda_template_params stays nonzero while the parameter list prints, so print_pack_expansion
  // does not expand packs inside it.
  ++pr.lambda_template_params;
  append_char(pr, '(');
  print_node(pr, options, params);
  pr.lambda_template_params = held_count;
  pr.templates = scope.next;
  append_text(pr, ")#");
  // The stored number is zero-based: number 0 prints "#1".
  append_number(pr, static_cast<int64_t>(n->u.node_number.number) + 1);
  append_char(pr, '}');
}

void print_pack_expansion(printer& pr, int options, node* n) {
  node* pattern = left_of(n);
  // With a pack found, the pattern repeats once per element, with pack_index set and separated by
  // ", ". Without one, it prints the parenthesized pattern followed by "...".
  node* pack = pr.lambda_template_params ? nullptr : find_pack(pr, pattern, 0);
  if (!pack) {
    print_subexpr(pr, options, pattern);
    append_text(pr, "...");
    return;
  }
  int length = pack_length(pack);
  int held = pr.pack_index;
  for (int i = 0; i < length && !pr.failed; ++i) {
    pr.pack_index = i;
    print_node(pr, options, pattern);
    if (i < length - 1) append_text(pr, ", ");
  }
  pr.pack_index = held;
}

void print_template(printer& pr, int options, node* n) {
  const node* held_template = pr.current_template;
  pr.current_template = n;
  // Pending modifiers and the current template are detached while the name and arguments print,
  // then restored.
  pending_modifier* held = pr.modifiers;
  pr.modifiers = nullptr;
  node* name = left_of(n);
  // Under DEM_JAVA, JArray<T> prints as "T[]".
  if ((options & DEM_JAVA) && name->kind == nk_name && name->u.name.length == 6 &&
      std::memcmp(name->u.name.text, "JArray", 6) == 0) {
    print_node(pr, options, right_of(n));
    append_text(pr, "[]");
  } else {
    print_node(pr, options, name);
    // The spaces keep adjacent brackets from forming "<<" or ">>", as in "A<B<int> >".
    if (pr.last == '<') append_char(pr, ' ');
    append_char(pr, '<');
    print_node(pr, options, right_of(n));
    if (pr.last == '>') append_char(pr, ' ');
    append_char(pr, '>');
  }
  pr.modifiers = held;
  pr.current_template = held_template;
}

void print_list(printer& pr, int options, node* n) {
  if (left_of(n)) print_node(pr, options, left_of(n));
  if (!right_of(n)) return;
  // Flushing first keeps the two separator bytes in the staging buffer, so they can still be taken
  // back.
  if (pr.used >= staging_size - 2) flush(pr);
  append_text(pr, ", ");
  int used = pr.used;
  unsigned long flushes = pr.flush_count;
  print_node(pr, options, right_of(n));
  // An unchanged used count and flush count mean the right side printed nothing.
  if (pr.flush_count == flushes && pr.used == used && !pr.failed) {
    // An empty argument pack printed nothing: take the separator back.
    pr.used -= 2;
    pr.output -= 2;
  }
}

// Each kind prints through a function of its own, so that the dispatcher stays small: the
// printer recurses through it once per level of the tree.

}  // namespace itanium_detail
