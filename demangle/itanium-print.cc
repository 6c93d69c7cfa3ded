// Printer of Itanium C++ ABI parse trees: turns the demangle_node tree into C++ declaration
// syntax through a 256-byte staging buffer, with stacks of pending declarator modifiers and of
// template scopes that resolve template parameters.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "demangle/itanium-internal.h"
#include "support/chartab.h"

namespace {

using node = demangle_node;

constexpr int print_depth_limit = 1024;
constexpr int staging_size = 256;

struct template_scope {
  template_scope* next;
  const node* tmpl;  // an nk_template, a lambda's template head, or null inside a lambda
};

struct pending_modifier {
  pending_modifier* next;
  node* mod;
  bool printed;
  template_scope* templates;  // the template stack in force when the entry was pushed
};

struct component {
  component* parent;
  const node* n;
};

struct saved_scope {
  const node* param;
  template_scope* templates;
};

// Storage for copies of template stacks; blocks never move, so saved copies stay valid.
struct scope_block {
  scope_block* next;
  long capacity;
  long used;
  template_scope entries[1];
};

struct printer {
  char buf[staging_size];
  int used = 0;
  char last = 0;
  demangle_sink sink = nullptr;
  void* opaque = nullptr;
  template_scope* templates = nullptr;
  pending_modifier* modifiers = nullptr;
  bool failed = false;
  int depth = 0;
  unsigned long flush_count = 0;
  component* components = nullptr;
  saved_scope* scopes = nullptr;
  long scope_count = 0;
  long scope_capacity = 0;
  scope_block* blocks = nullptr;
  int pack_index = 0;
  int lambda_template_params = 0;
  const node* current_template = nullptr;
  // Ceilings that hold whatever the options.
  long output = 0;
  long output_limit = 0;
  long work = 0;
  long work_limit = 0;

  printer() = default;
  printer(const printer&) = delete;
  printer& operator=(const printer&) = delete;
  ~printer() {
    std::free(scopes);
    while (blocks) {
      scope_block* next = blocks->next;
      std::free(blocks);
      blocks = next;
    }
  }
};

void fail(printer& pr) { pr.failed = true; }

bool spend(printer& pr, long amount = 1) {
  pr.work += amount;
  if (pr.work > pr.work_limit) pr.failed = true;
  return !pr.failed;
}

void flush(printer& pr) {
  pr.buf[pr.used] = '\0';
  pr.sink(pr.buf, static_cast<std::size_t>(pr.used), pr.opaque);
  pr.used = 0;
  ++pr.flush_count;
}

void append_char(printer& pr, char c) {
  if (pr.failed) return;
  if (pr.used == staging_size - 1) flush(pr);
  pr.buf[pr.used++] = c;
  pr.last = c;
  if (++pr.output > pr.output_limit) pr.failed = true;
}

// Copies in runs; the buffer is handed on whenever it holds 255 bytes and more text follows,
// exactly as appending one character at a time would.
void append_text(printer& pr, const char* s, std::size_t n) {
  if (pr.failed || n == 0) return;
  if (n > static_cast<std::size_t>(pr.output_limit - pr.output)) {
    pr.failed = true;
    return;
  }
  pr.output += static_cast<long>(n);
  pr.last = s[n - 1];
  for (;;) {
    if (pr.used == staging_size - 1) flush(pr);
    std::size_t room = static_cast<std::size_t>(staging_size - 1 - pr.used);
    std::size_t k = n < room ? n : room;
    std::memcpy(pr.buf + pr.used, s, k);
    pr.used += static_cast<int>(k);
    n -= k;
    if (n == 0) return;
    s += k;
  }
}

template <std::size_t N>
void append_text(printer& pr, const char (&literal)[N]) {
  append_text(pr, literal, N - 1);
}

void append_cstr(printer& pr, const char* s) { append_text(pr, s, std::strlen(s)); }

void append_scope_separator(printer& pr, int options) {
  if (options & DEM_JAVA)
    append_char(pr, '.');
  else
    append_text(pr, "::");
}

void append_number(printer& pr, int64_t value) {
  char digits[24];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) append_char(pr, '-');
  while (n > 0) append_char(pr, digits[--n]);
}

