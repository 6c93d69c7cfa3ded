// Printer of Itanium C++ ABI parse trees: turns the demangle_node tree into C++ declaration
// syntax through a 256-byte staging buffer, with stacks of pending declarator modifiers and of
// template scopes that resolve template parameters. This file holds names, the printer of each
// node kind and the entry points; template parameters, declarators and expressions have files
// of their own.
#include <algorithm>

#include "demangle/itanium-print-internal.h"
#include "support/chartab.h"

namespace itanium_detail {

// In Java mode the identifier goes through print_java_identifier; otherwise its bytes are copied
// by the stored length, so the name text needs no terminator.
void print_name(printer& pr, int options, node* n) {
  if (options & DEM_JAVA)
    print_java_identifier(pr, n->u.name.text, n->u.name.length);
  else
    append_text(pr, n->u.name.text, static_cast<std::size_t>(n->u.name.length));
}

// Prints the scope, then the separator that append_scope_separator picks from the options, then
// the entity. A default-argument entity is unwrapped first and its index printed one-based: stored
// number 0 gives "{default arg#1}::" followed by the node it wraps.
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
  // Parameter number 0 is the implicit object and prints as "this". Any other number n prints
  // unchanged as "{parm#n}", so the first explicit parameter shows whatever number the parser
  // stored.
  if (n->u.number == 0) {
    append_text(pr, "this");
  } else {
    append_text(pr, "{parm#");
    append_number(pr, n->u.number);
    append_char(pr, '}');
  }
}

void print_structor(printer& pr, int options, node* n) {
  // Constructors and destructors print the name node they carry; only destructors get the leading
  // '~'.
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
    // printer_for sends exactly the twenty kinds listed here to print_prefixed, so this empty
    // default is not reached through it.
    default: return "";
  }
}

void print_prefixed(printer& pr, int options, node* n) {
  append_cstr(pr, prefix_text(n->kind));
  print_node(pr, options, left_of(n));
}

void print_construction_vtable(printer& pr, int options, node* n) {
  // Produces "construction vtable for X-in-Y", with X from the left side and Y from the right
  // side.
  append_text(pr, "construction vtable for ");
  print_node(pr, options, left_of(n));
  append_text(pr, "-in-");
  print_node(pr, options, right_of(n));
}

void print_reference_temp(printer& pr, int options, node* n) {
  append_text(pr, "reference temporary #");
  // The right side (the temporary's number) prints before the left side (the entity), which is the
  // reverse of the pair's order.
  print_node(pr, options, right_of(n));
  append_text(pr, " for ");
  print_node(pr, options, left_of(n));
}

void print_std_abbrev(printer& pr, int, node* n) {
  // Unlike print_name, there is no Java variant; the stored abbreviation text is copied as it is.
  append_text(pr, n->u.name.text, static_cast<std::size_t>(n->u.name.length));
}

// A qualifier already pending among the enclosing qualifiers (an array's elements got a
// copy) prints once.
void print_cv(printer& pr, int options, node* n) {
  // Walks the pending modifiers from the innermost outward. Entries that have already printed are
  // skipped, and the walk stops at the first pending entry that is not cv, so a qualifier merges
  // only within an unbroken run of cv qualifiers.
  for (pending_modifier* m = pr.modifiers; m; m = m->next) {
    if (m->printed) continue;
    if (!is_cv(m->mod->kind)) break;
    // The same qualifier is already pending and will print with that entry, so only the inner type
    // is printed here.
    if (m->mod->kind == n->kind) {
      print_node(pr, options, left_of(n));
      return;
    }
  }
  // No matching pending qualifier was found, so this node and its inner type go to
  // print_with_modifier like any other modifier.
  print_with_modifier(pr, options, n, left_of(n));
}

void print_plain_modifier(printer& pr, int options, node* n) {
  print_with_modifier(pr, options, n, left_of(n));
}

void print_builtin(printer& pr, int options, node* n) {
  const builtin_row* row = n->u.builtin;
  // Java mode takes the row's java column, e.g. bool prints as "boolean" and char as "byte".
  if (options & DEM_JAVA)
    append_text(pr, row->java_name, static_cast<std::size_t>(row->java_name_length));
  else
    append_text(pr, row->name, static_cast<std::size_t>(row->name_length));
}

void print_extended_builtin(printer& pr, int, node* n) {
  // Prints the base name, then the bit count, then the optional suffix letter. Row 34 with 32 bits
  // and suffix 'x' prints "_Float32x"; suffix 0 adds nothing.
  append_text(pr, n->u.extended.type->name,
              static_cast<std::size_t>(n->u.extended.type->name_length));
  append_number(pr, n->u.extended.bits);
  if (n->u.extended.suffix) append_char(pr, n->u.extended.suffix);
}

