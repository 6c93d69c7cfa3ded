// The Itanium printer's template parameters: finding the argument a parameter stands for in the
// template scopes in force, pack lengths for expansions, and the saved scopes of deferred types.
#include <climits>

#include "demangle/itanium-print-internal.h"

namespace itanium_detail {

// Walks the chain of nk_template_arg_list cells, each with an argument on the left and the rest of
// the list on the right, after unwrapping a constraints node. A cell of another kind or a list
// that is too short gives null. Example: index 2 on A,B,C steps past A and B and returns C.
node* index_template_argument(node* args, int64_t index) {
  if (args && args->kind == nk_constraints) args = left_of(args);
  // A negative index returns the whole list.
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

// Only the innermost scope is used, and only when it is an nk_template. A lambda's head or a null
// entry gives null.
node* lookup_template_argument(printer& pr, const node* param) {
  const template_scope* scope = pr.templates;
  if (!scope || !scope->tmpl || scope->tmpl->kind != nk_template) return nullptr;
  return index_template_argument(right_of(scope->tmpl), param->u.number);
}

// The argument pack that the first pack-valued template parameter in `n` refers to.
node* find_pack(printer& pr, const node* n, int depth) {
  if (!n || pr.failed) return nullptr;
  // Both depth and the shared work budget bound the search.
  if (depth > print_depth_limit || !spend(pr)) {
    fail(pr);
    return nullptr;
  }
  switch (n->kind) {
    case nk_template_param: {
      node* a = lookup_template_argument(pr, n);
      // Only an argument that is itself a list counts.
      return a && a->kind == nk_template_arg_list ? a : nullptr;
    }
    // A nested expansion is not searched for an outer pack.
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
    case nk_number: return nullptr;
    case nk_vendor_operator:
    case nk_ctor:
    case nk_dtor: return find_pack(pr, n->u.node_number.node, depth + 1);
    default:
      // The left side is searched before the right, so the leftmost pack wins.
      if (!node_has_pair(n->kind)) return nullptr;
      if (node* a = find_pack(pr, left_of(n), depth + 1)) return a;
      return find_pack(pr, right_of(n), depth + 1);
  }
}

// Null, as from a failed find_pack, counts as zero.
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
    // With Ts bound to three arguments, <int, Ts...> counts 1 + 3 = 4.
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
  // The depth of the stack sets both the work charged and the number of entries copied.
  long count = 0;
  for (template_scope* t = pr.templates; t; t = t->next) ++count;
  if (!spend(pr, count + 1)) return false;
  // The slot number must fit the node's int32_t field.
  if (pr.scope_count >= INT_MAX - 1) return false;
  if (pr.scope_count >= pr.scope_capacity) {
    long grown = pr.scope_capacity ? pr.scope_capacity * 2 : 8;
    auto* fresh = static_cast<saved_scope*>(
        std::realloc(pr.scopes, static_cast<std::size_t>(grown) * sizeof(saved_scope)));
    if (!fresh) return false;
    pr.scopes = fresh;
    pr.scope_capacity = grown;
  }
  template_scope* copy = nullptr;
  if (count > 0) {
    scope_block* b = pr.blocks;
    // Copies come from the newest block. When it lacks room it stays in the chain and a new block
    // of at least 64 entries goes in front, so earlier copies never move.
    if (!b || b->capacity - b->used < count) {
      long size = count > 64 ? count : 64;
      b = static_cast<scope_block*>(std::malloc(
          sizeof(scope_block) + static_cast<std::size_t>(size - 1) * sizeof(template_scope)));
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
  // Slot plus one is stored, so zero means the scope is not saved yet.
  param->saved_scope = static_cast<int32_t>(++pr.scope_count);
  return true;
}

void print_lambda_param_name(printer& pr, int kind, int64_t index) {
  const char* text;
  switch (kind) {
    case nk_template_type_parm: text = "$T"; break;
    case nk_template_nontype_parm: text = "$N"; break;
    case nk_template_template_parm: text = "$TT"; break;
    default: fail(pr); return;
  }
  append_cstr(pr, text);
  append_number(pr, index);
}

void print_template_param(printer& pr, int options, node* n) {
  int64_t index = n->u.number;
  // The innermost scope must be a lambda template head, whose declarations name the low indexes.
  // With the counter at 3, indexes 0 and 1 print names from the head and index 2 prints auto:3.
  if (pr.lambda_template_params > index + 1) {
    const template_scope* scope = pr.templates;
    if (!scope || !scope->tmpl || scope->tmpl->kind != nk_template_head) {
      fail(pr);
      return;
    }
    const node* decl = left_of(scope->tmpl);
    // The walk goes to the index-th declaration, and a pack declaration is unwrapped to its
    // element kind.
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
  // Inside an expansion, element pack_index is chosen.
  if (a && a->kind == nk_template_arg_list) a = index_template_argument(a, pr.pack_index);
  if (!a) {
    fail(pr);
    return;
  }
  // The argument belongs to the enclosing scope.
  template_scope* hold = pr.templates;
  // hold is not null here, since finding an argument needed a scope. It is restored for the
  // caller.
  pr.templates = hold->next;
  print_node(pr, options, a);
  pr.templates = hold;
}

}  // namespace itanium_detail