void print_node(printer& pr, int options, node* n);
void print_modifier_list(printer& pr, int options, pending_modifier* mods, bool suffix);
void print_function_type(printer& pr, int options, node* n, pending_modifier* mods);
void print_array_type(printer& pr, int options, node* n, pending_modifier* mods);

bool is_cv(int kind) { return kind == nk_restrict || kind == nk_volatile || kind == nk_const; }

bool operator_code_is(const node* op, const char* code) {
  return op && op->kind == nk_operator && op->u.oper->code[0] == code[0] &&
         op->u.oper->code[1] == code[1];
}

// ---------------------------------------------------------------------------------------------
// Template parameters.

node* index_template_argument(node* args, int64_t index) {
  if (args && args->kind == nk_constraints) args = left_of(args);
  if (index < 0) return args;
  node* a = args;
  for (; a; a = right_of(a)) {
    if (a->kind != nk_template_arg_list) return nullptr;
    if (index <= 0) break;
    --index;
  }
  if (index != 0 || !a) return nullptr;
  return left_of(a);
}

node* lookup_template_argument(printer& pr, const node* param) {
  const template_scope* scope = pr.templates;
  if (!scope || !scope->tmpl || scope->tmpl->kind != nk_template) return nullptr;
  return index_template_argument(right_of(scope->tmpl), param->u.number);
}

// The argument pack that the first pack-valued template parameter in `n` refers to.
node* find_pack(printer& pr, const node* n, int depth) {
  if (!n || pr.failed) return nullptr;
  if (depth > print_depth_limit || !spend(pr)) {
    fail(pr);
    return nullptr;
  }
  switch (n->kind) {
    case nk_template_param: {
      node* a = lookup_template_argument(pr, n);
      return a && a->kind == nk_template_arg_list ? a : nullptr;
    }
    case nk_pack_expansion:
    case nk_lambda:
    case nk_name:
    case nk_abi_tagged:
    case nk_operator:
    case nk_builtin:
    case nk_extended_builtin:
    case nk_std_abbrev:
    case nk_character:
    case nk_function_param:
    case nk_unnamed_type:
    case nk_fixed_point:
    case nk_default_arg:
    case nk_number:
      return nullptr;
    case nk_vendor_operator:
    case nk_ctor:
    case nk_dtor:
      return find_pack(pr, n->u.node_number.node, depth + 1);
    default:
      if (!node_has_pair(n->kind)) return nullptr;
      if (node* a = find_pack(pr, left_of(n), depth + 1)) return a;
      return find_pack(pr, right_of(n), depth + 1);
  }
}

int pack_length(const node* n) {
  int count = 0;
  while (n && n->kind == nk_template_arg_list && left_of(n)) {
    ++count;
    n = right_of(n);
  }
  return count;
}

int args_length(printer& pr, const node* n) {
  int count = 0;
  for (; n && n->kind == nk_template_arg_list; n = right_of(n)) {
    const node* item = left_of(n);
    if (!item) break;
    if (item->kind == nk_pack_expansion)
      count += pack_length(find_pack(pr, left_of(item), 0));
    else
      ++count;
  }
  return count;
}

// Records the template stack in force for `param`, so that a later visit through a
// substitution from elsewhere resolves it the same way.
bool save_scope(printer& pr, node* param) {
  long count = 0;
  for (template_scope* t = pr.templates; t; t = t->next) ++count;
  if (!spend(pr, count + 1)) return false;
  if (pr.scope_count >= INT_MAX - 1) return false;
  if (pr.scope_count >= pr.scope_capacity) {
    long grown = pr.scope_capacity ? pr.scope_capacity * 2 : 8;
    auto* fresh =
        static_cast<saved_scope*>(std::realloc(pr.scopes, static_cast<std::size_t>(grown) * sizeof(saved_scope)));
    if (!fresh) return false;
    pr.scopes = fresh;
    pr.scope_capacity = grown;
  }
  template_scope* copy = nullptr;
  if (count > 0) {
    scope_block* b = pr.blocks;
    if (!b || b->capacity - b->used < count) {
      long size = count > 64 ? count : 64;
      b = static_cast<scope_block*>(
          std::malloc(sizeof(scope_block) + static_cast<std::size_t>(size - 1) * sizeof(template_scope)));
      if (!b) return false;
      b->next = pr.blocks;
      b->capacity = size;
      b->used = 0;
      pr.blocks = b;
    }
    copy = &b->entries[b->used];
    b->used += count;
    long i = 0;
    for (template_scope* t = pr.templates; t; t = t->next, ++i) {
      copy[i].tmpl = t->tmpl;
      copy[i].next = i + 1 < count ? &copy[i + 1] : nullptr;
    }
  }
  pr.scopes[pr.scope_count] = {param, copy};
  param->saved_scope = static_cast<int32_t>(++pr.scope_count);
  return true;
}

