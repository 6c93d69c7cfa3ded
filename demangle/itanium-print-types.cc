// The Itanium printer's declarators: pointer, reference, cv and member-pointer modifiers held
// back until the declarator they wrap is printed, and function and array types.
#include "demangle/itanium-print-internal.h"

namespace itanium_detail {

// Prints one modifier's own text. Qualifiers carry their leading space, while pointer and
// reference marks attach with none.
void print_modifier(printer& pr, int options, node* mod) {
  switch (mod->kind) {
    case nk_restrict:
    case nk_restrict_this: append_text(pr, " restrict"); return;
    case nk_volatile:
    case nk_volatile_this: append_text(pr, " volatile"); return;
    case nk_const:
    case nk_const_this: append_text(pr, " const"); return;
    case nk_transaction_safe: append_text(pr, " transaction_safe"); return;
    case nk_noexcept:
    case nk_throw_spec:
      append_cstr(pr, mod->kind == nk_noexcept ? " noexcept" : " throw");
      if (right_of(mod)) {
        append_char(pr, '(');
        print_node(pr, options, right_of(mod));
        append_char(pr, ')');
      }
      return;
    case nk_lvalue_this: append_text(pr, " &"); return;
    case nk_rvalue_this: append_text(pr, " &&"); return;
    // Prints nothing here; print_function_type writes "this " at the start of the parameter list.
    case nk_explicit_object: return;
    case nk_vendor_qualifier:
      append_char(pr, ' ');
      print_node(pr, options, right_of(mod));
      return;
    case nk_pointer:
      if ((options & DEM_JAVA) == 0) append_char(pr, '*');
      return;
    case nk_lvalue_ref: append_char(pr, '&'); return;
    case nk_rvalue_ref: append_text(pr, "&&"); return;
    case nk_complex: append_text(pr, " _Complex"); return;
    case nk_imaginary: append_text(pr, " _Imaginary"); return;
    case nk_member_pointer:
      // The class is spaced from the text before it but not from an opening parenthesis: int A::*
      // versus (A::*).
      if (pr.last != '(') append_char(pr, ' ');
      print_node(pr, options, left_of(mod));
      append_text(pr, "::*");
      return;
    case nk_vector_type:
      append_text(pr, " __vector(");
      print_node(pr, options, left_of(mod));
      append_char(pr, ')');
      return;
    case nk_typed: print_node(pr, options, left_of(mod)); return;
    default: print_node(pr, options, mod); return;
  }
}

// Prints the pending entries not yet printed, innermost first, each under the template stack saved
// when it was pushed. With suffix false, function qualifiers are skipped and left for the pass
// after a parameter list. A function or array type takes the remaining entries as its own
// declarator and ends the walk.
void print_modifier_list(printer& pr, int options, pending_modifier* mods, bool suffix) {
  for (; mods && !pr.failed; mods = mods->next) {
    if (mods->printed || (!suffix && is_function_qualifier(mods->mod->kind))) continue;
    // The entry is marked before it prints, so the code that pushed it sees it placed and does not
    // print it again.
    mods->printed = true;
    template_scope* hold = pr.templates;
    pr.templates = mods->templates;
    node* m = mods->mod;
    if (m->kind == nk_function_type) {
      print_function_type(pr, options, m, mods->next);
      pr.templates = hold;
      return;
    }
    if (m->kind == nk_array_type) {
      print_array_type(pr, options, m, mods->next);
      pr.templates = hold;
      return;
    }
    if (m->kind == nk_local) {
      // The qualifiers of the entity were pulled onto the stack already; the encoding sees no
      // modifiers.
      pending_modifier* held = pr.modifiers;
      pr.modifiers = nullptr;
      print_node(pr, options, left_of(m));
      pr.modifiers = held;
      append_scope_separator(pr, options);
      node* entity = right_of(m);
      if (entity && entity->kind == nk_default_arg) {
        // The stored number is zero-based: 0 prints {default arg#1}::.
        append_text(pr, "{default arg#");
        append_number(pr, static_cast<int64_t>(entity->u.node_number.number) + 1);
        append_text(pr, "}::");
        entity = entity->u.node_number.node;
      }
      while (entity && is_function_qualifier(entity->kind)) entity = left_of(entity);
      print_node(pr, options, entity);
      pr.templates = hold;
      return;
    }
    print_modifier(pr, options, m);
    pr.templates = hold;
  }
}

// Pushes `mod` as a pending modifier, prints `inner`, and prints the modifier itself if
// nothing inside placed it.
void print_with_modifier(printer& pr, int options, node* mod, node* inner) {
  // The entry lives in this frame and is popped as soon as inner returns, so the list never keeps
  // it. printed tells whether a declarator inside placed it.
  pending_modifier entry{pr.modifiers, mod, false, pr.templates};
  pr.modifiers = &entry;
  print_node(pr, options, inner);
  pr.modifiers = entry.next;
  if (!entry.printed) print_modifier(pr, options, mod);
}

// A reference to a template parameter collapses with a reference the argument already is.
void print_reference_to_param(printer& pr, int options, node* n) {
  node* mod = n;
  node* inner = left_of(n);
  template_scope* saved_templates = nullptr;
  bool restore = false;
  {
    node* param = inner;
    // On the first visit, the template stack in force is saved against the parameter.
    if (param->saved_scope == 0) {
      if (!save_scope(pr, param)) {
        fail(pr);
        return;
      }
    } else {
      bool found = false;
      // If the parameter, or this reference at a level other than the innermost component, is
      // already on the component chain, the current scope stands. Otherwise the saved scope is put
      // in force, so a visit through a substitution resolves the same way as the first.
      for (component* c = pr.components; c; c = c->parent) {
        if (c->n == param || (c->n == n && c != pr.components)) {
          found = true;
          break;
        }
      }
      if (!found) {
        long slot = param->saved_scope - 1;
        if (slot < 0 || slot >= pr.scope_count || pr.scopes[slot].param != param) {
          fail(pr);
          return;
        }
        saved_templates = pr.templates;
        pr.templates = pr.scopes[slot].templates;
        restore = true;
      }
    }
    node* a = lookup_template_argument(pr, param);
    if (a && a->kind == nk_template_arg_list) a = index_template_argument(a, pr.pack_index);
    if (!a) {
      if (restore) pr.templates = saved_templates;
      fail(pr);
      return;
    }
    // An lvalue argument, or one of n's kind, supplies the reference; an rvalue argument under an
    // lvalue n keeps n. T& or T&& with T = int& gives int&, T& with T = int&& gives int&, and T&&
    // with T = int&& gives int&&. Any other argument leaves n over the parameter.
    if (a->kind == nk_lvalue_ref || a->kind == n->kind) {
      mod = a;
      inner = left_of(a);
    } else if (a->kind == nk_rvalue_ref) {
      inner = left_of(a);
    }
  }
  print_with_modifier(pr, options, mod, inner);
  // The scope is restored only after printing, so the whole referent resolves under the saved
  // scope.
  if (restore) pr.templates = saved_templates;
}

void print_reference(printer& pr, int options, node* n) {
  node* inner = left_of(n);
  // Collapsing applies only outside lambda template parameters, and only when the referent is a
  // parameter.
  if (pr.lambda_template_params == 0 && inner && inner->kind == nk_template_param)
    print_reference_to_param(pr, options, n);
  else
    print_with_modifier(pr, options, n, inner);
}

// ---------------------------------------------------------------------------------------------
// Declarators.

void print_function_type(printer& pr, int options, node* n, pending_modifier* mods) {
  // Scans the unprinted entries up to the first declarator. A pointer or reference needs
  // parentheses, and a qualifier or member pointer needs a space as well. An explicit object is
  // noted, and an entry already printed ends the scan.
  bool need_paren = false;
  bool need_space = false;
  bool explicit_object = false;
  for (pending_modifier* m = mods; m; m = m->next) {
    if (m->printed) break;
    switch (m->mod->kind) {
      case nk_pointer:
      case nk_lvalue_ref:
      case nk_rvalue_ref: need_paren = true; break;
      case nk_restrict:
      case nk_volatile:
      case nk_const:
      case nk_vendor_qualifier:
      case nk_complex:
      case nk_imaginary:
      case nk_member_pointer:
        need_space = true;
        need_paren = true;
        break;
      case nk_explicit_object: explicit_object = true; break;
      default: break;
    }
    if (need_paren) break;
  }
  if (need_paren) {
    // A space comes before the parenthesis except right after '(' or '*', giving int (*)(int).
    if (!need_space && pr.last != '(' && pr.last != '*') need_space = true;
    if (need_space && pr.last != ' ') append_char(pr, ' ');
    append_char(pr, '(');
  }
  pending_modifier* held = pr.modifiers;
  // The list is cleared so the parameter types don't reach the outer pending entries. It is
  // restored at the end.
  pr.modifiers = nullptr;
  // Declarators print inside the parentheses. Kinds that is_function_qualifier picks wait for the
  // suffix pass after the parameter list.
  print_modifier_list(pr, options, mods, false);
  if (need_paren) append_char(pr, ')');
  append_char(pr, '(');
  if (explicit_object) append_text(pr, "this ");
  if (right_of(n)) print_node(pr, options, right_of(n));
  append_char(pr, ')');
  print_modifier_list(pr, options, mods, true);
  pr.modifiers = held;
}

// The first unprinted entry decides the spacing. Another array type joins with no space, as in int
// [2][3]. Anything else is wrapped in " (" and ")", as in int (*) [3]. With nothing pending, a
// plain space gives int [3].
void print_array_type(printer& pr, int options, node* n, pending_modifier* mods) {
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    for (pending_modifier* m = mods; m; m = m->next) {
      if (!m->printed) {
        if (m->mod->kind == nk_array_type) {
          need_space = false;
        } else {
          need_paren = true;
          need_space = true;
        }
        break;
      }
    }
    if (need_paren) append_text(pr, " (");
    print_modifier_list(pr, options, mods, false);
    if (need_paren) append_char(pr, ')');
  }
  if (need_space) append_char(pr, ' ');
  append_char(pr, '[');
  if (left_of(n)) print_node(pr, options, left_of(n));
  append_char(pr, ']');
}

