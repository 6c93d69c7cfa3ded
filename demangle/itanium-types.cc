// The Itanium parser's types: qualifiers, builtin, function, array, vector and member-pointer
// types, and parameter lists.
#include "demangle/itanium-parse-internal.h"

namespace itanium_detail {

bool next_is_type_qualifier(const parser& p) {
  // Only peeks and consumes nothing. r, V and K qualify alone; a D counts only when followed by x,
  // o, O or w, the second letters that parse_cv_qualifiers_into handles.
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
  // The start of the chain is kept so the wrappers can be revisited once it is known whether a
  // function type follows.
  node** start = slot;
  while (next_is_type_qualifier(p)) {
    char c = peek(p);
    advance(p, 1);
    demangle_node_kind kind;
    node* right = nullptr;
    if (c == 'r') {
      // In member context each cv letter becomes the _this kind, which qualifies the implicit
      // object.
      kind = member ? nk_restrict_this : nk_restrict;
    } else if (c == 'V') {
      kind = member ? nk_volatile_this : nk_volatile;
    } else if (c == 'K') {
      kind = member ? nk_const_this : nk_const;
    } else {
      // next_char consumes the second letter of the D pair: x gives transaction_safe, o and O give
      // noexcept, and w gives a throw specification.
      char d = next_char(p);
      if (d == 'x') {
        kind = nk_transaction_safe;
      } else if (d == 'o' || d == 'O') {
        kind = nk_noexcept;
        // DO carries a noexcept expression and Dw a parameter list, and each must be closed by
        // 'E', or the whole parse fails.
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
    // Each wrapper's left slot receives the next one, so "rVK" builds
    // restrict(volatile(const(...))) and the first letter read ends up outermost.
    if (!*slot) return false;
    slot = &(*slot)->u.pair.left;
  }
  // Only the cv wrappers are rewritten; transaction-safe, noexcept and throw wrappers keep their
  // kinds. For example, "KF...E" turns const into const_this.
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
  // On success *inner is the empty left slot of the innermost wrapper, or the original slot when
  // no qualifier was read.
  return true;
}

node* parse_bare_function_type(parser& p, bool has_return_type) {
  // A leading 'J' forces a return type even when the caller asked for none.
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
  // The return type goes on the left, and stays null when there is none; the parameters go on the
  // right.
  return make(p, nk_function_type, return_type, params);
}

node* parse_ref_qualifier(parser& p, node* sub) {
  char c = peek(p);
  // Without 'R' or 'O' the function node is returned unchanged. Otherwise it is wrapped so the
  // ref-qualifier prints after it.
  if (c != 'R' && c != 'O') return sub;
  advance(p, 1);
  return make(p, c == 'R' ? nk_lvalue_this : nk_rvalue_this, sub, nullptr);
}

node* parse_function_type(parser& p) {
  production guard(p);
  if (!guard.ok()) return nullptr;
  // Function nesting is counted only when DEM_NO_RECURSE_LIMIT is unset, and the single exit below
  // undoes the increment on every path.
  const bool limited = (p.options & DEM_NO_RECURSE_LIMIT) == 0;
  if (limited) {
    if (p.function_nesting > DEM_RECURSION_LIMIT) return nullptr;
    ++p.function_nesting;
  }
  node* result = nullptr;
  // The expected form is F [Y] return-type params [R|O] E. A missing 'F' or closing 'E' yields
  // null.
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
    // The list ends at end of input, 'E', '.' or 'Q', and the stop character is left unconsumed
    // for the caller.
    if (c == '\0' || c == 'E' || c == '.' || c == 'Q') break;
    // Without this check, the 'R' or 'O' that qualifies the function would be taken as a reference
    // parameter type, whose parse would then hit the 'E'.
    if ((c == 'R' || c == 'O') && peek_next(p) == 'E') break;  // a function's ref-qualifier
    if (!append_to_list(p, nk_arg_list, parse_type(p), &slot)) return nullptr;
  }
  // An empty parameter list is an error, since at least one type, possibly void, is required.
  if (!list) return nullptr;
  // A lone void parameter means no parameters, so "Fvv" keeps a list cell whose left side is null.
  if (!right_of(list) && left_of(list)->kind == nk_builtin &&
      left_of(list)->u.builtin->print == bpk_void)
    list->u.pair.left = nullptr;
  return list;
}

node* parse_array_type(parser& p) {
  if (!check(p, 'A')) return nullptr;
  node* dimension = nullptr;
  char c = peek(p);
  // "A_" has no dimension; digits become a name node holding the digit text, e.g. "A10_i" gives
  // "10" with element int; anything else is parsed as an expression.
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
  // "Dv_" is followed by an expression dimension; otherwise a plain number is read, e.g. "Dv4_f"
  // gives number 4 with element float.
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
  // The class type goes on the left and the member type on the right, e.g. "M1AFvvE" is a pointer
  // to a member function of A.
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
    // Example "KFvvRE": the chain becomes const_this(lvalue_this(function)). The swap turns it
    // into lvalue_this(const_this(function)), so the cv-qualifier prints before the ref-qualifier.
    if ((*inner)->kind == nk_rvalue_this || (*inner)->kind == nk_lvalue_this) {
      // The ref-qualifier prints after the cv-qualifiers: move it outside the chain.
      node* function = left_of(*inner);
      (*inner)->u.pair.left = result;
      result = *inner;
      *inner = function;
    }
    // The whole qualified type is recorded as one substitution, on top of whatever the inner parse
    // recorded.
    if (!add_sub(p, result)) return nullptr;
    return result;
  }

  // Builtin types are never substitution candidates. Of the D codes, only decltype, pack expansion
  // and vector types are.
  bool can_substitute = true;
  node* result = nullptr;
  char c = peek(p);
  switch (c) {
    case 'a':
    case 'b':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'h':
    case 'i':
    case 'j':
    case 'l':
    case 'm':
    case 'n':
    case 'o':
    case 's':
    case 't':
    case 'v':
    case 'w':
    case 'x':
    case 'y':
    case 'z':
      // The letter indexes the builtin table directly, e.g. 'i' is 8, int.
      result = make_builtin(p, c - 'a');
      advance(p, 1);
      can_substitute = false;
      break;
    case 'u':
      advance(p, 1);
      result = make(p, nk_vendor_type, parse_source_name(p), nullptr);
      break;
    case 'F': result = parse_function_type(p); break;
    case 'A': result = parse_array_type(p); break;
    case 'M': result = parse_member_pointer(p); break;
    case 'T':
      result = parse_template_param(p);
      if (result && peek(p) == 'I') {
        if (!p.is_conversion) {
          // Outside a conversion operator, the template parameter is recorded as a substitution
          // before the template that wraps it.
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
            // Backtracking is pointless once the input has run out, so the parse fails instead.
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
      // O, P, R, C and G map to rvalue reference, pointer, lvalue reference, complex and
      // imaginary, each wrapping the type that follows.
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
      // The vendor qualifier's name may carry template arguments. The node holds the qualified
      // type on the left and the qualifier on the right.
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
        case 'a': result = make_name(p, "auto", 4); break;
        case 'c': result = make_name(p, "decltype(auto)", 14); break;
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
          // "DF16b" gives the bfloat16 row; a 'b' after any other width fails.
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
          // "DF32_" gives bits 32 with no suffix, and "DF32x" gives suffix 'x'. The widths
          // accepted are 0 to 0xffff, and the advance consumes the '_' or 'x'.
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
        // An unknown D letter fails the parse.
        default: return nullptr;
      }
      break;
    }
    // Any other character is read as a name and returned directly, bypassing the substitution step
    // below.
    default: return parse_name(p, true);
  }
  if (!result) return nullptr;
  if (can_substitute && !add_sub(p, result)) return nullptr;
  return result;
}

}  // namespace itanium_detail