void print_lambda_param_name(printer& pr, int kind, int64_t index) {
  const char* text;
  switch (kind) {
    case nk_template_type_parm: text = "$T"; break;
    case nk_template_nontype_parm: text = "$N"; break;
    case nk_template_template_parm: text = "$TT"; break;
    default:
      fail(pr);
      return;
  }
  append_cstr(pr, text);
  append_number(pr, index);
}

void print_template_param(printer& pr, int options, node* n) {
  int64_t index = n->u.number;
  if (pr.lambda_template_params > index + 1) {
    const template_scope* scope = pr.templates;
    if (!scope || !scope->tmpl || scope->tmpl->kind != nk_template_head) {
      fail(pr);
      return;
    }
    const node* decl = left_of(scope->tmpl);
    for (int64_t i = index; decl && i > 0; --i) decl = right_of(decl);
    if (decl && decl->kind == nk_template_pack_parm) decl = left_of(decl);
    if (!decl) {
      fail(pr);
      return;
    }
    print_lambda_param_name(pr, decl->kind, index);
    return;
  }
  if (pr.lambda_template_params) {
    append_text(pr, "auto:");
    append_number(pr, index + 1);
    return;
  }
  node* a = lookup_template_argument(pr, n);
  if (a && a->kind == nk_template_arg_list) a = index_template_argument(a, pr.pack_index);
  if (!a) {
    fail(pr);
    return;
  }
  // The argument belongs to the enclosing scope.
  template_scope* hold = pr.templates;
  pr.templates = hold->next;
  print_node(pr, options, a);
  pr.templates = hold;
}

// ---------------------------------------------------------------------------------------------
// Modifiers.

void print_modifier(printer& pr, int options, node* mod) {
  switch (mod->kind) {
    case nk_restrict:
    case nk_restrict_this:
      append_text(pr, " restrict");
      return;
    case nk_volatile:
    case nk_volatile_this:
      append_text(pr, " volatile");
      return;
    case nk_const:
    case nk_const_this:
      append_text(pr, " const");
      return;
    case nk_transaction_safe:
      append_text(pr, " transaction_safe");
      return;
    case nk_noexcept:
      append_text(pr, " noexcept");
      if (right_of(mod)) {
        append_char(pr, '(');
        print_node(pr, options, right_of(mod));
        append_char(pr, ')');
      }
      return;
    case nk_throw_spec:
      append_text(pr, " throw");
      if (right_of(mod)) {
        append_char(pr, '(');
        print_node(pr, options, right_of(mod));
        append_char(pr, ')');
      }
      return;
    case nk_lvalue_this:
      append_text(pr, " &");
      return;
    case nk_rvalue_this:
      append_text(pr, " &&");
      return;
    case nk_explicit_object:
      return;
    case nk_vendor_qualifier:
      append_char(pr, ' ');
      print_node(pr, options, right_of(mod));
      return;
    case nk_pointer:
      if ((options & DEM_JAVA) == 0) append_char(pr, '*');
      return;
    case nk_lvalue_ref:
      append_char(pr, '&');
      return;
    case nk_rvalue_ref:
      append_text(pr, "&&");
      return;
    case nk_complex:
      append_text(pr, " _Complex");
      return;
    case nk_imaginary:
      append_text(pr, " _Imaginary");
      return;
    case nk_member_pointer:
      if (pr.last != '(') append_char(pr, ' ');
      print_node(pr, options, left_of(mod));
      append_text(pr, "::*");
      return;
    case nk_vector_type:
      append_text(pr, " __vector(");
      print_node(pr, options, left_of(mod));
      append_char(pr, ')');
      return;
    case nk_typed:
      print_node(pr, options, left_of(mod));
      return;
    default:
      print_node(pr, options, mod);
      return;
  }
}

