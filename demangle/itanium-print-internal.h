// Shared pieces of the files of the Itanium C++ ABI printer: the printer state with its staging
// buffer, the stacks of pending modifiers and template scopes, the output helpers, and the
// printers one file calls in another. The printer is split like the trees it prints: template
// parameters, modifiers and declarators, expressions; names and the per-kind dispatch are the
// core.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demangle/itanium-internal.h"

namespace itanium_detail {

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

inline void fail(printer& pr) { pr.failed = true; }

inline bool spend(printer& pr, long amount = 1) {
  pr.work += amount;
  if (pr.work > pr.work_limit) pr.failed = true;
  return !pr.failed;
}

inline void flush(printer& pr) {
  pr.buf[pr.used] = '\0';
  pr.sink(pr.buf, static_cast<std::size_t>(pr.used), pr.opaque);
  pr.used = 0;
  ++pr.flush_count;
}

inline void append_char(printer& pr, char c) {
  if (pr.failed) return;
  if (pr.used == staging_size - 1) flush(pr);
  pr.buf[pr.used++] = c;
  pr.last = c;
  if (++pr.output > pr.output_limit) pr.failed = true;
}

// Copies in runs; the buffer is handed on whenever it holds 255 bytes and more text follows,
// exactly as appending one character at a time would.
inline void append_text(printer& pr, const char* s, std::size_t n) {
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
inline void append_text(printer& pr, const char (&literal)[N]) {
  append_text(pr, literal, N - 1);
}

inline void append_cstr(printer& pr, const char* s) { append_text(pr, s, std::strlen(s)); }

inline void append_scope_separator(printer& pr, int options) {
  if (options & DEM_JAVA)
    append_char(pr, '.');
  else
    append_text(pr, "::");
}

inline void append_number(printer& pr, int64_t value) {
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

inline bool is_cv(int kind) {
  return kind == nk_restrict || kind == nk_volatile || kind == nk_const;
}

inline bool operator_code_is(const node* op, const char* code) {
  return op && op->kind == nk_operator && op->u.oper->code[0] == code[0] &&
         op->u.oper->code[1] == code[1];
}

// Template parameters and the scopes that resolve them (itanium-print-templates.cc).
node* index_template_argument(node* args, int64_t index);
node* lookup_template_argument(printer& pr, const node* param);
node* find_pack(printer& pr, const node* n, int depth);
int pack_length(const node* n);
int args_length(printer& pr, const node* n);
bool save_scope(printer& pr, node* param);
void print_lambda_param_name(printer& pr, int kind, int64_t index);
void print_template_param(printer& pr, int options, node* n);

// Modifiers and declarators (itanium-print-types.cc).
void print_modifier(printer& pr, int options, node* mod);
void print_modifier_list(printer& pr, int options, pending_modifier* mods, bool suffix);
void print_with_modifier(printer& pr, int options, node* mod, node* inner);
void print_reference(printer& pr, int options, node* n);
void print_function_type(printer& pr, int options, node* n, pending_modifier* mods);
void print_array_type(printer& pr, int options, node* n, pending_modifier* mods);
void print_array(printer& pr, int options, node* n);
void print_function(printer& pr, int options, node* n);
void print_typed(printer& pr, int options, node* n);

// Expressions and template argument lists (itanium-print-expressions.cc).
void print_expr_op(printer& pr, int options, node* op);
void print_java_identifier(printer& pr, const char* s, int length);
void print_unary(printer& pr, int options, node* n);
void print_binary(printer& pr, int options, node* n);
void print_ternary(printer& pr, int options, node* n);
void print_literal(printer& pr, int options, node* n);
void print_lambda(printer& pr, int options, node* n);
void print_pack_expansion(printer& pr, int options, node* n);
void print_template(printer& pr, int options, node* n);
void print_list(printer& pr, int options, node* n);

// Names and the printer of each node kind (itanium-print.cc).
void print_node(printer& pr, int options, node* n);

}  // namespace itanium_detail
