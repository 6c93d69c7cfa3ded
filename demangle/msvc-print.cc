// Printer of Microsoft C++ symbol names and the scheme's entry: writes the parse tree in the
// conventional form ("public: virtual int __thiscall geo::Square::area(void) const"), with C
// declarator syntax for pointers to functions and arrays.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demangle/msvc-demangle.h"
#include "demangle/msvc-internal.h"

namespace {

using node = msvc_node;

// Printer nesting: shared sub-trees can nest deeper than the parser's bound, but not without
// end; past this the call fails.
constexpr unsigned print_depth_limit = 2 * msvc_recursion_hard_limit;

// Shared state for one print call. `failed` is sticky: once set, `put` appends nothing and every
// `enter` guard refuses, so the whole call ends up returning null. `ceiling` caps the output
// length, and it also caps `work`, which counts guarded steps.
struct printer {
  growable_text out;
  std::size_t ceiling = 0;  // output bytes, and also printer steps
  std::size_t work = 0;
  unsigned depth = 0;
  bool failed = false;
};

// Scope guard for the recursive printers. Depth rises on construction and falls in the destructor
// even when `ok` is false, so `depth` stays balanced. Because of short-circuiting, `work` is
// charged only when the earlier checks pass.
struct enter {
  printer& p;
  bool ok;
  explicit enter(printer& pp) : p(pp) {
    ++p.depth;
    ok = !p.failed && p.depth <= print_depth_limit && p.work++ < p.ceiling;
    if (!ok) p.failed = true;
  }
  ~enter() { --p.depth; }
  enter(const enter&) = delete;
  enter& operator=(const enter&) = delete;
};

// Room is measured as `ceiling - length`, so the check cannot overflow; every append passes
// through it, so length never exceeds ceiling. With ceiling 100, length 98 and n 3, nothing is
// appended and the call fails: there are no partial writes.
void put(printer& p, const char* s, std::size_t n) {
  if (p.failed) return;
  if (n > p.ceiling - p.out.length) {
    p.failed = true;
    return;
  }
  p.out.append(s, n);
  if (p.out.failed) p.failed = true;
}

void put(printer& p, const char* s) { put(p, s, std::strlen(s)); }

// 24 bytes hold the longest int64 text, "-9223372036854775808" (20 characters), plus its NUL.
void put_number(printer& p, int64_t v) {
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
  put(p, buffer, static_cast<std::size_t>(n));
}

// Yields '\0' when nothing has been written yet. Callers use it to choose spacing from what was
// printed last.
char last_char(const printer& p) { return p.out.length ? p.out.text[p.out.length - 1] : '\0'; }

// Each set bit appends its word with a leading space, in a fixed order, with reference qualifiers
// last.
void put_quals(printer& p, uint8_t quals) {
  if (quals & mq_const) put(p, " const");
  if (quals & mq_volatile) put(p, " volatile");
  if (quals & mq_unaligned) put(p, " __unaligned");
  if (quals & mq_restrict) put(p, " __restrict");
  if (quals & mq_ptr64) put(p, " __ptr64");
  if (quals & mq_lvalue_ref) put(p, " &");
  if (quals & mq_rvalue_ref) put(p, " &&");
}

void print_symbol(printer& p, const node* s);
void print_type_pre(printer& p, const node* t);
void print_type_post(printer& p, const node* t);
void print_name(printer& p, const node* qualified);

// A type with no declarator name between its prefix and suffix, as used for parameters and
// template arguments.
void print_type(printer& p, const node* t) {
  print_type_pre(p, t);
  print_type_post(p, t);
}

// Walks a list linked through `b`, with each item in `a`. Empty items are skipped and get no
// separator, so the result never holds ", ," or a leading comma.
void print_list(printer& p, const node* list, void (*item)(printer&, const node*)) {
  bool first = true;
  for (const node* c = list; c && !p.failed; c = c->b) {
    if (c->a->kind == mk_empty) continue;
    if (!first) put(p, ", ");
    first = false;
    item(p, c->a);
  }
}

// Numbers print as decimals, entity references as their symbol (with '&' when `flags` is set), and
// every other kind as a type.
void print_template_arg(printer& p, const node* arg) {
  enter guard(p);
  if (!guard.ok) return;
  switch (arg->kind) {
    case mk_number: put_number(p, arg->num[0]); break;
    case mk_entity_ref:
      if (arg->flags) put(p, "&");
      print_symbol(p, arg->a);
      break;
    default: print_type(p, arg); break;
  }
}

// An identifier; the guard variables of function-local statics carry a fixed name.
void print_identifier(printer& p, const node* f) {
  // Only a prefix followed by at least one character, all digits, matches: "$TSS12" prints "`local
  // static thread guard'{12}". `prefix[2]` is 'S' only for "$TSS"; for "$S" it is the terminator.
  std::size_t n = f->length;
  const char* t = f->text;
  for (const char* prefix : {"$TSS", "$S"}) {
    std::size_t k = std::strlen(prefix);
    if (n > k && std::memcmp(t, prefix, k) == 0 && std::strspn(t + k, "0123456789") >= n - k) {
      put(p, prefix[2] == 'S' ? "`local static thread guard'{" : "`local static guard'{");
      put(p, t + k, n - k);
      put(p, "}");
      return;
    }
  }
  put(p, t, n);
}

// One fragment; `previous` is the enclosing fragment, which names constructors and destructors.
void print_fragment(printer& p, const node* f, const node* previous) {
  enter guard(p);
  if (!guard.ok) return;
  switch (f->kind) {
    case mk_identifier: print_identifier(p, f); break;
    case mk_template_name:
      print_fragment(p, f->a, previous);
      // A space keeps "operator<" from running into its argument list as "operator<<".
      put(p, last_char(p) == '<' ? " <" : "<");  // operator< <T>
      print_list(p, f->b, print_template_arg);
      put(p, ">");
      break;
    case mk_structor:
      if (f->flags) put(p, "~");
      // A constructor or destructor repeats the enclosing fragment's name: Square then a structor
      // gives "Square::Square" or "Square::~Square". Passing null stops the repeated name from
      // naming itself again.
      if (previous && previous->kind != mk_structor) print_fragment(p, previous, nullptr);
      break;
    case mk_conversion:
      put(p, "operator");
      if (f->a) {
        put(p, " ");
        print_type(p, f->a);
      }
      break;
    // Prints "`symbol'::`N'", where N is the scope number.
    case mk_local_scope:
      put(p, "`");
      print_symbol(p, f->a);
      put(p, "'::`");
      put_number(p, f->num[0]);
      put(p, "'");
      break;
    case mk_special_name:
      put(p, f->text, f->length);
      if (f->flags == 1) {  // the four numbers of a base class descriptor
        for (int i = 0; i < 4; ++i) {
          if (i) put(p, ",");
          put_number(p, f->num[i]);
        }
        put(p, ")'");
      } else if (f->flags == 2) {  // the variable of a dynamic initializer or atexit destructor
        if (f->a->kind == mk_identifier)
          print_identifier(p, f->a);
        else
          print_symbol(p, f->a);
        put(p, "''");
      } else if (f->a) {  // the suffix of a literal operator
        put(p, f->a->text, f->a->length);
      }
      break;
    default: p.failed = true; break;
  }
}

// Fragments sit in the list under `qualified->a`, joined by "::". Each fragment receives the one
// before it so that structors can take its name.
void print_name(printer& p, const node* qualified) {
  const node* previous = nullptr;
  for (const node* c = qualified->a; c && !p.failed; c = c->b) {
    if (previous) put(p, "::");
    print_fragment(p, c->a, previous);
    previous = c->a;
  }
}

// The void flag wins and prints "(void)". Otherwise a variadic tail prints ", ..." after
// parameters or "..." alone.
void print_params(printer& p, const node* function) {
  put(p, "(");
  if (function->flags & mf_void_params) {
    put(p, "void");
  } else {
    print_list(p, function->b, print_type);
    if (function->flags & mf_variadic) put(p, function->b ? ", ..." : "...");
  }
  put(p, ")");
}

// Parameters, object qualifiers and throw clause of a function type.
void print_function_tail(printer& p, const node* function) {
  print_params(p, function);
  put_quals(p, function->quals);
  if (function->flags & mf_noexcept) put(p, " noexcept");
}

const char* pointer_symbol(const node* t) {
  switch (t->sub) {
    case mp_reference: return "&";
    case mp_rvalue_reference: return "&&";
    default: return "*";
  }
}

// A member pointer prints its class first, as "geo::Square::*".
void put_pointer_declarator(printer& p, const node* t) {
  if (t->b) {
    print_name(p, t->b);
    put(p, "::");
  }
  put(p, pointer_symbol(t));
  put_quals(p, t->quals);
}

// Prints the part of a type that precedes the declarator name; `print_type_post` prints the part
// that follows it. For a pointer to a function returning int, this prints "int (__cdecl *" and the
// post part prints ")(int)". For a pointer to an array, it prints the element type and " (".
void print_type_pre(printer& p, const node* t) {
  enter guard(p);
  if (!guard.ok) return;
  switch (t->kind) {
    case mk_primitive: put(p, t->text, t->length); break;
    case mk_tagged:
      put(p, t->text, t->length);
      put(p, " ");
      print_name(p, t->a);
      break;
    case mk_placeholder: print_name(p, t->a); break;
    case mk_qualified_type:
      print_type_pre(p, t->a);
      put_quals(p, t->quals);
      break;
    case mk_pointer: {
      const node* pointee = t->a;
      if (pointee->kind == mk_function) {
        if (pointee->a) {
          print_type_pre(p, pointee->a);
          put(p, " ");
        }
        put(p, "(");
        put(p, pointee->text, pointee->length);
        put(p, " ");
      } else if (pointee->kind == mk_array) {
        print_type_pre(p, pointee->a);
        put(p, " (");
      } else {
        print_type_pre(p, pointee);
        char c = last_char(p);
        // Consecutive pointer levels join without a space, giving "char **" rather than "char *
        // *".
        if (c != '*' && c != '&') put(p, " ");
      }
      put_pointer_declarator(p, t);
      break;
    }
    case mk_function:
      if (t->a) {
        print_type_pre(p, t->a);
        put(p, " ");
      }
      put(p, t->text, t->length);
      break;
    // Only the element type goes here; the dimensions follow the name in the post part.
    case mk_array: print_type_pre(p, t->a); break;
    default: p.failed = true; break;
  }
}

// Dimension nodes are linked through `b`, each holding its size in `a->num[0]`.
void print_dimensions(printer& p, const node* array) {
  for (const node* c = array->b; c && !p.failed; c = c->b) {
    put(p, "[");
    put_number(p, c->a->num[0]);
    put(p, "]");
  }
}

// Mirror of `print_type_pre`. It closes the parenthesis a pointer-to-function or pointer-to-array
// opened, then prints the parameters or dimensions. A function's result is finished after its
// parameters, so a result that is itself a function pointer nests correctly. Plain types print
// nothing here.
void print_type_post(printer& p, const node* t) {
  enter guard(p);
  if (!guard.ok) return;
  switch (t->kind) {
    case mk_qualified_type: print_type_post(p, t->a); break;
    case mk_pointer: {
      const node* pointee = t->a;
      if (pointee->kind == mk_function || pointee->kind == mk_array) {
        put(p, ")");
        print_type_post(p, pointee);
      } else {
        print_type_post(p, pointee);
      }
      break;
    }
    case mk_function:
      print_function_tail(p, t);
      if (t->a) print_type_post(p, t->a);
      break;
    case mk_array:
      print_dimensions(p, t);
      print_type_post(p, t->a);
      break;
    default: break;
  }
}

// The low two bits index the access word; 0 prints none.
void put_access(printer& p, uint8_t access, uint8_t flags) {
  static const char* const texts[] = {"", "private: ", "protected: ", "public: "};
  put(p, texts[access & 3]);
  if (flags & ms_static) put(p, "static ");
  if (flags & ms_virtual) put(p, "virtual ");
}

// Expects a non-empty fragment list.
const node* last_fragment(const node* qualified) {
  const node* c = qualified->a;
  while (c->b) c = c->b;
  return c->a;
}

// Thunk numbers; vtordisp displacements are 32-bit values and print signed.
void print_thunk_text(printer& p, const node* thunk) {
  put(p, thunk->text, thunk->length);
  // `flags` holds how many numbers follow. With more than one, each value in 0..UINT32_MAX is
  // reread as signed 32-bit, so 4294967292 prints as -4.
  bool displacement = thunk->flags > 1;
  for (int i = 0; i < thunk->flags; ++i) {
    if (i) put(p, ",");
    int64_t v = thunk->num[i];
    if (displacement && v >= 0 && v <= int64_t{UINT32_MAX})
      v = static_cast<int32_t>(static_cast<uint32_t>(v));
    put_number(p, v);
  }
  put(p, "}'");
}

// Output order is: thunk mark, access, result prefix, calling convention, name, thunk numbers,
// parameters and qualifiers, then result suffix. A conversion operator prints no result, because
// its type already follows "operator".
void print_function_symbol(printer& p, const node* s) {
  const node* function = s->b;
  if (s->flags & ms_thunk) put(p, "[thunk]:");
  put_access(p, s->sub, s->flags);
  const node* result = last_fragment(s->a)->kind == mk_conversion ? nullptr : function->a;
  if (result) {
    print_type_pre(p, result);
    put(p, " ");
  }
  put(p, function->text, function->length);
  put(p, " ");
  print_name(p, s->a);
  if (s->c) print_thunk_text(p, s->c);
  print_function_tail(p, function);
  if (result) print_type_post(p, result);
}

void print_special_symbol(printer& p, const node* s) {
  switch (s->sub) {
    case mss_table:
      if (s->quals & mq_const) put(p, "const ");
      if (s->quals & mq_volatile) put(p, "volatile ");
      print_name(p, s->a);
      if (s->b) {
        put(p, "{for ");
        // Entries are joined as "`A's `B'", with only the last closed by a bare quote.
        for (const node* c = s->b; c && !p.failed; c = c->b) {
          put(p, "`");
          print_name(p, c->a);
          put(p, c->b ? "'s " : "'");
        }
        put(p, "}");
      }
      break;
    case mss_type_descriptor:
      print_type(p, s->a);
      put(p, " `RTTI Type Descriptor'");
      break;
    case mss_plain:
      print_name(p, s->a);
      if (s->flags) {
        put(p, "{");
        put_number(p, s->num[0]);
        put(p, "}");
      }
      break;
    case mss_string: put(p, "`string'"); break;
    case mss_vcall:
      put(p, "[thunk]: ");
      put(p, s->text, s->length);
      put(p, " ");
      print_name(p, s->a);
      put(p, "{");
      put_number(p, s->num[0]);
      put(p, ",{flat}}' }'");
      break;
    default: p.failed = true; break;
  }
}

// A variable prints as type prefix, name, then type suffix. A pointer to a function therefore
// wraps the name as "int (__cdecl *name)(int)".
void print_symbol(printer& p, const node* s) {
  enter guard(p);
  if (!guard.ok) return;
  switch (s->kind) {
    case mk_function_symbol: print_function_symbol(p, s); break;
    case mk_variable_symbol: {
      put_access(p, s->sub, s->flags);
      print_type_pre(p, s->b);
      char c = last_char(p);
      if (c != '*' && c != '&') put(p, " ");
      print_name(p, s->a);
      print_type_post(p, s->b);
      break;
    }
    case mk_special_symbol: print_special_symbol(p, s); break;
    default: p.failed = true; break;
  }
}

}  // namespace

char* msvc_print(const msvc_node* root, std::size_t input_length) {
  printer p;
  // The ceiling grows linearly with input length. When that sum would overflow size_t, it is
  // clamped to SIZE_MAX / 2 instead.
  p.ceiling = input_length >= (SIZE_MAX - msvc_output_ceiling_base) / msvc_output_ceiling_per_byte
                  ? SIZE_MAX / 2
                  : msvc_output_ceiling_base + msvc_output_ceiling_per_byte * input_length;
  print_symbol(p, root);
  // An empty output (no text buffer at all) is treated as failure, like an exceeded ceiling. On
  // success, ownership of the buffer passes to the caller.
  if (p.failed || p.out.failed || !p.out.text) return nullptr;
  return p.out.release();
}

char* msvc_demangle(const char* mangled, int options) {
  // Only names beginning with '?' are tried.
  if (!mangled || mangled[0] != '?') return nullptr;
  msvc_parser parser;
  const msvc_node* root = msvc_parse(parser, mangled, options);
  if (!root) return nullptr;
  // The parser's `length` is what sizes the output ceiling.
  return msvc_print(root, parser.length);
}