void print_modifier_list(printer& pr, int options, pending_modifier* mods, bool suffix) {
  for (; mods && !pr.failed; mods = mods->next) {
    if (mods->printed || (!suffix && is_function_qualifier(mods->mod->kind))) continue;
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
    if (param->saved_scope == 0) {
      if (!save_scope(pr, param)) {
        fail(pr);
        return;
      }
    } else {
      bool found = false;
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
    if (a->kind == nk_lvalue_ref || a->kind == n->kind) {
      mod = a;
      inner = left_of(a);
    } else if (a->kind == nk_rvalue_ref) {
      inner = left_of(a);
    }
  }
  print_with_modifier(pr, options, mod, inner);
  if (restore) pr.templates = saved_templates;
}

void print_reference(printer& pr, int options, node* n) {
  node* inner = left_of(n);
  if (pr.lambda_template_params == 0 && inner && inner->kind == nk_template_param)
    print_reference_to_param(pr, options, n);
  else
    print_with_modifier(pr, options, n, inner);
}

// ---------------------------------------------------------------------------------------------
// Declarators.

void print_function_type(printer& pr, int options, node* n, pending_modifier* mods) {
  bool need_paren = false;
  bool need_space = false;
  bool explicit_object = false;
  for (pending_modifier* m = mods; m; m = m->next) {
    if (m->printed) break;
    switch (m->mod->kind) {
      case nk_pointer:
      case nk_lvalue_ref:
      case nk_rvalue_ref:
        need_paren = true;
        break;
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
      case nk_explicit_object:
        explicit_object = true;
        break;
      default:
        break;
    }
    if (need_paren) break;
  }
  if (need_paren) {
    if (!need_space && pr.last != '(' && pr.last != '*') need_space = true;
    if (need_space && pr.last != ' ') append_char(pr, ' ');
    append_char(pr, '(');
  }
  pending_modifier* held = pr.modifiers;
  pr.modifiers = nullptr;
  print_modifier_list(pr, options, mods, false);
  if (need_paren) append_char(pr, ')');
  append_char(pr, '(');
  if (explicit_object) append_text(pr, "this ");
  if (right_of(n)) print_node(pr, options, right_of(n));
  append_char(pr, ')');
  print_modifier_list(pr, options, mods, true);
  pr.modifiers = held;
}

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
    if (entry.printed) return;
    append_char(pr, ' ');
  }
  print_function_type(pr, inner_options, n, pr.modifiers);
}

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
  template_scope scope{pr.templates, name};
  const bool is_template = name->kind == nk_template;
  if (is_template) {
    pr.templates = &scope;
    node* args = right_of(name);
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

// ---------------------------------------------------------------------------------------------
// Expressions.

void print_expr_op(printer& pr, int options, node* op) {
  if (op && op->kind == nk_operator)
    append_text(pr, op->u.oper->name, static_cast<std::size_t>(op->u.oper->name_length));
  else
    print_node(pr, options, op);
}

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
  return operator_code_is(op, "di") || operator_code_is(op, "dx") || operator_code_is(op, "dX");
}

// Fold expressions: (... op X), (X op ...), (A op ... op B).
bool print_fold(printer& pr, int options, node* n) {
  node* op = left_of(n);
  if (!op || op->kind != nk_operator || op->u.oper->code[0] != 'f') return false;
  node* operands = right_of(n);
  node* fold_op = left_of(operands);
  node* first = right_of(operands);
  node* second = nullptr;
  if (first && first->kind == nk_ternary_rest) {
    second = right_of(first);
    first = left_of(first);
  }
  int held = pr.pack_index;
  pr.pack_index = -1;
  switch (op->u.oper->code[1]) {
    case 'l':
      append_text(pr, "(...");
      print_expr_op(pr, options, fold_op);
      print_subexpr(pr, options, first);
      append_char(pr, ')');
      break;
    case 'r':
      append_char(pr, '(');
      print_subexpr(pr, options, first);
      print_expr_op(pr, options, fold_op);
      append_text(pr, "...)");
      break;
    case 'L':
    case 'R':
      append_char(pr, '(');
      print_subexpr(pr, options, first);
      print_expr_op(pr, options, fold_op);
      append_text(pr, "...");
      print_expr_op(pr, options, fold_op);
      print_subexpr(pr, options, second);
      append_char(pr, ')');
      break;
    default:
      fail(pr);
      break;
  }
  pr.pack_index = held;
  return true;
}