// The array goes on the stack first. Cv entries at the head of the outer stack, at most three,
// move in front of it and are marked printed outside, so only these copies print. If the element
// type places the array, nothing more is done. Otherwise the moved qualifiers follow the element,
// then the brackets: const over int[3] gives int const [3].
void print_array(printer& pr, int options, node* n) {
  pending_modifier* held = pr.modifiers;
  pending_modifier entries[4];
  entries[0] = {held, n, false, pr.templates};
  pr.modifiers = &entries[0];
  int count = 1;
  // Qualifiers of the array apply to its elements: move them inside.
  for (pending_modifier* m = held; m && is_cv(m->mod->kind); m = m->next) {
    if (m->printed) continue;
    if (count >= 4) {
      fail(pr);
      return;
    }
    entries[count] = *m;
    entries[count].next = pr.modifiers;
    pr.modifiers = &entries[count];
    m->printed = true;
    ++count;
  }
  print_node(pr, options, right_of(n));
  pr.modifiers = held;
  if (entries[0].printed) return;
  while (count > 1) {
    --count;
    print_modifier(pr, options, entries[count].mod);
  }
  print_array_type(pr, options, n, pr.modifiers);
}

// Left is the return type and right the parameters. The return-order options are cleared for the
// inner prints, so nested function types use the default order.
void print_function(printer& pr, int options, node* n) {
  const int inner_options = options & ~(DEM_RETURN_LAST | DEM_RETURN_DROP);
  if (options & DEM_RETURN_LAST) {
    print_function_type(pr, inner_options, n, pr.modifiers);
    if (left_of(n)) print_node(pr, inner_options, left_of(n));
    return;
  }
  if (left_of(n) && (options & DEM_RETURN_DROP) == 0) {
    // The function type travels down as a modifier so that a return type that is itself a
    // declarator can place the parameter list.
    pending_modifier entry{pr.modifiers, n, false, pr.templates};
    pr.modifiers = &entry;
    print_node(pr, inner_options, left_of(n));
    pr.modifiers = entry.next;
    // A return type that placed the function ends the print here. Otherwise a space and the
    // parameter list follow, as in int (int).
    if (entry.printed) return;
    append_char(pr, ' ');
  }
  print_function_type(pr, inner_options, n, pr.modifiers);
}