void print_left(printer& pr, int options, node* n) { print_node(pr, options, left_of(n)); }

void print_trailing_modifier(printer& pr, int options, node* n) {
  // The entry lives in this frame and also records the current template scope. It is pushed so
  // that printers of the inner type can print this modifier in place and set its printed flag, and
  // it must be popped before returning.
  pending_modifier entry{pr.modifiers, n, false, pr.templates};
  pr.modifiers = &entry;
  print_node(pr, options, right_of(n));
  pr.modifiers = entry.next;
  // If nothing inside printed the modifier, it is printed now, after the inner type.
  if (!entry.printed) print_modifier(pr, options, n);
}

void print_init_list(printer& pr, int options, node* n) {
  // The type before the braces is optional; a null left side prints only "{...}".
  if (left_of(n)) print_node(pr, options, left_of(n));
  append_char(pr, '{');
  print_node(pr, options, right_of(n));
  append_char(pr, '}');
}

void print_operator(printer& pr, int, node* n) {
  const operator_row* op = n->u.oper;
  int length = op->name_length;
  append_text(pr, "operator");
  // A space follows "operator" only when the name's first character is in the CHAR_LOWER class;
  // "+=" gives "operator+=" with no space.
  if (char_has(static_cast<unsigned char>(op->name[0]), CHAR_LOWER)) append_char(pr, ' ');
  // One trailing space in the table name is dropped, so "alignof " (length 8) prints with length 7
  // as "alignof".
  if (length > 0 && op->name[length - 1] == ' ') --length;
  append_text(pr, op->name, static_cast<std::size_t>(length));
}

void print_vendor_operator(printer& pr, int options, node* n) {
  append_text(pr, "operator ");
  print_node(pr, options, n->u.node_number.node);
}

void print_conversion(printer& pr, int options, node* n) {
  append_text(pr, "operator ");
  // When a current template exists, a scope for it is pushed for the duration of the target type,
  // so template parameters inside the conversion type resolve against it; the same condition pops
  // it again.
  template_scope scope{pr.templates, pr.current_template};
  if (pr.current_template) pr.templates = &scope;
  print_node(pr, options, left_of(n));
  if (pr.current_template) pr.templates = scope.next;
}

// A nullary expression has no operands, so only its operator prints, through print_expr_op.
void print_nullary(printer& pr, int options, node* n) { print_expr_op(pr, options, left_of(n)); }

void print_vendor_expr(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_char(pr, '(');
  print_node(pr, options, right_of(n));
  append_char(pr, ')');
}

void print_both(printer& pr, int options, node* n) {
  // The two halves print back to back with no separator.
  print_node(pr, options, left_of(n));
  print_node(pr, options, right_of(n));
}

void print_character(printer& pr, int, node* n) { append_char(pr, n->u.character); }

void print_number(printer& pr, int, node* n) { append_number(pr, n->u.number); }

void print_decltype(printer& pr, int options, node* n) {
  // The space inside "decltype (" is part of the output format.
  append_text(pr, "decltype (");
  print_node(pr, options, left_of(n));
  append_char(pr, ')');
}

void print_unnamed_type(printer& pr, int, node* n) {
  append_text(pr, "{unnamed type#");
  // The stored number is zero-based: 0 prints "{unnamed type#1}".
  append_number(pr, n->u.number + 1);
  append_char(pr, '}');
}

// The left side, `middle`, the right side, then `end`.
void print_infix(printer& pr, int options, node* n, const char* middle, const char* end = "") {
  print_node(pr, options, left_of(n));
  append_cstr(pr, middle);
  print_node(pr, options, right_of(n));
  append_cstr(pr, end);
}

void print_abi_tagged(printer& pr, int options, node* n) {
  // Prints "name[abi:tag]".
  print_infix(pr, options, n, "[abi:", "]");
}

void print_clone(printer& pr, int options, node* n) {
  print_infix(pr, options, n, " [clone ", "]");
}

void print_friend(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, "[friend]");
}

void print_structured_binding(printer& pr, int options, node* n) {
  append_char(pr, '[');
  // The node is itself the first list cell: each cell's left side is a name, and its right side is
  // the next cell. ", " goes only between items, and the loop stops early once printing has
  // failed.
  for (node* item = n; item && !pr.failed; item = right_of(item)) {
    print_node(pr, options, left_of(item));
    if (right_of(item)) append_text(pr, ", ");
  }
  append_char(pr, ']');
}

void print_module(printer& pr, int options, node* n) {
  if (left_of(n)) print_node(pr, options, left_of(n));
  // A partition always gets ':'. A plain module name gets '.' only when it has a parent part, so a
  // top-level name prints just its right side.
  if (n->kind == nk_module_partition)
    append_char(pr, ':');
  else if (left_of(n))
    append_char(pr, '.');
  print_node(pr, options, right_of(n));
}