bool print_designator(printer& pr, int options, node* n) {
  if (!is_designator(n)) return false;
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
    if (operator_code_is(op, "ad") && operand->kind == nk_typed && left_of(operand) &&
        left_of(operand)->kind == nk_qualified && right_of(operand) &&
        right_of(operand)->kind == nk_function_type)
      operand = left_of(operand);
    if (operand->kind == nk_binary_operands) {
      print_subexpr(pr, options, left_of(operand));
      print_expr_op(pr, options, op);
      return;
    }
    if (operator_code_is(op, "sZ")) {
      append_number(pr, pack_length(find_pack(pr, operand, 0)));
      return;
    }
    if (operator_code_is(op, "sP")) {
      append_number(pr, args_length(pr, operand));
      return;
    }
  }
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
  const bool greater = op->kind == nk_operator && op->u.oper->name_length == 1 &&
                       op->u.oper->name[0] == '>';
  if (greater) append_char(pr, '(');
  const bool call = operator_code_is(op, "cl");
  if (call && left->kind == nk_typed) {
    if (!right_of(left) || right_of(left)->kind != nk_function_type) {
      fail(pr);
      return;
    }
    print_subexpr(pr, options, left_of(left));
  } else {
    print_subexpr(pr, options, left);
  }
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
  if (operator_code_is(op, "qu")) {
    print_subexpr(pr, options, first);
    print_expr_op(pr, options, op);
    print_subexpr(pr, options, second);
    append_text(pr, " : ");
    print_subexpr(pr, options, third);
    return;
  }
  append_text(pr, "new ");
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
          append_cstr(pr, suffixes[kind]);
          return;
        }
        break;
      case bpk_bool:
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
      default:
        break;
    }
  }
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
  ++pr.lambda_template_params;
  append_char(pr, '(');
  print_node(pr, options, params);
  pr.lambda_template_params = held_count;
  pr.templates = scope.next;
  append_text(pr, ")#");
  append_number(pr, static_cast<int64_t>(n->u.node_number.number) + 1);
  append_char(pr, '}');
}