// Left is a chain of function qualifiers ending in the name, and right is the type. Each link,
// including the name, becomes a pending entry, at most four, so a function type inside places
// them. Entries left unprinted follow the type, each after a space, innermost first.
void print_typed(printer& pr, int options, node* n) {
  pending_modifier* held = pr.modifiers;
  pr.modifiers = nullptr;
  pending_modifier entries[4];
  int count = 0;
  node* name = left_of(n);
  while (name) {
    if (count >= 4) {
      fail(pr);
      pr.modifiers = held;
      return;
    }
    entries[count] = {pr.modifiers, name, false, pr.templates};
    pr.modifiers = &entries[count];
    ++count;
    if (!is_function_qualifier(name->kind)) break;
    name = left_of(name);
  }
  if (!name) {
    fail(pr);
    pr.modifiers = held;
    return;
  }
  if (name->kind == nk_local) {
    // Qualifiers of a local class's member apply to this function.
    name = right_of(name);
    if (name && name->kind == nk_default_arg) name = name->u.node_number.node;
    while (name && is_function_qualifier(name->kind)) {
      if (count >= 4) {
        fail(pr);
        pr.modifiers = held;
        return;
      }
      // Each qualifier of the local entity is slotted just below the top. The local name's entry
      // moves up one place and stays innermost, so it prints before them.
      entries[count] = entries[count - 1];
      entries[count].next = &entries[count - 1];
      pr.modifiers = &entries[count];
      entries[count - 1].mod = name;
      entries[count - 1].printed = false;
      entries[count - 1].templates = pr.templates;
      ++count;
      name = left_of(name);
    }
    if (!name) {
      fail(pr);
      pr.modifiers = held;
      return;
    }
  }
  // A template name's arguments stay in force while the type prints, so its parameters resolve.
  template_scope scope{pr.templates, name};
  const bool is_template = name->kind == nk_template;
  if (is_template) {
    pr.templates = &scope;
    node* args = right_of(name);
    // The tree is changed in place. The name keeps the bare argument list, and the constraints
    // node now wraps the type, so the requires-clause prints after the declarator. A later visit
    // no longer finds the constraints node on the name.
    if (args && args->kind == nk_constraints && right_of(n)) {
      // The requires-clause prints after the whole declarator.
      name->u.pair.right = left_of(args);
      args->u.pair.left = right_of(n);
      n->u.pair.right = args;
    }
  }
  print_node(pr, options, right_of(n));
  if (is_template) pr.templates = scope.next;
  while (count > 0) {
    --count;
    if (!entries[count].printed) {
      append_char(pr, ' ');
      print_modifier(pr, options, entries[count].mod);
    }
  }
  pr.modifiers = held;
}

}  // namespace itanium_detail