// Prints the entity, then '@', then the module.
void print_module_entity(printer& pr, int options, node* n) { print_infix(pr, options, n, "@"); }

void print_template_head(printer& pr, int options, node* n) {
  append_char(pr, '<');
  // Declarations are chained through their right links starting at the left side. Each declaration
  // node is printed whole, with ", " before every one but the first.
  for (node* decl = left_of(n); decl && !pr.failed; decl = right_of(decl)) {
    if (decl != left_of(n)) append_text(pr, ", ");
    print_node(pr, options, decl);
  }
  append_char(pr, '>');
}

// A type parameter prints only its keyword; no parameter name is produced.
void print_type_parm(printer& pr, int, node*) { append_text(pr, "typename"); }

void print_template_template_parm(printer& pr, int options, node* n) {
  append_text(pr, "template");
  // The left side (the nested parameter list) goes between "template" and " class".
  print_node(pr, options, left_of(n));
  append_text(pr, " class");
}

void print_pack_parm(printer& pr, int options, node* n) {
  print_node(pr, options, left_of(n));
  append_text(pr, "...");
}

void print_constraints(printer& pr, int options, node* n) {
  print_infix(pr, options, n, " requires ");
}

// Fixed-point types are never produced; operand pairs, ternary parts, casts and default
// arguments print only through their parents.
void print_unprintable(printer& pr, int, node*) { fail(pr); }

using print_fn = void (*)(printer&, int, node*);

print_fn printer_for(int kind) {
  // Function qualifiers are tested before the switch and are not listed in it; they all print as
  // plain modifiers.
  if (is_function_qualifier(kind)) return print_plain_modifier;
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
    case nk_vendor_qualifier:
    case nk_pointer:
    case nk_complex:
    case nk_imaginary: return print_plain_modifier;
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
    // Any kind not listed, including fixed-point and the parent-only kinds, fails the whole print.
    default: return print_unprintable;
  }
}

void print_node(printer& pr, int options, node* n) {
  // Failure is sticky: once set, every later call returns without output.
  if (pr.failed) return;
  // The printing counter lets a node be entered at most twice on the current path: the first entry
  // goes 0 to 1, the second 1 to 2, and a third sees 2 and fails. Depth and the work budget from
  // spend bound everything else.
  if (!n || n->printing > 1 || pr.depth > print_depth_limit || !spend(pr)) {
    fail(pr);
    return;
  }
  ++n->printing;
  ++pr.depth;
  // Links this node into pr.components, a stack-allocated chain of the nodes currently being
  // printed, innermost first. Like the counters, it is undone after the call.
  component self{pr.components, n};
  pr.components = &self;
  printer_for(n->kind)(pr, options, n);
  pr.components = self.parent;
  --pr.depth;
  --n->printing;
}

}  // namespace itanium_detail

using namespace itanium_detail;

int itanium_print_to_sink(int options, demangle_node* root, std::size_t input_length,
                          demangle_sink sink, void* opaque) {
  printer pr;
  pr.sink = sink;
  pr.opaque = opaque;
  // Both the output and work ceilings are derived from the input length through itanium_ceiling,
  // so longer mangled names get larger budgets.
  pr.output_limit =
      itanium_ceiling(itanium_output_ceiling_base, itanium_output_ceiling_per_byte, input_length);
  pr.work_limit =
      itanium_ceiling(itanium_work_ceiling_base, itanium_work_ceiling_per_byte, input_length);
  print_node(pr, options, root);
  // Flush runs even after a failure; the return value is 1 only when no failure was recorded.
  flush(pr);
  return !pr.failed;
}

char* itanium_print_to_string(int options, demangle_node* root, std::size_t estimate,
                              std::size_t* capacity) {
  growable_text text;
  // The first capacity is the smallest power of two not below the estimate; when that much
  // cannot be had, the text starts small instead.
  if (!text.reserve(std::min(estimate, static_cast<std::size_t>(1) << 40))) text.clear();
  // The estimate also serves as the input length here, so it sets the output and work ceilings as
  // well as the first reservation.
  int ok = itanium_print_to_sink(options, root, estimate, growable_text_sink, &text);
  // Returns null, with capacity 0, both when printing failed and when no text buffer exists at the
  // end.
  if (!ok || !text.text) {
    if (capacity) *capacity = 0;
    return nullptr;
  }
  // When the text recorded a failure of its own, the reported capacity is 1 instead of its real
  // capacity.
  if (capacity) *capacity = text.failed ? 1 : text.capacity;
  return text.release();
}
