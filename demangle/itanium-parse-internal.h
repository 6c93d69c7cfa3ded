// Shared pieces of the files of the Itanium C++ ABI parser: the input cursor, the production
// guard, the node pool's checkpoints, and the productions one file of the grammar calls in
// another. The grammar is split along its own seams: names and prefixes, types, template
// arguments and expressions, compiler-generated entities; the node pool, numbers and encodings
// are the core.
#pragma once

#include <cstdint>

#include "demangle/itanium-internal.h"
#include "support/chartab.h"

namespace itanium_detail {

using node = demangle_node;
using parser = itanium_parser;

inline bool is_digit(char c) { return char_has(static_cast<unsigned char>(c), CHAR_DIGIT); }
inline bool is_lower(char c) { return char_has(static_cast<unsigned char>(c), CHAR_LOWER); }
inline bool is_upper(char c) { return char_has(static_cast<unsigned char>(c), CHAR_UPPER); }

inline char peek(const parser& p) { return p.pos < p.end ? *p.pos : '\0'; }
inline char peek_next(const parser& p) { return p.end - p.pos > 1 ? p.pos[1] : '\0'; }
inline void advance(parser& p, long n) { p.pos += (p.end - p.pos < n) ? (p.end - p.pos) : n; }
inline bool check(parser& p, char c) {
  if (p.pos < p.end && *p.pos == c) {
    ++p.pos;
    return true;
  }
  return false;
}
// The next character, consumed unless it is the end.
inline char next_char(parser& p) { return p.pos < p.end ? *p.pos++ : '\0'; }

// Counts a production and its nesting; refuses when either guard is exceeded.
class production {
 public:
  explicit production(parser& p) : p_(p) {
    ++p_.depth;
    ++p_.work;
    if (p_.depth > itanium_parse_depth_limit || p_.work > p_.work_limit) {
      p_.exhausted = true;
      ok_ = false;
    }
  }
  ~production() { --p_.depth; }
  production(const production&) = delete;
  production& operator=(const production&) = delete;
  bool ok() const { return ok_; }

 private:
  parser& p_;
  bool ok_ = true;
};

// A point the parser can return to: input position, pool use, substitutions and last name.
struct checkpoint {
  const char* pos;
  long node_count;
  int inline_used;
  node_block* head;
  int head_used;
  long sub_count;
  demangle_node* last_name;
};

// The node pool, the substitution table and numbers (itanium-parse.cc).
node* take_node(parser& p, demangle_node_kind kind);
checkpoint mark(const parser& p);
void backtrack(parser& p, const checkpoint& c);
bool add_sub(parser& p, node* n);
node* make(parser& p, demangle_node_kind kind, node* left, node* right);
// Appends `item` to a list of `kind` cells chained through their right sides: *slot is the
// list's open end and moves to the new cell's. False when `item` is null or no cell is made.
bool append_to_list(parser& p, demangle_node_kind kind, node* item, node*** slot);
node* make_text(parser& p, demangle_node_kind kind, const char* text, long length);
node* make_name(parser& p, const char* text, long length);
node* make_number_kind(parser& p, demangle_node_kind kind, int64_t number);
node* make_node_number(parser& p, demangle_node_kind kind, node* sub, int number);
node* make_builtin(parser& p, int row);
int parse_number(parser& p);
int parse_compact_number(parser& p);
node* parse_encoding(parser& p, bool top_level);
node* parse_mangled_name(parser& p, bool top_level);

// Names (itanium-names.cc).
node* parse_source_name(parser& p);
bool parse_module_names(parser& p, node** module);
node* parse_unqualified_name(parser& p, node* scope, node* module);
node* parse_operator_name(parser& p);
node* parse_template_param(parser& p);
node* parse_prefix(parser& p, bool substitutions);
node* parse_name(parser& p, bool add);

// Types (itanium-types.cc).
bool parse_cv_qualifiers_into(parser& p, node** slot, bool member, node*** inner);
node* parse_bare_function_type(parser& p, bool has_return_type);
node* parse_function_type(parser& p);
node* parse_param_list(parser& p);
node* parse_type(parser& p);

// Template arguments and expressions (itanium-expressions.cc).
node* parse_template_args(parser& p);
node* parse_template_args_body(parser& p);
node* parse_template_arg(parser& p);
node* parse_expression(parser& p);
node* parse_expression_body(parser& p);

// Names of compiler-generated entities (itanium-generated.cc).
node* parse_special_name(parser& p);

}  // namespace itanium_detail