void print_pack_expansion(printer& pr, int options, node* n) {
  node* pattern = left_of(n);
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
  pending_modifier* held = pr.modifiers;
  pr.modifiers = nullptr;
  node* name = left_of(n);
  if ((options & DEM_JAVA) && name->kind == nk_name && name->u.name.length == 6 &&
      std::memcmp(name->u.name.text, "JArray", 6) == 0) {
    print_node(pr, options, right_of(n));
    append_text(pr, "[]");
  } else {
    print_node(pr, options, name);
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
  if (pr.used >= staging_size - 2) flush(pr);
  append_text(pr, ", ");
  int used = pr.used;
  unsigned long flushes = pr.flush_count;
  print_node(pr, options, right_of(n));
  if (pr.flush_count == flushes && pr.used == used && !pr.failed) {
    // An empty argument pack printed nothing: take the separator back.
    pr.used -= 2;
    pr.output -= 2;
  }
}

// Each kind prints through a function of its own, so that the dispatcher stays small: the
// printer recurses through it once per level of the tree.

void print_name(printer& pr, int options, node* n) {
  if (options & DEM_JAVA)
    print_java_identifier(pr, n->u.name.text, n->u.name.length);
  else
    append_text(pr, n->u.name.text, static_cast<std::size_t>(n->u.name.length));
}

void print_scoped(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_scope_separator(pr, options);
  node* entity = right_of(n);
  if (entity->kind == nk_default_arg) {
    append_text(pr, "{default arg#");
    append_number(pr, static_cast<int64_t>(entity->u.node_number.number) + 1);
    append_text(pr, "}::");
    entity = entity->u.node_number.node;
  }
  print_node(pr, options, entity);
}

void print_function_param(printer& pr, int, node* n) {
  if (n->u.number == 0) {
    append_text(pr, "this");
  } else {
    append_text(pr, "{parm#");
    append_number(pr, n->u.number);
    append_char(pr, '}');
  }
}

void print_structor(printer& pr, int options, node* n) {
  if (n->kind == nk_dtor) append_char(pr, '~');
  print_node(pr, options, n->u.node_number.node);
}

// Kinds that print a fixed text and then their left side.
const char* prefix_text(int kind) {
  switch (kind) {
    case nk_vtable: return "vtable for ";
    case nk_vtt: return "VTT for ";
    case nk_typeinfo: return "typeinfo for ";
    case nk_typeinfo_name: return "typeinfo name for ";
    case nk_typeinfo_fn: return "typeinfo fn for ";
    case nk_thunk: return "non-virtual thunk to ";
    case nk_virtual_thunk: return "virtual thunk to ";
    case nk_covariant_thunk: return "covariant return thunk to ";
    case nk_java_class: return "java Class for ";
    case nk_guard: return "guard variable for ";
    case nk_tls_init: return "TLS init function for ";
    case nk_tls_wrapper: return "TLS wrapper function for ";
    case nk_hidden_alias: return "hidden alias for ";
    case nk_template_param_object: return "template parameter object for ";
    case nk_java_resource: return "java resource ";
    case nk_global_ctors: return "global constructors keyed to ";
    case nk_global_dtors: return "global destructors keyed to ";
    case nk_transaction_clone: return "transaction clone for ";
    case nk_nontransaction_clone: return "non-transaction clone for ";
    case nk_module_init: return "initializer for module ";
    default: return "";
  }
}

void print_prefixed(printer& pr, int options, node* n) {
  append_cstr(pr, prefix_text(n->kind));
  print_node(pr, options, left_of(n));
}

void print_construction_vtable(printer& pr, int options, node* n) {
  append_text(pr, "construction vtable for ");
  print_node(pr, options, left_of(n));
  append_text(pr, "-in-");
  print_node(pr, options, right_of(n));
}

void print_reference_temp(printer& pr, int options, node* n) {
  append_text(pr, "reference temporary #");
  print_node(pr, options, right_of(n));
  append_text(pr, " for ");
  print_node(pr, options, left_of(n));
}

void print_std_abbrev(printer& pr, int, node* n) {
  append_text(pr, n->u.name.text, static_cast<std::size_t>(n->u.name.length));
}

// A qualifier already pending among the enclosing qualifiers (an array's elements got a
// copy) prints once.
void print_cv(printer& pr, int options, node* n) {
  for (pending_modifier* m = pr.modifiers; m; m = m->next) {
    if (m->printed) continue;
    if (!is_cv(m->mod->kind)) break;
    if (m->mod->kind == n->kind) {
      print_node(pr, options, left_of(n));
      return;
    }
  }
  print_with_modifier(pr, options, n, left_of(n));
}

void print_plain_modifier(printer& pr, int options, node* n) {
  print_with_modifier(pr, options, n, left_of(n));
}

void print_builtin(printer& pr, int options, node* n) {
  const builtin_row* row = n->u.builtin;
  if (options & DEM_JAVA)
    append_text(pr, row->java_name, static_cast<std::size_t>(row->java_name_length));
  else
    append_text(pr, row->name, static_cast<std::size_t>(row->name_length));
}

void print_extended_builtin(printer& pr, int, node* n) {
  append_text(pr, n->u.extended.type->name, static_cast<std::size_t>(n->u.extended.type->name_length));
  append_number(pr, n->u.extended.bits);
  if (n->u.extended.suffix) append_char(pr, n->u.extended.suffix);
}

void print_left(printer& pr, int options, node* n) { print_node(pr, options, left_of(n)); }

void print_trailing_modifier(printer& pr, int options, node* n) {
  pending_modifier entry{pr.modifiers, n, false, pr.templates};
  pr.modifiers = &entry;
  print_node(pr, options, right_of(n));
  pr.modifiers = entry.next;
  if (!entry.printed) print_modifier(pr, options, n);
}

void print_init_list(printer& pr, int options, node* n) {
  if (left_of(n)) print_node(pr, options, left_of(n));
  append_char(pr, '{');
  print_node(pr, options, right_of(n));
  append_char(pr, '}');
}

void print_operator(printer& pr, int, node* n) {
  const operator_row* op = n->u.oper;
  int length = op->name_length;
  append_text(pr, "operator");
  if (char_has(static_cast<unsigned char>(op->name[0]), CHAR_LOWER)) append_char(pr, ' ');
  if (length > 0 && op->name[length - 1] == ' ') --length;
  append_text(pr, op->name, static_cast<std::size_t>(length));
}

void print_vendor_operator(printer& pr, int options, node* n) {
  append_text(pr, "operator ");
  print_node(pr, options, n->u.node_number.node);
}

void print_conversion(printer& pr, int options, node* n) {
  append_text(pr, "operator ");
  template_scope scope{pr.templates, pr.current_template};
  if (pr.current_template) pr.templates = &scope;
  print_node(pr, options, left_of(n));
  if (pr.current_template) pr.templates = scope.next;
}

void print_nullary(printer& pr, int options, node* n) { print_expr_op(pr, options, left_of(n)); }

void print_vendor_expr(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_char(pr, '(');
  print_node(pr, options, right_of(n));
  append_char(pr, ')');
}

void print_both(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  print_node(pr, options, right_of(n));
}

void print_character(printer& pr, int, node* n) { append_char(pr, n->u.character); }

void print_number(printer& pr, int, node* n) { append_number(pr, n->u.number); }

void print_decltype(printer& pr, int options, node* n) {
  append_text(pr, "decltype (");
  print_node(pr, options, left_of(n));
  append_char(pr, ')');
}

void print_unnamed_type(printer& pr, int, node* n) {
  append_text(pr, "{unnamed type#");
  append_number(pr, n->u.number + 1);
  append_char(pr, '}');
}

void print_abi_tagged(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, "[abi:");
  print_node(pr, options, right_of(n));
  append_char(pr, ']');
}

