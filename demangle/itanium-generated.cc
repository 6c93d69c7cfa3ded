// The Itanium parser's names of compiler-generated entities: virtual tables and thunks with
// their call offsets, typeinfo, guard variables, reference temporaries and the like.
#include "demangle/itanium-parse-internal.h"

namespace itanium_detail {

// 'h' number '_' or 'v' number '_' number '_'; the numbers are discarded. With c == 0 the
// letter is read from the input.
bool parse_call_offset(parser& p, char c) {
  // parse_special_name passes 'h' or 'v' after reading the letter itself. The covariant thunk
  // passes '\0' twice, so each of its two offsets reads its own letter.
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
  // The parsed numbers are not kept, so the '_' separators are what decide whether the offset is
  // well formed.
  return check(p, '_');
}

node* parse_java_resource(parser& p) {
  // The count covers the '_' and the text after it. "5_a$Sb" leaves 4 characters, which become
  // "a", '/', "b".
  int length = parse_number(p);
  if (length <= 1) return nullptr;
  if (!check(p, '_')) return nullptr;
  long remaining = length - 1;
  if (p.end - p.pos < remaining) return nullptr;
  node* result = nullptr;
  while (remaining > 0) {
    node* piece;
    if (peek(p) == '$') {
      // An escape needs both of its characters inside the counted length.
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
    // Pieces are joined into left-nested compound names in input order.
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
        // A thunk's target is a full encoding, so the thunk prints with the target's signature.
        return make(p, nk_thunk, parse_encoding(p, false), nullptr);
      case 'v':
        if (!parse_call_offset(p, 'v')) return nullptr;
        return make(p, nk_virtual_thunk, parse_encoding(p, false), nullptr);
      case 'c':
        // A covariant thunk carries two call offsets, and both must parse.
        if (!parse_call_offset(p, '\0') || !parse_call_offset(p, '\0')) return nullptr;
        return make(p, nk_covariant_thunk, parse_encoding(p, false), nullptr);
      case 'C': {
        node* derived = parse_type(p);
        if (!derived) return nullptr;
        if (parse_number(p) < 0 || !check(p, '_')) return nullptr;
        node* base = parse_type(p);
        // The input order is derived type, number, '_', base type. The node stores base on the
        // left and derived on the right.
        return make(p, nk_construction_vtable, base, derived);
      }
      default: return nullptr;
    }
  }
  if (check(p, 'G')) {
    switch (next_char(p)) {
      case 'V': return make(p, nk_guard, parse_name(p, false), nullptr);
      case 'R': {
        node* name = parse_name(p, false);
        if (!name) return nullptr;
        // A reference temporary keeps its trailing number as a number node beside the name.
        return make(p, nk_reference_temp, name, make_number_kind(p, nk_number, parse_number(p)));
      }
      case 'A': return make(p, nk_hidden_alias, parse_encoding(p, false), nullptr);
      case 'T':
        // After "GT" a further letter is consumed. 'n' gives the non-transactional clone, and any
        // other letter gives the transactional one.
        if (next_char(p) == 'n')
          return make(p, nk_nontransaction_clone, parse_encoding(p, false), nullptr);
        return make(p, nk_transaction_clone, parse_encoding(p, false), nullptr);
      case 'r': return parse_java_resource(p);
      case 'I': {
        node* module = nullptr;
        // A module initializer needs at least one 'W' module name.
        if (!parse_module_names(p, &module) || !module) return nullptr;
        return make(p, nk_module_init, module, nullptr);
      }
      default: return nullptr;
    }
  }
  return nullptr;
}

// Whether a function encoding with this name carries its return type: template functions
// other than constructors, destructors and conversion operators do.

}  // namespace itanium_detail
