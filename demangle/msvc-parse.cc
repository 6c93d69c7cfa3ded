// Parser of Microsoft C++ symbol names: builds a tree of names, types and symbol kinds from a
// name that begins with '?', resolving the name and parameter back-references as it goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demangle/msvc-demangle.h"
#include "demangle/msvc-internal.h"

// Frees only the heap blocks, newest first; the inline block is part of the object itself. Every
// node handed out, including the tree returned by msvc_parse, points into this storage, so the
// tree must be printed before the parser goes away.
msvc_parser::~msvc_parser() {
  while (heap_blocks) {
    msvc_node_block* next = heap_blocks->next;
    std::free(heap_blocks);
    heap_blocks = next;
  }
}

namespace {

using parser = msvc_parser;
using node = msvc_node;

// Depth guard for every recursive production; past the limit the whole call fails.
struct enter {
  parser& p;
  bool ok;
  // The depth is raised even when the check fails, and the destructor always lowers it, so depth
  // returns to its old value on every exit. Once failed is set, every later guard reports not ok,
  // so one failure unwinds the whole recursion. Example: with depth_limit 512, the 513th nested
  // entry sets failed.
  explicit enter(parser& pp) : p(pp) {
    ok = !p.failed && ++p.depth <= p.depth_limit;
    if (!ok) p.failed = true;
  }
  ~enter() { --p.depth; }
  enter(const enter&) = delete;
  enter& operator=(const enter&) = delete;
};

char peek(const parser& p, std::size_t k = 0) {
  // Comparing k against the remaining length avoids computing pos + k past the end. The input
  // length comes from strlen, so the input holds no '\0' byte and '\0' can only mean the end.
  return k < p.length - p.pos ? p.str[p.pos + k] : '\0';
}

bool starts_with(const parser& p, const char* s) {
  std::size_t n = std::strlen(s);
  // Checks the remaining length first so memcmp never reads past the input.
  return n <= p.length - p.pos && std::memcmp(p.str + p.pos, s, n) == 0;
}

// The next byte, consumed; '\0' (nothing consumed) at the end.
char next(parser& p) {
  if (p.pos == p.length) return '\0';
  return p.str[p.pos++];
}

bool consume(parser& p, char c) {
  // peek returns '\0' at the end, so without the length test consume(p, '\0') would step past the
  // end of the input.
  if (peek(p) != c || p.pos == p.length) return false;
  ++p.pos;
  return true;
}

bool consume(parser& p, const char* s) {
  if (!starts_with(p, s)) return false;
  p.pos += std::strlen(s);
  return true;
}

node* fail(parser& p) {
  // The flag is sticky: make, the depth guard and the list loops all check it, so callers may
  // simply return this null.
  p.failed = true;
  return nullptr;
}

node* make(parser& p, msvc_node_kind kind) {
  if (p.failed) return nullptr;
  // The budget is checked before any allocation, so a name can never create more than
  // node_capacity nodes, whatever its back-references do.
  if (p.node_count == p.node_capacity) return fail(p);
  // A full block is kept, not reallocated, and a new one twice its size is pushed onto
  // heap_blocks. Earlier nodes therefore keep their addresses. Example: 128 inline nodes, then
  // heap blocks of 256, 512, 1024 and so on.
  if (p.block_used == p.block_size) {
    std::size_t size = p.block_size * 2;
    // nodes is declared with one element, so the size counts the header up to nodes plus room for
    // all size nodes.
    std::size_t bytes = offsetof(msvc_node_block, nodes) + size * sizeof(msvc_node);
    auto* b = static_cast<msvc_node_block*>(std::malloc(bytes));
    if (!b) return fail(p);
    b->next = p.heap_blocks;
    p.heap_blocks = b;
    p.block = b->nodes;
    p.block_size = size;
    p.block_used = 0;
  }
  ++p.node_count;
  node* n = &p.block[p.block_used++];
  // Every field starts at zero or null, so callers set only the fields their kind uses and the
  // printer can test a, b and c for null.
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
  return n;
}

// A node whose payload is its one or two sub-nodes.
node* make(parser& p, msvc_node_kind kind, node* a, node* b = nullptr) {
  node* n = make(p, kind);
  if (n) {
    n->a = a;
    n->b = b;
  }
  return n;
}

node* make_text(parser& p, msvc_node_kind kind, const char* text, std::size_t length) {
  node* n = make(p, kind);
  if (n) {
    n->text = text;
    // The node refers to the text and does not own it. Parsed names point into the mangled input,
    // so the input must outlive the tree. Other nodes point at string literals.
    n->length = static_cast<uint32_t>(length);
  }
  return n;
}

node* make_text(parser& p, msvc_node_kind kind, const char* text) {
  return make_text(p, kind, text, std::strlen(text));
}

// A list cell holds its item in a and the next cell in b; null b ends the list.
node* cell(parser& p, node* item, node* next) { return make(p, mk_list, item, next); }

// Appends to a list kept as head and tail.
bool append(parser& p, node** head, node** tail, node* item) {
  // Each item costs one extra node for its cell. head and tail start null, and the first append
  // sets both.
  node* c = cell(p, item, nullptr);
  if (!c) return false;
  if (*tail)
    (*tail)->b = c;
  else
    *head = c;
  *tail = c;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Encoded numbers: a digit d stands for d + 1; otherwise hexadecimal digits written 'A'-'P'
// and ended by '@'.
bool parse_unsigned(parser& p, uint64_t* value) {
  // Example: "3" gives 4. "BA@" gives 1 * 16 + 0 = 16, and "A@" gives 0. Sixteen digits at most
  // keep the value inside 64 bits. On failure pos may already have moved, but every caller then
  // fails the whole parse.
  char c = peek(p);
  if (is_digit(c)) {
    ++p.pos;
    *value = static_cast<uint64_t>(c - '0') + 1;
    return true;
  }
  uint64_t v = 0;
  int digits = 0;
  while ((c = peek(p)) >= 'A' && c <= 'P') {
    if (digits == 16) return false;
    v = v * 16 + static_cast<uint64_t>(c - 'A');
    ++digits;
    ++p.pos;
  }
  if (digits == 0 || !consume(p, '@')) return false;
  *value = v;
  return true;
}

bool parse_signed(parser& p, int64_t* value) {
  bool negative = consume(p, '?');
  uint64_t v;
  // Values above INT64_MAX are rejected so the negation and the cast stay in range. Example: "?0"
  // gives -1.
  if (!parse_unsigned(p, &v) || v > static_cast<uint64_t>(INT64_MAX)) return false;
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

void memorize_name(parser& p, node* n) {
  // Only the first ten names are recorded; later ones are not stored, so the digits 0 to 9 always
  // refer to the first ten names seen in the current table.
  if (p.refs.name_count < 10) p.refs.names[p.refs.name_count++] = n;
}

node* parse_symbol(parser& p);
node* parse_type(parser& p, bool storage);
node* parse_qualified_name(parser& p, bool symbol_name);
node* parse_function_type(parser& p, uint8_t this_quals);

// A name ended by '@'.
node* parse_simple_name(parser& p) {
  std::size_t start = p.pos;
  while (p.pos < p.length && p.str[p.pos] != '@') ++p.pos;
  if (p.pos == start || !consume(p, '@')) return fail(p);
  return make_text(p, mk_identifier, p.str + start, p.pos - 1 - start);
}

struct operator_row {
  char code;
  const char* text;
};

// Operators and special names after "?", after "?_" and after "?__"; the codes missing here
// are handled by parse_operator.
const operator_row plain_operators[] = {
    {'2', "operator new"}, {'3', "operator delete"}, {'4', "operator="},  {'5', "operator>>"},
    {'6', "operator<<"},   {'7', "operator!"},       {'8', "operator=="}, {'9', "operator!="},
    {'A', "operator[]"},   {'C', "operator->"},      {'D', "operator*"},  {'E', "operator++"},
    {'F', "operator--"},   {'G', "operator-"},       {'H', "operator+"},  {'I', "operator&"},
    {'J', "operator->*"},  {'K', "operator/"},       {'L', "operator%"},  {'M', "operator<"},
    {'N', "operator<="},   {'O', "operator>"},       {'P', "operator>="}, {'Q', "operator,"},
    {'R', "operator()"},   {'S', "operator~"},       {'T', "operator^"},  {'U', "operator|"},
    {'V', "operator&&"},   {'W', "operator||"},      {'X', "operator*="}, {'Y', "operator+="},
    {'Z', "operator-="},
};
// A code missing from a table makes table_operator fail. For example, 'C' after "?_" has no row
// here, so no operator is produced.
const operator_row underscore_operators[] = {
    {'0', "operator/="},
    {'1', "operator%="},
    {'2', "operator>>="},
    {'3', "operator<<="},
    {'4', "operator&="},
    {'5', "operator|="},
    {'6', "operator^="},
    {'7', "`vftable'"},
    {'8', "`vbtable'"},
    {'9', "`vcall'"},
    {'A', "`typeof'"},
    {'B', "`local static guard'"},
    {'D', "`vbase destructor'"},
    {'E', "`vector deleting destructor'"},
    {'F', "`default constructor closure'"},
    {'G', "`scalar deleting destructor'"},
    {'H', "`vector constructor iterator'"},
    {'I', "`vector destructor iterator'"},
    {'J', "`vector vbase constructor iterator'"},
    {'K', "`virtual displacement map'"},
    {'L', "`eh vector constructor iterator'"},
    {'M', "`eh vector destructor iterator'"},
    {'N', "`eh vector vbase constructor iterator'"},
    {'O', "`copy constructor closure'"},
    {'S', "`local vftable'"},
    {'T', "`local vftable constructor closure'"},
    {'U', "operator new[]"},
    {'V', "operator delete[]"},
    {'X', "`placement delete closure'"},
    {'Y', "`placement delete[] closure'"},
};
// 'E' and 'F' take a target that parse_operator reads after the code, and 'K' is handled before
// the lookup.
const operator_row double_underscore_operators[] = {
    {'A', "`managed vector constructor iterator'"},
    {'B', "`managed vector destructor iterator'"},
    {'C', "`eh vector copy constructor iterator'"},
    {'D', "`eh vector vbase copy constructor iterator'"},
    {'E', "`dynamic initializer for '"},
    {'F', "`dynamic atexit destructor for '"},
    {'G', "`vector copy constructor iterator'"},
    {'H', "`vector vbase copy constructor iterator'"},
    {'I', "`managed vector copy constructor iterator'"},
    {'J', "`local static thread guard'"},
    {'L', "operator co_await"},
    {'M', "operator<=>"},
};

template <std::size_t N>
const char* find_operator(const operator_row (&table)[N], char code) {
  // A linear search; a code with no row gives null, and the caller treats that as a malformed
  // name.
  for (const operator_row& row : table)
    if (row.code == code) return row.text;
  return nullptr;
}

// The special name `table` gives the code letter at the position, which it consumes.
template <std::size_t N>
node* table_operator(parser& p, const operator_row (&table)[N]) {
  char c = peek(p);
  // The end of input ('\0') is never looked up, and the code letter is consumed only when a row
  // matches.
  const char* text = c ? find_operator(table, c) : nullptr;
  if (!text) return fail(p);
  ++p.pos;
  return make_text(p, mk_special_name, text);
}

// The operator or special name after its '?' (the first fragment of a symbol's name).
node* parse_operator(parser& p) {
  char c = peek(p);
  // '0' is a constructor and '1' a destructor. Neither stores a name, because the printer takes it
  // from the enclosing class.
  if (c == '0' || c == '1') {
    ++p.pos;
    node* n = make(p, mk_structor);
    if (n) n->flags = c == '1';
    return n;
  }
  if (c == 'B') {
    ++p.pos;
    // The conversion operator's type is filled in later by finish_function, from the function's
    // return type.
    return make(p, mk_conversion);
  }
  if (c != '_') return table_operator(p, plain_operators);
  ++p.pos;
  c = peek(p);
  if (c == 'R') {
    ++p.pos;
    switch (next(p)) {
      case '1': {
        node* n = make_text(p, mk_special_name, "`RTTI Base Class Descriptor at (");
        if (!n) return nullptr;
        // num has four entries, so "?_R1" must be followed by exactly four signed numbers.
        for (int64_t& v : n->num)
          if (!parse_signed(p, &v)) return fail(p);
        n->flags = 1;  // prints the four numbers
        return n;
      }
      case '2': return make_text(p, mk_special_name, "`RTTI Base Class Array'");
      case '3': return make_text(p, mk_special_name, "`RTTI Class Hierarchy Descriptor'");
      case '4': return make_text(p, mk_special_name, "`RTTI Complete Object Locator'");
      default: return fail(p);
    }
  }
  if (c != '_') return table_operator(p, underscore_operators);
  ++p.pos;
  c = peek(p);
  if (c == 'K') {  // literal operator: its suffix follows as a name
    ++p.pos;
    node* suffix = parse_simple_name(p);
    node* n = make_text(p, mk_special_name, "operator \"\" ");
    if (!suffix || !n) return nullptr;
    n->a = suffix;
    return n;
  }
  const char* text = c ? find_operator(double_underscore_operators, c) : nullptr;
  if (!text) return fail(p);
  ++p.pos;
  node* n = make_text(p, mk_special_name, text);
  if (n && (c == 'E' || c == 'F')) {
    // The variable: a whole symbol ended by '@', or one name fragment.
    n->flags = 2;
    if (peek(p) == '?') {
      // A nested symbol shares the current back-reference tables. Its trailing '@' is consumed
      // here, so the enclosing name continues after it.
      n->a = parse_symbol(p);
      if (n->a && !consume(p, '@')) return fail(p);
    } else {
      n->a = parse_simple_name(p);
    }
    if (!n->a) return fail(p);
  }
  return n;
}

// "?$" has been read: the template's name and its arguments up to '@'. The arguments have
// back-reference tables of their own.
node* parse_template_args(parser& p);

node* parse_template_name(parser& p) {
  // The outer tables are saved and empty ones started, so digit references inside the template
  // resolve only to names and types seen within it. A plain template name becomes entry 0 of the
  // new table. The template fragment as a whole is recorded in the outer table by
  // parse_scope_fragment.
  enter guard(p);
  if (!guard.ok) return nullptr;
  msvc_backrefs outer = p.refs;
  p.refs = msvc_backrefs{};
  node* name;
  if (consume(p, '?')) {
    name = parse_operator(p);
  } else {
    name = parse_simple_name(p);
    if (name) memorize_name(p, name);
  }
  node* args = name ? parse_template_args(p) : nullptr;
  // The outer tables are restored before the failure check, so they are intact on both paths.
  p.refs = outer;
  if (p.failed) return nullptr;
  return make(p, mk_template_name, name, args);
}

node* parse_template_args(parser& p) {
  node* head = nullptr;
  node* tail = nullptr;
  // An immediate '@' gives an empty argument list, and the template node then has a null b.
  while (!consume(p, '@')) {
    if (p.failed || p.pos == p.length) return fail(p);
    node* arg;
    if (consume(p, "$$V") || consume(p, "$$Z") || consume(p, "$S")) {
      arg = make(p, mk_empty);
    } else if (consume(p, "$0")) {
      arg = make(p, mk_number);
      if (arg && !parse_signed(p, &arg->num[0])) return fail(p);
    } else if (consume(p, "$1") || consume(p, "$E")) {
      // The byte just consumed is '1' for "$1" and 'E' for "$E". Only "$1" sets flags 1, so only
      // it is printed with '&'.
      bool address = p.str[p.pos - 1] == '1';
      node* symbol = parse_symbol(p);
      arg = make(p, mk_entity_ref);
      if (!symbol || !arg) return fail(p);
      arg->a = symbol;
      arg->flags = address;
    } else if (peek(p) == '$' && peek(p, 1) != '$') {
      return fail(p);  // member pointers with offsets, floating-point values
    } else {
      arg = parse_type(p, true);
    }
    if (!arg || !append(p, &head, &tail, arg)) return fail(p);
  }
  return head;
}

bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// One fragment after the first: a back-reference, a template, an anonymous namespace, a local
// scope or a plain name.
node* parse_scope_fragment(parser& p) {
  char c = peek(p);
  // A digit is a back-reference to the current name table. The returned node is the same node
  // already in the tree, so one subtree can appear in several places.
  if (is_digit(c)) {
    ++p.pos;
    int index = c - '0';
    if (index >= p.refs.name_count) return fail(p);
    return p.refs.names[index];
  }
  if (c != '?') {
    node* n = parse_simple_name(p);
    if (n) memorize_name(p, n);
    return n;
  }
  ++p.pos;
  if (consume(p, '$')) {
    node* n = parse_template_name(p);
    if (n) memorize_name(p, n);
    return n;
  }
  // Matches "?A@" or "?A0x" followed by hex digits and '@'. The hex digits are skipped, so all
  // forms give the same text, and the fragment is not recorded as a back-reference.
  if (peek(p) == 'A' && (peek(p, 1) == '@' || (peek(p, 1) == '0' && peek(p, 2) == 'x'))) {
    ++p.pos;
    if (consume(p, "0x")) {
      std::size_t start = p.pos;
      while (is_hex(peek(p))) ++p.pos;
      if (p.pos == start) return fail(p);
    }
    if (!consume(p, '@')) return fail(p);
    return make_text(p, mk_special_name, "`anonymous namespace'");
  }
  // Local scope: a scope number, '?', and the enclosing function's whole symbol (with its own
  // leading '?'), which shares the back-reference tables of the name around it.
  uint64_t number;
  // The range check keeps the later cast to int64_t exact.
  if (!parse_unsigned(p, &number) || number > INT64_MAX || !consume(p, '?')) return fail(p);
  // The local scope's function symbol is parsed with the current tables, and the scope fragment
  // itself is not recorded.
  node* symbol = parse_symbol(p);
  node* n = symbol ? make(p, mk_local_scope) : nullptr;
  if (!n) return fail(p);
  n->a = symbol;
  n->num[0] = static_cast<int64_t>(number);
  return n;
}

// Fragments innermost first, ended by '@'; the list is built outermost first. The first
// fragment of a symbol's name may be an operator or special name.
node* parse_qualified_name(parser& p, bool symbol_name) {
  enter guard(p);
  if (!guard.ok) return nullptr;
  node* head = nullptr;
  node* first;
  // "?$" at the start of a symbol's name is a template, not an operator, so it goes to
  // parse_scope_fragment. An operator fragment is never recorded for back-references.
  if (symbol_name && peek(p) == '?' && peek(p, 1) != '$') {
    ++p.pos;
    first = parse_operator(p);
  } else {
    first = parse_scope_fragment(p);
  }
  if (!first || !(head = cell(p, first, nullptr))) return fail(p);
  while (!consume(p, '@')) {
    if (p.failed || p.pos == p.length) return fail(p);
    node* fragment = parse_scope_fragment(p);
    // Each new cell is put in front of the list, so the innermost fragment, parsed first, ends up
    // last. Example: "bar@foo@@" gives the list foo, bar.
    if (!fragment || !(head = cell(p, fragment, head))) return fail(p);
  }
  // A constructor or destructor is named after its class, so it needs one.
  if (first->kind == mk_structor && !head->b) return fail(p);
  return make(p, mk_qualified, head);
}

const char* calling_convention(char c) {
  // Each convention has a near and a far letter that print alike. 'K', 'L', 'R' and every other
  // letter give null, and the caller fails.
  switch (c) {
    case 'A':
    case 'B': return "__cdecl";
    case 'C':
    case 'D': return "__pascal";
    case 'E':
    case 'F': return "__thiscall";
    case 'G':
    case 'H': return "__stdcall";
    case 'I':
    case 'J': return "__fastcall";
    case 'M':
    case 'N': return "__clrcall";
    case 'O':
    case 'P': return "__eabi";
    case 'Q': return "__vectorcall";
    default: return nullptr;
  }
}

// Example: 'A' gives 0, 'B' gives const, 'C' gives volatile and 'D' gives both. The same mask
// works for 'Q' to 'T', since 'Q' - 'A' is 16.
uint8_t cv_of(char letter) { return static_cast<uint8_t>((letter - 'A') & 3); }
static_assert(mq_const == 1 && mq_volatile == 2);

// Pointer-like modifiers: __ptr64, __unaligned, __restrict.
uint8_t parse_modifiers(parser& p) {
  uint8_t quals = 0;
  // The modifiers may come in any order and may repeat; the loop stops at the first other byte and
  // consumes nothing more.
  for (;;) {
    if (consume(p, 'E'))
      quals |= mq_ptr64;
    else if (consume(p, 'F'))
      quals |= mq_unaligned;
    else if (consume(p, 'I'))
      quals |= mq_restrict;
    else
      return quals;
  }
}

// Qualifiers of a member function's object: modifiers, reference qualifiers, then 'A'-'D'.
bool parse_this_quals(parser& p, uint8_t* quals) {
  uint8_t q = 0;
  // Modifiers and reference qualifiers may be interleaved. The cv letter 'A' to 'D' is required
  // afterwards, and without it the caller fails.
  for (;;) {
    q |= parse_modifiers(p);
    if (consume(p, 'G'))
      q |= mq_lvalue_ref;
    else if (consume(p, 'H'))
      q |= mq_rvalue_ref;
    else
      break;
  }
  char c = peek(p);
  if (c < 'A' || c > 'D') return false;
  ++p.pos;
  *quals = q | cv_of(c);
  return true;
}

node* wrap_quals(parser& p, node* type, uint8_t quals) {
  // A null type passes through unchanged, so a failed nested parse stays null. With no qualifiers,
  // no node is spent.
  if (!type || quals == 0) return type;
  node* n = make(p, mk_qualified_type, type);
  if (n) n->quals = quals;
  return n;
}

node* parse_array(parser& p) {
  uint64_t count;
  // The count of dimensions comes first, then one extent per dimension, then the element type.
  // Example: "Y01H" has '0' (one dimension) and '1' (extent 2) before H, giving int[2].
  if (!parse_unsigned(p, &count) || count == 0) return fail(p);
  node* head = nullptr;
  node* tail = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    node* dim = make(p, mk_number);
    // make returns null only after the failure flag is already set, so plain null is enough here.
    if (!dim) return nullptr;
    uint64_t extent;
    if (!parse_unsigned(p, &extent) || extent > INT64_MAX) return fail(p);
    dim->num[0] = static_cast<int64_t>(extent);
    if (!append(p, &head, &tail, dim)) return nullptr;
  }
  node* element = parse_type(p, false);
  node* n = element ? make(p, mk_array) : nullptr;
  if (!n) return fail(p);
  n->a = element;
  n->b = head;
  return n;
}

// The letter has been read: the pointer's own qualifiers, then its pointee.
node* parse_pointer(parser& p, uint8_t kind, uint8_t own_quals) {
  node* n = make(p, mk_pointer);
  if (!n) return nullptr;
  n->sub = kind;
  n->quals = own_quals | parse_modifiers(p);
  char c = peek(p);
  // '6' is a plain function pointee. '8' is a member function: the class name, then the object
  // qualifiers, then the function type.
  if (c == '6') {
    ++p.pos;
    n->a = parse_function_type(p, 0);
  } else if (c == '8') {
    ++p.pos;
    n->b = parse_qualified_name(p, false);
    uint8_t quals;
    if (!n->b || !parse_this_quals(p, &quals)) return fail(p);
    n->a = parse_function_type(p, quals);
  } else if ((c >= 'A' && c <= 'D') || (c >= 'Q' && c <= 'T')) {
    // The pointee's qualifiers; for a member pointer the class follows. A pointer pointee
    // carries its own qualifiers in its letter, which these repeat.
    ++p.pos;
    // 'Q' to 'T' make a member pointer. The class name is kept in b for printing, and the cv value
    // comes from the same letter.
    if (c >= 'Q') {
      n->b = parse_qualified_name(p, false);
      if (!n->b) return nullptr;
    }
    node* pointee = parse_type(p, false);
    n->a = pointee && pointee->kind != mk_pointer ? wrap_quals(p, pointee, cv_of(c)) : pointee;
  } else {
    return fail(p);
  }
  // A null pointee covers every failure of the nested parses above.
  return n->a ? n : fail(p);
}

const char* primitive_name(char c) {
  switch (c) {
    case 'C': return "signed char";
    case 'D': return "char";
    case 'E': return "unsigned char";
    case 'F': return "short";
    case 'G': return "unsigned short";
    case 'H': return "int";
    case 'I': return "unsigned int";
    case 'J': return "long";
    case 'K': return "unsigned long";
    case 'M': return "float";
    case 'N': return "double";
    case 'O': return "long double";
    case 'X': return "void";
    default: return nullptr;
  }
}

const char* extended_primitive_name(char c) {
  switch (c) {
    case 'D': return "__int8";
    case 'E': return "unsigned __int8";
    case 'F': return "__int16";
    case 'G': return "unsigned __int16";
    case 'H': return "__int32";
    case 'I': return "unsigned __int32";
    case 'J': return "__int64";
    case 'K': return "unsigned __int64";
    case 'L': return "__int128";
    case 'M': return "unsigned __int128";
    case 'N': return "bool";
    case 'Q': return "char8_t";
    case 'S': return "char16_t";
    case 'U': return "char32_t";
    case 'W': return "wchar_t";
    default: return nullptr;
  }
}

node* make_tagged(parser& p, const char* tag) {
  node* name = parse_qualified_name(p, false);
  node* n = name ? make_text(p, mk_tagged, tag) : nullptr;
  if (!n) return fail(p);
  n->a = name;
  return n;
}

// Modifiers and a cv letter 'A'-'D', then the type they qualify; only const and volatile are
// kept.
node* parse_cv_type(parser& p) {
  uint8_t quals = parse_modifiers(p);
  char letter = peek(p);
  if (letter < 'A' || letter > 'D') return fail(p);
  ++p.pos;
  quals = static_cast<uint8_t>(quals | cv_of(letter)) & (mq_const | mq_volatile);
  return wrap_quals(p, parse_type(p, false), quals);
}

// A type. `storage` admits the "?" + qualifier prefix of return types and template arguments.
node* parse_type(parser& p, bool storage) {
  enter guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  // This is checked after peek so that an empty remainder fails rather than falling into a default
  // case.
  if (p.pos == p.length) return fail(p);
  if (c == '?') {
    ++p.pos;
    if (peek(p) == '<') {  // a deduced placeholder such as <auto>
      node* name = parse_qualified_name(p, false);
      node* n = name ? make(p, mk_placeholder) : nullptr;
      if (!n) return fail(p);
      n->a = name;
      return n;
    }
    // Outside return types and template arguments, a '?' not followed by '<' is malformed.
    if (!storage) return fail(p);
    return parse_cv_type(p);
  }
  if (const char* name = primitive_name(c)) {
    ++p.pos;
    return make_text(p, mk_primitive, name);
  }
  switch (c) {
    case '_': {
      const char* name = extended_primitive_name(peek(p, 1));
      if (!name) return fail(p);
      p.pos += 2;
      return make_text(p, mk_primitive, name);
    }
    case 'T': ++p.pos; return make_tagged(p, "union");
    case 'U': ++p.pos; return make_tagged(p, "struct");
    case 'V': ++p.pos; return make_tagged(p, "class");
    case 'W':
      // The digit after 'W' is required but not kept; only "enum" and the name are printed.
      if (peek(p, 1) < '0' || peek(p, 1) > '7') return fail(p);
      p.pos += 2;
      return make_tagged(p, "enum");
    case 'P':
    case 'Q':
    case 'R':
    // The letter sets the pointer's own qualifiers. Mapping 'P' to 'S' onto 'A' to 'D' gives none,
    // const, volatile and const volatile.
    case 'S': ++p.pos; return parse_pointer(p, mp_pointer, cv_of(static_cast<char>(c - 'P' + 'A')));
    // 'A' is a reference and 'B' a volatile reference; both read their pointee like a pointer.
    case 'A': ++p.pos; return parse_pointer(p, mp_reference, 0);
    case 'B': ++p.pos; return parse_pointer(p, mp_reference, mq_volatile);
    case 'Y': ++p.pos; return parse_array(p);
    case '$':
      if (consume(p, "$$Q")) return parse_pointer(p, mp_rvalue_reference, 0);
      if (consume(p, "$$R")) return parse_pointer(p, mp_rvalue_reference, mq_volatile);
      if (consume(p, "$$T")) return make_text(p, mk_primitive, "std::nullptr_t");
      if (consume(p, "$$A6")) return parse_function_type(p, 0);
      if (consume(p, "$$BY")) return parse_array(p);
      if (consume(p, "$$C")) return parse_cv_type(p);
      return fail(p);
    default: return fail(p);
  }
}

// Parameter types up to '@', or 'Z' for "...", or the single 'X' for "void". Types longer than
// one byte are remembered for the digit back-references.
bool parse_params(parser& p, node* function) {
  // A lone 'X' means "void". Anywhere else, 'X' is read as a parameter type of void.
  if (consume(p, 'X')) {
    function->flags |= mf_void_params;
    return true;
  }
  node* head = nullptr;
  node* tail = nullptr;
  for (;;) {
    if (p.failed) return false;
    if (consume(p, '@')) break;
    if (consume(p, 'Z')) {
      function->flags |= mf_variadic;
      break;
    }
    char c = peek(p);
    node* type;
    // A digit refers to an earlier parameter type in the current table. A type found this way is
    // not recorded again.
    if (is_digit(c)) {
      ++p.pos;
      int index = c - '0';
      if (index >= p.refs.type_count) return false;
      type = p.refs.types[index];
    } else {
      std::size_t start = p.pos;
      type = parse_type(p, false);
      if (!type) return false;
      // One-byte types such as 'H' are not recorded, so they never use up a table slot. Example:
      // in "PAHPAH@", the second "PAH" could also be written as the digit '0'.
      if (p.pos - start > 1 && p.refs.type_count < 10) p.refs.types[p.refs.type_count++] = type;
    }
    if (!append(p, &head, &tail, type)) return false;
  }
  // A list of just '@' is rejected; an empty list must be written "X", and "Z" alone means only
  // "...".
  if (!head && !(function->flags & mf_variadic)) return false;
  function->b = head;
  return true;
}

// Calling convention, return type, parameters and the throw clause.
node* parse_function_type(parser& p, uint8_t this_quals) {
  enter guard(p);
  if (!guard.ok) return nullptr;
  node* n = make(p, mk_function);
  if (!n) return nullptr;
  n->quals = this_quals;
  // The convention letter comes first. '@' in place of a return type, as for constructors and
  // destructors, leaves a null.
  const char* convention = calling_convention(peek(p));
  if (!convention) return fail(p);
  ++p.pos;
  n->text = convention;
  n->length = static_cast<uint32_t>(std::strlen(convention));
  if (!consume(p, '@')) {
    // Return types admit the '?' qualifier prefix, so storage is true here.
    n->a = parse_type(p, true);
    if (!n->a) return fail(p);
  }
  if (!parse_params(p, n)) return fail(p);
  // The throw clause is "_E" for noexcept or a single 'Z'; anything else fails.
  if (consume(p, "_E"))
    n->flags |= mf_noexcept;
  else if (!consume(p, 'Z'))
    return fail(p);
  return n;
}

// The scopes of a "{for ...}" list: qualified names up to the final '@'.
bool parse_for_scopes(parser& p, node* symbol) {
  node* head = nullptr;
  node* tail = nullptr;
  // Each scope is a full qualified name ended by its own '@'; one more '@' ends the list. An
  // immediate '@' leaves b null.
  while (!consume(p, '@')) {
    if (p.failed || p.pos == p.length) return false;
    node* scope = parse_qualified_name(p, false);
    if (!scope || !append(p, &head, &tail, scope)) return false;
  }
  symbol->b = head;
  return true;
}

node* last_fragment(const node* qualified) {
  // parse_qualified_name never returns an empty list, so the walk reaches a cell. It returns the
  // innermost fragment.
  const node* c = qualified->a;
  while (c->b) c = c->b;
  return c->a;
}

node* parse_string_literal(parser& p) {
  // "_C@_" width digit, length, checksum, encoded bytes up to '@'.
  char width = peek(p);
  // Only the width digit and two numbers are checked. The encoded bytes are skipped up to '@', so
  // the node keeps no text and prints as a fixed string.
  if (width < '0' || width > '3') return fail(p);
  ++p.pos;
  uint64_t length, checksum;
  if (!parse_unsigned(p, &length) || !parse_unsigned(p, &checksum)) return fail(p);
  std::size_t end = p.pos;
  while (end < p.length && p.str[end] != '@') ++end;
  if (end == p.length) return fail(p);
  p.pos = end + 1;
  node* n = make(p, mk_special_symbol);
  if (n) n->sub = mss_string;
  return n;
}

// Access and kind of a member or global function from its code letter.
struct function_class {
  uint8_t access;
  uint8_t kind;
  bool member;  // has object qualifiers
};

bool classify_function(char c, function_class* fc) {
  if (c == 'Y' || c == 'Z') {
    *fc = {ma_none, 0, false};
    return true;
  }
  if (c < 'A' || c > 'X') return false;
  // 'A' to 'X' form twelve pairs. The pair index divided by 4 gives access, and the index mod 4
  // gives the kind. Example: 'Q' gives index 8, so public and plain member. 'G' gives index 3, so
  // private virtual thunk. Static functions have no object qualifiers.
  int index = (c - 'A') / 2;  // pairs of near and far codes
  static const uint8_t access[] = {ma_private, ma_protected, ma_public};
  static const uint8_t kinds[] = {0, ms_static, ms_virtual, ms_virtual | ms_thunk};
  *fc = {access[index / 4], kinds[index % 4], (kinds[index % 4] & ms_static) == 0};
  return true;
}

// A function symbol's encoding after its name and access code.
node* finish_function(parser& p, node* symbol, bool member) {
  uint8_t quals = 0;
  // Only member functions carry object qualifiers before the function type.
  if (member && !parse_this_quals(p, &quals)) return fail(p);
  symbol->b = parse_function_type(p, quals);
  if (!symbol->b) return fail(p);
  node* last = last_fragment(symbol->a);
  // A conversion operator is printed with its return type, so a conversion without one is
  // rejected. The fragment's a then points at the same node as the function's return type.
  if (last->kind == mk_conversion) {
    if (!symbol->b->a) return fail(p);
    last->a = symbol->b->a;
  }
  return symbol;
}

node* make_thunk_text(parser& p, const char* text, int count) {
  node* n = make_text(p, mk_special_name, text);
  if (!n) return nullptr;
  for (int i = 0; i < count; ++i)
    if (!parse_signed(p, &n->num[i])) return fail(p);
  // flags tells the printer how many of the numbers in num to print.
  n->flags = static_cast<uint8_t>(count);
  return n;
}

node* parse_symbol(parser& p) {
  enter guard(p);
  if (!guard.ok) return nullptr;
  // The two prefix checks below must come before parse_qualified_name. Otherwise "?_C" and "?_R0"
  // would be read as operator codes, and those fail there.
  if (!consume(p, '?')) return fail(p);
  if (starts_with(p, "?@")) return fail(p);  // a hashed over-long name
  if (consume(p, "?_C@_")) return parse_string_literal(p);
  if (consume(p, "?_R0")) {
    node* type = parse_type(p, true);
    node* n = type && consume(p, "@8") ? make(p, mk_special_symbol) : nullptr;
    if (!n) return fail(p);
    n->sub = mss_type_descriptor;
    n->a = type;
    return n;
  }
  node* name = parse_qualified_name(p, true);
  if (!name) return nullptr;
  node* last = last_fragment(name);
  // The byte after the name picks the kind of symbol. '0' to '4' mean a variable, '5' a guard, '6'
  // and '7' a table, '8' a plain special name, '$' a vtordisp or vcall thunk, and letters a
  // function.
  char c = next(p);
  if (c >= '0' && c <= '4') {
    node* n = make(p, mk_variable_symbol);
    if (!n) return nullptr;
    n->a = name;
    // '0' to '2' are static members with access private, protected and public. '3' and '4' leave
    // access ma_none and flags zero.
    if (c <= '2') {
      static const uint8_t access[] = {ma_private, ma_protected, ma_public};
      n->sub = access[c - '0'];
      n->flags = ms_static;
    }
    node* type = parse_type(p, false);
    if (!type) return nullptr;
    parse_modifiers(p);
    char letter = next(p);
    // For a member-pointer letter the class name must parse, but it is not kept in the tree.
    if (letter >= 'Q' && letter <= 'T') {
      if (!parse_qualified_name(p, false)) return nullptr;
    } else if (letter < 'A' || letter > 'D') {
      return fail(p);
    }
    // The storage letter's cv applies to a non-pointer type. A pointer already holds its own
    // qualifiers.
    n->b = type->kind == mk_pointer ? type : wrap_quals(p, type, cv_of(letter));
    return n->b ? n : nullptr;
  }
  if (c == '5') {  // a guard variable, optionally numbered
    node* n = make(p, mk_special_symbol);
    if (!n) return nullptr;
    n->sub = mss_plain;
    n->a = name;
    uint64_t number;
    // The guard number may only be absent at the very end of the input. Any other trailing byte
    // must begin a valid number, and msvc_parse then requires all input to be consumed.
    if (p.pos < p.length) {
      if (!parse_unsigned(p, &number) || number > INT64_MAX) return fail(p);
      n->num[0] = static_cast<int64_t>(number);
      n->flags = 1;
    }
    return n;
  }
  if (c == '6' || c == '7') {
    node* n = make(p, mk_special_symbol);
    if (!n) return nullptr;
    n->sub = mss_table;
    n->a = name;
    n->quals = parse_modifiers(p);
    char letter = peek(p);
    if (letter < 'A' || letter > 'D') return fail(p);
    ++p.pos;
    n->quals = cv_of(letter);
    if (!parse_for_scopes(p, n)) return fail(p);
    return n;
  }
  if (c == '8') {
    // '8' is accepted only when the innermost fragment is a special name, such as a vftable or an
    // RTTI name.
    if (last->kind != mk_special_name) return fail(p);
    node* n = make(p, mk_special_symbol);
    if (n) {
      n->sub = mss_plain;
      n->a = name;
    }
    return n;
  }
  if (c == '$') {
    char k = next(p);
    if (k == 'B') {  // vcall thunk: offset, 'A' (flat), calling convention
      node* n = make(p, mk_special_symbol);
      if (!n) return nullptr;
      n->sub = mss_vcall;
      n->a = name;
      uint64_t offset;
      // The offset is followed by a required 'A', then the calling convention that the printer
      // shows before the name.
      if (!parse_unsigned(p, &offset) || offset > INT64_MAX || !consume(p, 'A')) return fail(p);
      n->num[0] = static_cast<int64_t>(offset);
      const char* convention = calling_convention(peek(p));
      if (!convention) return fail(p);
      ++p.pos;
      n->text = convention;
      n->length = static_cast<uint32_t>(std::strlen(convention));
      return n;
    }
    // "$R" gives a vtordispex thunk with four numbers; otherwise a vtordisp thunk has two. Digits
    // '0' to '5' map in pairs to private, protected and public.
    bool extended = k == 'R';
    if (extended) k = next(p);
    if (k < '0' || k > '5') return fail(p);
    static const uint8_t access[] = {ma_private, ma_protected, ma_public};
    node* n = make(p, mk_function_symbol);
    if (!n) return nullptr;
    n->a = name;
    n->sub = access[(k - '0') / 2];
    n->flags = ms_virtual | ms_thunk;
    n->c = extended ? make_thunk_text(p, "`vtordispex{", 4) : make_thunk_text(p, "`vtordisp{", 2);
    if (!n->c) return nullptr;
    // Thunks are always treated as members, so object qualifiers are read.
    return finish_function(p, n, true);
  }
  function_class fc;
  if (!classify_function(c, &fc)) return fail(p);
  node* n = make(p, mk_function_symbol);
  if (!n) return nullptr;
  n->a = name;
  n->sub = fc.access;
  n->flags = fc.kind;
  if (fc.kind & ms_thunk) {
    // Only the virtual thunk kinds from classify_function carry one adjustor number.
    n->c = make_thunk_text(p, "`adjustor{", 1);
    if (!n->c) return nullptr;
  }
  return finish_function(p, n, fc.member);
}

}  // namespace

msvc_node* msvc_parse(msvc_parser& p, const char* mangled, int options) {
  if (!mangled || mangled[0] != '?') return nullptr;
  p.str = mangled;
  p.length = std::strlen(mangled);
  p.pos = 0;
  p.depth_limit =
      (options & DEM_NO_RECURSE_LIMIT) ? msvc_recursion_hard_limit : msvc_recursion_limit;
  // The bound keeps both the node budget and its size in bytes, capacity times sizeof(msvc_node),
  // within size_t. An input too long for it is rejected without parsing.
  if (p.length > (SIZE_MAX - msvc_nodes_base) / msvc_nodes_per_byte / sizeof(msvc_node))
    return nullptr;
  // Example: a 10-byte name may create at most 3 * 10 + 32 = 62 nodes.
  p.node_capacity = msvc_nodes_per_byte * p.length + msvc_nodes_base;
  msvc_node* root = parse_symbol(p);
  // Trailing bytes after a complete symbol reject the whole name, as does any failure recorded
  // deeper in the parse.
  if (!root || p.failed || p.pos != p.length) return nullptr;
  return root;
}