void print_clone(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, " [clone ");
  print_node(pr, options, right_of(n));
  append_char(pr, ']');
}

void print_friend(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, "[friend]");
}

void print_structured_binding(printer& pr, int options, node* n) {
  append_char(pr, '[');
  for (node* item = n; item && !pr.failed; item = right_of(item)) {
    print_node(pr, options, left_of(item));
    if (right_of(item)) append_text(pr, ", ");
  }
  append_char(pr, ']');
}

void print_module(printer& pr, int options, node* n) {
  if (left_of(n)) print_node(pr, options, left_of(n));
  if (n->kind == nk_module_partition)
    append_char(pr, ':');
  else if (left_of(n))
    append_char(pr, '.');
  print_node(pr, options, right_of(n));
}

void print_module_entity(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_char(pr, '@');
  print_node(pr, options, right_of(n));
}

void print_template_head(printer& pr, int options, node* n) {
  append_char(pr, '<');
  for (node* decl = left_of(n); decl && !pr.failed; decl = right_of(decl)) {
    if (decl != left_of(n)) append_text(pr, ", ");
    print_node(pr, options, decl);
  }
  append_char(pr, '>');
}

void print_type_parm(printer& pr, int, node*) { append_text(pr, "typename"); }

void print_template_template_parm(printer& pr, int options, node* n) {
  append_text(pr, "template");
  print_node(pr, options, left_of(n));
  append_text(pr, " class");
}

void print_pack_parm(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, "...");
}

void print_constraints(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, " requires ");
  print_node(pr, options, right_of(n));
}

// Fixed-point types are never produced; operand pairs, ternary parts, casts and default
// arguments print only through their parents.
void print_unprintable(printer& pr, int, node*) { fail(pr); }

using print_fn = void (*)(printer&, int, node*);

print_fn printer_for(int kind) {
  switch (kind) {
    case nk_name: return print_name;
    case nk_qualified:
    case nk_local: return print_scoped;
    case nk_typed: return print_typed;
    case nk_template: return print_template;
    case nk_template_param: return print_template_param;
    case nk_function_param: return print_function_param;
    case nk_ctor:
    case nk_dtor: return print_structor;
    case nk_vtable:
    case nk_vtt:
    case nk_typeinfo:
    case nk_typeinfo_name:
    case nk_typeinfo_fn:
    case nk_thunk:
    case nk_virtual_thunk:
    case nk_covariant_thunk:
    case nk_java_class:
    case nk_guard:
    case nk_tls_init:
    case nk_tls_wrapper:
    case nk_hidden_alias:
    case nk_template_param_object:
    case nk_java_resource:
    case nk_global_ctors:
    case nk_global_dtors:
    case nk_transaction_clone:
    case nk_nontransaction_clone:
    case nk_module_init: return print_prefixed;
    case nk_construction_vtable: return print_construction_vtable;
    case nk_reference_temp: return print_reference_temp;
    case nk_std_abbrev: return print_std_abbrev;
    case nk_restrict:
    case nk_volatile:
    case nk_const: return print_cv;
    case nk_restrict_this:
    case nk_volatile_this:
    case nk_const_this:
    case nk_lvalue_this:
    case nk_rvalue_this:
    case nk_explicit_object:
    case nk_vendor_qualifier:
    case nk_pointer:
    case nk_complex:
    case nk_imaginary:
    case nk_transaction_safe:
    case nk_noexcept:
    case nk_throw_spec: return print_plain_modifier;
    case nk_lvalue_ref:
    case nk_rvalue_ref: return print_reference;
    case nk_builtin: return print_builtin;
    case nk_extended_builtin: return print_extended_builtin;
    case nk_vendor_type:
    case nk_template_nontype_parm: return print_left;
    case nk_function_type: return print_function;
    case nk_array_type: return print_array;
    case nk_member_pointer:
    case nk_vector_type: return print_trailing_modifier;
    case nk_arg_list:
    case nk_template_arg_list: return print_list;
    case nk_init_list: return print_init_list;
    case nk_operator: return print_operator;
    case nk_vendor_operator: return print_vendor_operator;
    case nk_conversion: return print_conversion;
    case nk_nullary: return print_nullary;
    case nk_unary: return print_unary;
    case nk_binary: return print_binary;
    case nk_ternary: return print_ternary;
    case nk_literal:
    case nk_negative_literal: return print_literal;
    case nk_vendor_expr: return print_vendor_expr;
    case nk_compound_name: return print_both;
    case nk_character: return print_character;
    case nk_number: return print_number;
    case nk_decltype: return print_decltype;
    case nk_lambda: return print_lambda;
    case nk_unnamed_type: return print_unnamed_type;
    case nk_pack_expansion: return print_pack_expansion;
    case nk_abi_tagged: return print_abi_tagged;
    case nk_clone: return print_clone;
    case nk_friend: return print_friend;
    case nk_structured_binding: return print_structured_binding;
    case nk_module_name:
    case nk_module_partition: return print_module;
    case nk_module_entity: return print_module_entity;
    case nk_template_head: return print_template_head;
    case nk_template_type_parm: return print_type_parm;
    case nk_template_template_parm: return print_template_template_parm;
    case nk_template_pack_parm: return print_pack_parm;
    case nk_constraints: return print_constraints;
    default: return print_unprintable;
  }
}

void print_node(printer& pr, int options, node* n) {
  if (pr.failed) return;
  if (!n || n->printing > 1 || pr.depth > print_depth_limit || !spend(pr)) {
    fail(pr);
    return;
  }
  ++n->printing;
  ++pr.depth;
  component self{pr.components, n};
  pr.components = &self;
  printer_for(n->kind)(pr, options, n);
  pr.components = self.parent;
  --pr.depth;
  --n->printing;
}

}  // namespace

int itanium_print_to_sink(int options, demangle_node* root, std::size_t input_length,
                          demangle_sink sink, void* opaque) {
  printer pr;
  pr.sink = sink;
  pr.opaque = opaque;
  pr.output_limit =
      itanium_ceiling(itanium_output_ceiling_base, itanium_output_ceiling_per_byte, input_length);
  pr.work_limit = itanium_ceiling(itanium_work_ceiling_base, itanium_work_ceiling_per_byte, input_length);
  print_node(pr, options, root);
  flush(pr);
  return !pr.failed;
}

char* itanium_print_to_string(int options, demangle_node* root, std::size_t estimate,
                              std::size_t* capacity) {
  growable_text text;
  std::size_t first = 2;
  while (first < estimate && first < (static_cast<std::size_t>(1) << 40)) first *= 2;
  text.text = static_cast<char*>(std::malloc(first));
  if (text.text) {
    text.text[0] = '\0';
    text.capacity = first;
  }
  int ok = itanium_print_to_sink(options, root, estimate, growable_text_sink, &text);
  if (!ok || !text.text) {
    std::free(text.text);
    if (capacity) *capacity = 0;
    return nullptr;
  }
  if (capacity) *capacity = text.failed ? 1 : text.capacity;
  return text.text;
}
