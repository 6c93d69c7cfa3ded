// D symbol demangler: "_D" followed by a qualified name (with template instances and the
// parameter lists of nested functions) and usually the symbol's type, which is parsed and dropped.
#include "demangle/d-demangle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "demangle/demangle.h"
#include "support/chartab.h"
#include "support/xalloc.h"

namespace {

// Demangles D symbols by recursive descent over positions in one input string. Each parser takes a
// position, appends text to a growable_text and returns the position after what it consumed, or
// d_fail; parse_template also reads d_fail as meaning no known length. Parts printed in a
// different order from their mangled order, such as a return type or an associative array's key,
// are built in local buffers first. One d_demangle_state is shared by all parsers: charge counts
// work against d_work_ceiling and d_enter counts depth against d_recursion_limit. Exceeding either
// sets over, and every later step then fails.
constexpr std::size_t d_fail = SIZE_MAX;

struct d_demangle_state {
  const char* str = nullptr;  // the whole input
  std::size_t str_len = 0;
  std::size_t last_backref = 0;  // position of the type back reference being resolved
  // Units charged so far; charge keeps this at or below d_work_ceiling.
  std::size_t work = 0;
  bool over = false;  // the ceiling was reached: the call fails
  // Number of d_enter guards currently alive.
  unsigned depth = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Fails and sets over when n would take work past the ceiling. The test is written as n > ceiling
// - work so the sum cannot overflow. With a ceiling of 100 and work at 95, n = 5 passes and n = 6
// fails. Once over is set, every later call fails.
bool charge(d_demangle_state* st, std::size_t n) {
  if (st->over || n > d_work_ceiling - st->work) {
    st->over = true;
    return false;
  }
  st->work += n;
  return true;
}

// A failed charge appends nothing and returns no error; callers learn of it through st->over. The
// reserve leaves room for a terminator after the n bytes.
void append(d_demangle_state* st, growable_text* t, const char* s, std::size_t n) {
  if (n == 0 || !charge(st, n)) return;
  t->reserve_or_exit(t->length + n + 1);
  t->append(s, n);
}

void append(d_demangle_state* st, growable_text* t, const char* s) {
  append(st, t, s, std::strlen(s));
}
void append(d_demangle_state* st, growable_text* t, const growable_text& other) {
  if (other.length > 0) append(st, t, other.text, other.length);
}
void append_char(d_demangle_state* st, growable_text* t, char c) { append(st, t, &c, 1); }

// Charges for the prefix and for the text moved behind it, since each prepend copies the whole
// buffer: four characters placed before ten cost 14.
void prepend(d_demangle_state* st, growable_text* t, const char* s) {
  std::size_t n = std::strlen(s);
  if (!charge(st, n + t->length)) return;
  t->reserve_or_exit(t->length + n + 1);
  if (t->length > 0) std::memmove(t->text + n, t->text, t->length);
  std::memcpy(t->text, s, n);
  t->length += n;
  t->text[t->length] = '\0';
}

// Positions at or past the end read as '\0', which no production accepts, so lookahead never reads
// outside the input.
char at(const d_demangle_state* st, std::size_t pos) {
  return pos < st->str_len ? st->str[pos] : '\0';
}

bool starts_with(const d_demangle_state* st, std::size_t pos, const char* s) {
  std::size_t n = std::strlen(s);
  // pos <= str_len is tested first so that str_len - pos cannot wrap.
  return pos <= st->str_len && n <= st->str_len - pos && std::memcmp(st->str + pos, s, n) == 0;
}

// Depth and work guard for every production; going too deep fails the whole call.
struct d_enter {
  d_demangle_state* st;
  bool ok;
  // Depth is raised even when the guard fails, and the destructor always lowers it, so depth
  // returns to its earlier value on every path.
  explicit d_enter(d_demangle_state* s) : st(s) {
    ++st->depth;
    ok = charge(st, 1);
    if (st->depth > d_recursion_limit) {
      st->over = true;
      ok = false;
    }
  }
  ~d_enter() { st->depth--; }
  d_enter(const d_enter&) = delete;
  d_enter& operator=(const d_enter&) = delete;
};

// Decimal number with an overflow check against the 64-bit unsigned range. Leading zeros do not
// overflow, so the digits are charged as work: back references can make them be read again.
std::size_t parse_number(d_demangle_state* st, std::size_t pos, uint64_t* value) {
  // For example, "0012" yields 12 and charges 4; a non-digit at pos fails without charging.
  if (!is_digit(at(st, pos))) return d_fail;
  std::size_t start = pos;
  uint64_t v = 0;
  while (is_digit(at(st, pos))) {
    unsigned d = unsigned(at(st, pos) - '0');
    if (v > (UINT64_MAX - d) / 10) return d_fail;
    v = v * 10 + d;
    pos++;
  }
  if (!charge(st, pos - start)) return d_fail;
  *value = v;
  return pos;
}

// 'Q' at `qpos`: base-26 digits (upper case continue, lower case ends); the target lies that
// many characters before the 'Q'. Returns the position after the number.
std::size_t decode_backref(d_demangle_state* st, std::size_t qpos, std::size_t* target) {
  // "Qd" is 3, a target three characters before the 'Q'; "QBa" is 1×26+0 = 26. The charge covers
  // the 'Q' and its digits. A distance of zero, or one that reaches before the start of the input,
  // fails.
  std::size_t pos = qpos + 1;
  uint64_t v = 0;
  for (;;) {
    char c = at(st, pos);
    unsigned d;
    bool last;
    if (is_upper(c)) {
      d = unsigned(c - 'A');
      last = false;
    } else if (is_lower(c)) {
      d = unsigned(c - 'a');
      last = true;
    } else {
      return d_fail;
    }
    if (v > (UINT64_MAX - d) / 26) return d_fail;
    v = v * 26 + d;
    pos++;
    if (last) break;
  }
  if (!charge(st, pos - qpos) || v == 0 || v > qpos) return d_fail;
  *target = qpos - std::size_t(v);
  return pos;
}

bool is_call_convention(char c) {
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}

bool is_template_start(const d_demangle_state* st, std::size_t pos) {
  return at(st, pos) == '_' && at(st, pos + 1) == '_' &&
         (at(st, pos + 2) == 'T' || at(st, pos + 2) == 'U');
}

// True for an identifier length, a template, or a back reference whose target is a length.
// Decoding the reference here charges work, and the reference is decoded again when the name is
// parsed.
bool is_symbol_name(d_demangle_state* st, std::size_t pos) {
  char c = at(st, pos);
  if (is_digit(c)) return true;
  if (is_template_start(st, pos)) return true;
  if (c != 'Q') return false;
  std::size_t target;
  return decode_backref(st, pos, &target) != d_fail && is_digit(at(st, target));
}

std::size_t parse_type(d_demangle_state* st, growable_text* out, std::size_t pos);
std::size_t parse_qualified(d_demangle_state* st, growable_text* out, std::size_t pos,
                            bool suffix_modifiers);
std::size_t parse_identifier(d_demangle_state* st, growable_text* out, std::size_t pos,
                             std::size_t mark);
std::size_t parse_template(d_demangle_state* st, growable_text* out, std::size_t pos,
                           std::size_t known_length);
std::size_t parse_value(d_demangle_state* st, growable_text* out, std::size_t pos,
                        const growable_text* name, char type);
std::size_t parse_symbol_type(d_demangle_state* st, std::size_t pos);

// 'F' prints nothing; each other letter prefixes its extern linkage.
std::size_t parse_call_convention(d_demangle_state* st, growable_text* out, std::size_t pos) {
  switch (at(st, pos)) {
    case 'F': break;
    case 'U': append(st, out, "extern(C) "); break;
    case 'W': append(st, out, "extern(Windows) "); break;
    case 'V': append(st, out, "extern(Pascal) "); break;
    case 'R': append(st, out, "extern(C++) "); break;
    case 'Y': append(st, out, "extern(Objective-C) "); break;
    default: return d_fail;
  }
  return pos + 1;
}

// Ng, Nh, Nk and Nn are left unconsumed for parse_type or the parameter loop; any other letter
// after N fails the call.
std::size_t parse_attributes(d_demangle_state* st, growable_text* out, std::size_t pos) {
  while (at(st, pos) == 'N') {
    const char* text;
    switch (at(st, pos + 1)) {
      case 'a': text = "pure "; break;
      case 'b': text = "nothrow "; break;
      case 'c': text = "ref "; break;
      case 'd': text = "@property "; break;
      case 'e': text = "@trusted "; break;
      case 'f': text = "@safe "; break;
      case 'i': text = "@nogc "; break;
      case 'j': text = "return "; break;
      case 'l': text = "scope "; break;
      case 'm': text = "@live "; break;
      case 'g':
      case 'h':
      case 'k':
      case 'n': return pos;  // a parameter or type begins here
      default: return d_fail;
    }
    append(st, out, text);
    pos += 2;
  }
  return pos;
}

// shared and inout may repeat, while const or immutable ends the run. For example, "Oxi" appends "
// shared const" and returns at the 'i'.
std::size_t parse_type_modifiers(d_demangle_state* st, growable_text* out, std::size_t pos) {
  for (;;) {
    char c = at(st, pos);
    if (c == 'O') {
      append(st, out, " shared");
      pos++;
    } else if (c == 'N' && at(st, pos + 1) == 'g') {
      append(st, out, " inout");
      pos += 2;
    } else if (c == 'x') {
      append(st, out, " const");
      return pos + 1;
    } else if (c == 'y') {
      append(st, out, " immutable");
      return pos + 1;
    } else {
      return pos;
    }
  }
}

// The storage class a parameter's letter gives, with its trailing space, or null.
const char* parameter_storage(char c) {
  switch (c) {
    case 'I': return "in ";
    case 'J': return "out ";
    case 'K': return "ref ";
    case 'L': return "lazy ";
    default: return nullptr;
  }
}

// Parameters up to 'Z' (or a variadic marker), enclosed in parentheses.
std::size_t parse_function_args(d_demangle_state* st, growable_text* out, std::size_t pos) {
  // 'X' closes the list with "..." and no comma, and 'Y' with ", ..." after earlier parameters;
  // reaching the end of the input fails. For example, "iIKaZ" gives "(int, in ref char)".
  append_char(st, out, '(');
  for (std::size_t n = 0;; n++) {
    // Appends do not report failure, so the ceiling is checked once per parameter.
    if (st->over) return d_fail;
    char c = at(st, pos);
    if (c == 'Z') {
      pos++;
      break;
    }
    if (c == 'X') {
      append(st, out, "...");
      pos++;
      break;
    }
    if (c == 'Y') {
      append(st, out, n > 0 ? ", ..." : "...");
      pos++;
      break;
    }
    if (c == '\0') return d_fail;
    if (n > 0) append(st, out, ", ");
    // 'M' (scope) and "Nk" (return); compilers write them in either order.
    bool scope_seen = false, return_seen = false;
    for (;;) {
      if (!scope_seen && at(st, pos) == 'M') {
        append(st, out, "scope ");
        pos++;
        scope_seen = true;
      } else if (!return_seen && at(st, pos) == 'N' && at(st, pos + 1) == 'k') {
        append(st, out, "return ");
        pos += 2;
        return_seen = true;
      } else {
        break;
      }
    }
    if (const char* storage = parameter_storage(at(st, pos))) {
      bool in = at(st, pos) == 'I';
      append(st, out, storage);
      pos++;
      if (in && at(st, pos) == 'K') {  // "in ref"
        append(st, out, "ref ");
        pos++;
      }
    }
    pos = parse_type(st, out, pos);
    if (pos == d_fail) return d_fail;
  }
  append_char(st, out, ')');
  return pos;
}

// Call convention, attributes, parameters, return type; printed as convention, return type,
// parameters, a blank and the attributes.
std::size_t parse_function_type(d_demangle_state* st, growable_text* out, std::size_t pos) {
  // "FNaiZv" gives "void(int) pure ", to which parse_type adds "function". Each part is parsed
  // into its own buffer so that the return type, read last, can be printed first.
  d_enter guard(st);
  if (!guard.ok) return d_fail;
  growable_text convention, attributes, args, result;
  pos = parse_call_convention(st, &convention, pos);
  if (pos != d_fail) pos = parse_attributes(st, &attributes, pos);
  if (pos != d_fail) pos = parse_function_args(st, &args, pos);
  if (pos != d_fail) pos = parse_type(st, &result, pos);
  if (pos == d_fail) return d_fail;
  append(st, out, convention);
  append(st, out, result);
  append(st, out, args);
  append_char(st, out, ' ');
  append(st, out, attributes);
  return pos;
}

// 'Q' at `pos` standing for a type: resolved at its target, each nested back reference lying
// before the one being resolved.
std::size_t parse_type_backref(d_demangle_state* st, growable_text* out, std::size_t pos,
                               bool function_only) {
  // Each nested back reference must lie before the one being resolved, so positions fall strictly
  // along any chain of references. last_backref is restored afterwards for sibling references.
  if (pos >= st->last_backref) return d_fail;
  std::size_t target;
  std::size_t after = decode_backref(st, pos, &target);
  if (after == d_fail) return d_fail;
  std::size_t saved = st->last_backref;
  st->last_backref = pos;
  std::size_t end =
      function_only ? parse_function_type(st, out, target) : parse_type(st, out, target);
  st->last_backref = saved;
  // Parsing continues after the reference's own digits, not after its target.
  return end == d_fail ? d_fail : after;
}

const char* basic_type_name(char c) {
  switch (c) {
    case 'a': return "char";
    case 'b': return "bool";
    case 'c': return "creal";
    case 'd': return "double";
    case 'e': return "real";
    case 'f': return "float";
    case 'g': return "byte";
    case 'h': return "ubyte";
    case 'i': return "int";
    case 'j': return "ireal";
    case 'k': return "uint";
    case 'l': return "long";
    case 'm': return "ulong";
    case 'n': return "typeof(null)";
    case 'o': return "ifloat";
    case 'p': return "idouble";
    case 'q': return "cfloat";
    case 'r': return "cdouble";
    case 's': return "short";
    case 't': return "ushort";
    case 'u': return "wchar";
    case 'v': return "void";
    case 'w': return "dchar";
    default: return nullptr;
  }
}

// A type in parentheses after `prefix`.
std::size_t parse_wrapped_type(d_demangle_state* st, growable_text* out, std::size_t pos,
                               const char* prefix) {
  append(st, out, prefix);
  pos = parse_type(st, out, pos);
  append_char(st, out, ')');
  return pos;
}

std::size_t parse_type(d_demangle_state* st, growable_text* out, std::size_t pos) {
  d_enter guard(st);
  if (!guard.ok) return d_fail;
  char c = at(st, pos);
  if (const char* basic = basic_type_name(c)) {
    append(st, out, basic);
    return pos + 1;
  }
  switch (c) {
    case 'O': return parse_wrapped_type(st, out, pos + 1, "shared(");
    case 'x': return parse_wrapped_type(st, out, pos + 1, "const(");
    case 'y': return parse_wrapped_type(st, out, pos + 1, "immutable(");
    case 'N':
      switch (at(st, pos + 1)) {
        case 'g': return parse_wrapped_type(st, out, pos + 2, "inout(");
        case 'h': return parse_wrapped_type(st, out, pos + 2, "__vector(");
        case 'n': append(st, out, "typeof(*null)"); return pos + 2;
        default: return d_fail;
      }
    case 'A':
      pos = parse_type(st, out, pos + 1);
      append(st, out, "[]");
      return pos;
    case 'G': {
      uint64_t ignored;
      std::size_t digits = pos + 1;
      // "G4i" gives int[4]. The digits are copied as written, so "G04i" gives int[04].
      std::size_t end = parse_number(st, digits, &ignored);
      if (end == d_fail) return d_fail;
      pos = parse_type(st, out, end);
      append_char(st, out, '[');
      append(st, out, st->str + digits, end - digits);
      append_char(st, out, ']');
      return pos;
    }
    case 'H': {
      // The key is read first but printed inside the brackets after the value: "Hia" gives
      // char[int].
      growable_text key;
      pos = parse_type(st, &key, pos + 1);
      if (pos == d_fail) return d_fail;
      pos = parse_type(st, out, pos);
      append_char(st, out, '[');
      append(st, out, key);
      append_char(st, out, ']');
      return pos;
    }
    case 'P':
      // A call convention after 'P' marks a function pointer, printed as the function type
      // followed by "function" instead of '*'.
      if (is_call_convention(at(st, pos + 1))) {
        pos = parse_function_type(st, out, pos + 1);
        append(st, out, "function");
        return pos;
      }
      pos = parse_type(st, out, pos + 1);
      append_char(st, out, '*');
      return pos;
    case 'F':
    case 'U':
    case 'W':
    case 'V':
    case 'R':
    case 'Y':
      pos = parse_function_type(st, out, pos);
      append(st, out, "function");
      return pos;
    case 'C':
    case 'S':
    case 'E':
    case 'T': return parse_qualified(st, out, pos + 1, false);
    case 'D': {
      // The modifiers come before the function type but are printed after "delegate": "DxFZv"
      // gives void() delegate const.
      growable_text modifiers;
      pos = parse_type_modifiers(st, &modifiers, pos + 1);
      if (at(st, pos) == 'Q')
        pos = parse_type_backref(st, out, pos, true);
      else
        pos = parse_function_type(st, out, pos);
      append(st, out, "delegate");
      append(st, out, modifiers);
      return pos;
    }
    case 'B': {
      // "B2ia" gives Tuple!(int, char).
      uint64_t count;
      pos = parse_number(st, pos + 1, &count);
      if (pos == d_fail) return d_fail;
      append(st, out, "Tuple!(");
      for (uint64_t k = 0; k < count; k++) {
        if (k > 0) append(st, out, ", ");
        pos = parse_type(st, out, pos);
        if (pos == d_fail) return d_fail;
      }
      append_char(st, out, ')');
      return pos;
    }
    case 'Q': return parse_type_backref(st, out, pos, false);
    case 'z':
      if (at(st, pos + 1) == 'i') {
        append(st, out, "cent");
        return pos + 2;
      }
      if (at(st, pos + 1) == 'k') {
        append(st, out, "ucent");
        return pos + 2;
      }
      return d_fail;
    default: return d_fail;
  }
}

// An identifier of `len` characters at `text` (already checked against the input), met in the
// stream where parsing continues at `follow`. Returns the new `follow`.
std::size_t print_lname(d_demangle_state* st, growable_text* out, std::size_t text, std::size_t len,
                        std::size_t follow, std::size_t mark) {
  const char* s = st->str + text;
  auto is = [&](const char* name) {
    return len == std::strlen(name) && std::memcmp(s, name, len) == 0;
  };
  // The special symbols name a whole entity: their prefix replaces the identifier and the '.'
  // before it.
  const char* prefix = nullptr;
  // These special names count only when they end the qualified name, at its 'Z'.
  if (at(st, follow) == 'Z') {
    if (is("__init"))
      prefix = "initializer for ";
    else if (is("__vtbl"))
      prefix = "vtable for ";
    else if (is("__Class"))
      prefix = "ClassInfo for ";
    else if (is("__Interface"))
      prefix = "Interface for ";
    else if (is("__ModuleInfo"))
      prefix = "ModuleInfo for ";
  }
  if (prefix != nullptr) {
    // mark is the length before the '.' that parse_qualified added, so truncating removes that '.'
    // and the prefix goes before the whole name. "_D3foo3Bar6__initZ" gives initializer for
    // foo.Bar.
    out->truncate(mark);
    prepend(st, out, prefix);
    return follow;
  }
  if (is("__ctor")) {
    append(st, out, "this");
  } else if (is("__dtor")) {
    append(st, out, "~this");
  } else if (is("__postblit") && starts_with(st, follow, "MFZ")) {
    append(st, out, "this(this)");
    follow += 3;
  } else {
    append(st, out, s, len);
  }
  return follow;
}

bool is_anonymous_scope(const d_demangle_state* st, std::size_t text, std::size_t len) {
  // Matches names of the form __S followed by one or more digits.
  if (len <= 3 || !starts_with(st, text, "__S")) return false;
  for (std::size_t k = 3; k < len; k++)
    if (!is_digit(st->str[text + k])) return false;
  return true;
}

// The decimal length at `pos` and the identifier text after it; returns the text's start.
std::size_t parse_lname(d_demangle_state* st, std::size_t pos, std::size_t* text_end) {
  uint64_t len;
  std::size_t text = parse_number(st, pos, &len);
  // A zero length, or one that runs past the end of the input, fails.
  if (text == d_fail || len == 0 || len > st->str_len - text) return d_fail;
  *text_end = text + std::size_t(len);
  return text;
}

std::size_t parse_identifier(d_demangle_state* st, growable_text* out, std::size_t pos,
                             std::size_t mark) {
  d_enter guard(st);
  if (!guard.ok) return d_fail;
  // The loop repeats only after skipping an anonymous scope; every other branch returns.
  for (;;) {
    if (st->over) return d_fail;
    if (is_template_start(st, pos)) return parse_template(st, out, pos, d_fail);
    if (at(st, pos) == 'Q') {
      // The same ordering rule as for type back references applies; the target must hold an
      // earlier length-prefixed identifier.
      if (pos >= st->last_backref) return d_fail;
      std::size_t target;
      std::size_t after = decode_backref(st, pos, &target);
      if (after == d_fail) return d_fail;
      std::size_t text_end;
      std::size_t text = parse_lname(st, target, &text_end);
      if (text == d_fail) return d_fail;
      std::size_t len = text_end - text;
      if (len > 4 && is_template_start(st, text)) {
        std::size_t saved = st->last_backref;
        st->last_backref = pos;
        // A template reached through a back reference must span exactly its length, and any
        // references inside it must lie before this 'Q'.
        std::size_t end = parse_template(st, out, text, len);
        st->last_backref = saved;
        return end == d_fail ? d_fail : after;
      }
      // An anonymous scope reached through a reference prints nothing.
      if (is_anonymous_scope(st, text, len)) return after;
      return print_lname(st, out, text, len, after, mark);
    }
    if (!is_digit(at(st, pos))) return d_fail;
    std::size_t text_end;
    std::size_t text = parse_lname(st, pos, &text_end);
    if (text == d_fail) return d_fail;
    std::size_t len = text_end - text;
    if (len > 4 && is_template_start(st, text)) return parse_template(st, out, text, len);
    if (is_anonymous_scope(st, text, len)) {
      // Skipping prints nothing, so the skipped text is charged to keep this loop within the work
      // ceiling.
      if (!charge(st, len)) return d_fail;
      pos = text_end;  // the next identifier stands in its place
      continue;
    }
    return print_lname(st, out, text, len, text_end, mark);
  }
}

// The parameters of a nested function after its name ('M' modifiers, convention, attributes,
// parameters). Returns d_fail when they do not parse or reach the end of the input.
std::size_t parse_nested_function(d_demangle_state* st, growable_text* out, std::size_t pos,
                                  bool suffix_modifiers) {
  // Only the parameter list is printed. The convention and attributes are dropped, and the 'M'
  // modifiers follow the list when suffix_modifiers is set. A list that reaches the end of the
  // input fails, and the output is cut back to where it was.
  growable_text modifiers;
  if (at(st, pos) == 'M') pos = parse_type_modifiers(st, &modifiers, pos + 1);
  growable_text dropped;
  pos = parse_call_convention(st, &dropped, pos);
  if (pos != d_fail) pos = parse_attributes(st, &dropped, pos);
  if (pos == d_fail) return d_fail;
  std::size_t length = out->length;
  pos = parse_function_args(st, out, pos);
  if (pos == d_fail || pos >= st->str_len) {
    out->truncate(length);
    return d_fail;
  }
  if (suffix_modifiers) append(st, out, modifiers);
  return pos;
}

std::size_t parse_qualified(d_demangle_state* st, growable_text* out, std::size_t pos,
                            bool suffix_modifiers) {
  d_enter guard(st);
  if (!guard.ok) return d_fail;
  std::size_t start = pos;
  std::size_t printed = 0;
  while (is_symbol_name(st, pos)) {
    if (st->over) return d_fail;
    // Leading zeros are charged and skipped; the digits after them are read as the length.
    if (at(st, pos) == '0') {
      std::size_t zeros = pos;
      while (at(st, pos) == '0') pos++;
      if (!charge(st, pos - zeros)) return d_fail;
      continue;
    }
    // mark is taken before the '.' so that a special name can remove it.
    std::size_t mark = out->length;
    if (printed > 0) append_char(st, out, '.');
    pos = parse_identifier(st, out, pos, mark);
    if (pos == d_fail) return d_fail;
    printed++;
    char c = at(st, pos);
    // A convention letter or 'M' after a name may begin a nested function's parameters. When they
    // do not parse, the output is cut back and pos stays put, leaving the letter for the symbol's
    // type.
    if (c == 'M' || is_call_convention(c)) {
      std::size_t length = out->length;
      std::size_t end = parse_nested_function(st, out, pos, suffix_modifiers);
      if (end == d_fail)
        out->truncate(length);
      else
        pos = end;
    }
  }
  // The name fails if nothing was consumed or a ceiling was crossed anywhere inside.
  if (pos == start || st->over) return d_fail;
  return pos;
}

// A nested mangled symbol at `pos` ("_D", a qualified name, then 'Z' or its dropped type).
std::size_t parse_mangled(d_demangle_state* st, growable_text* out, std::size_t pos) {
  // Handles symbols nested in template arguments and in 'f' values; the symbol's type is parsed
  // only to be skipped.
  d_enter guard(st);
  if (!guard.ok || !starts_with(st, pos, "_D")) return d_fail;
  pos = parse_qualified(st, out, pos + 2, true);
  if (pos == d_fail) return d_fail;
  if (at(st, pos) == 'Z') return pos + 1;
  return parse_symbol_type(st, pos);
}

// The type after a symbol's qualified name, parsed and dropped. A member function's type is
// 'M' with its modifiers before the function type, which may also be a back reference.
std::size_t parse_symbol_type(d_demangle_state* st, std::size_t pos) {
  growable_text dropped;
  // The modifiers and type are parsed to check them and find where they end; their text goes into
  // a buffer that is then dropped.
  if (at(st, pos) == 'M') pos = parse_type_modifiers(st, &dropped, pos + 1);
  return parse_type(st, &dropped, pos);
}

std::size_t parse_symbol_name_at(d_demangle_state* st, growable_text* out, std::size_t pos) {
  if (starts_with(st, pos, "_D")) return parse_mangled(st, out, pos);
  return parse_qualified(st, out, pos, true);
}

// 'S' template argument: a nested mangled symbol, a back-referenced qualified name, or a
// length followed by a name; the length digits may run into the name's own digits, so the split
// is searched from the longest length down.
std::size_t parse_symbol_arg(d_demangle_state* st, growable_text* out, std::size_t pos) {
  // Take a name written 43foo. Split 2 reads 43 and leaves foo, which is not a name. Split 1 reads
  // 4, and 3foo parses to foo in exactly 4 characters, so that split is taken. Each split tried is
  // charged.
  if (starts_with(st, pos, "_D")) return parse_mangled(st, out, pos);
  if (at(st, pos) == 'Q') return parse_qualified(st, out, pos, true);
  if (!is_digit(at(st, pos))) return d_fail;
  std::size_t digits_end = pos;
  while (is_digit(at(st, digits_end))) digits_end++;
  if (!charge(st, digits_end - pos)) return d_fail;
  for (std::size_t split = digits_end; split > pos; split--) {
    if (split - pos > 20) continue;  // more digits than any 64-bit length has
    if (!charge(st, split - pos)) return d_fail;
    uint64_t len = 0;
    bool overflow = false;
    for (std::size_t k = pos; k < split; k++) {
      unsigned d = unsigned(st->str[k] - '0');
      if (len > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      len = len * 10 + d;
    }
    if (overflow || len > st->str_len - split) continue;
    growable_text candidate;
    std::size_t end = parse_symbol_name_at(st, &candidate, split);
    if (end != d_fail && end - split == len) {
      append(st, out, candidate);
      return end;
    }
  }
  // If no split matched, all the digits are taken as the length and the name after them is
  // accepted without a length check.
  growable_text candidate;
  std::size_t end = parse_symbol_name_at(st, &candidate, digits_end);
  if (end == d_fail) return d_fail;
  append(st, out, candidate);
  return end;
}

// For example, "__T3fooTiVi3Z" gives foo!(int, 3).
std::size_t parse_template_args(d_demangle_state* st, growable_text* out, std::size_t pos) {
  for (std::size_t n = 0;; n++) {
    if (st->over) return d_fail;
    char c = at(st, pos);
    if (c == 'Z') return pos + 1;
    if (c == '\0') return d_fail;
    if (n > 0) append(st, out, ", ");
    // A leading 'H' before an argument is skipped.
    if (at(st, pos) == 'H') pos++;
    switch (at(st, pos)) {
      case 'T': pos = parse_type(st, out, pos + 1); break;
      case 'V': {
        pos++;
        // How a value prints depends on the first letter of its type; for a back-referenced type,
        // that letter is read at the reference's target.
        char type = at(st, pos);
        if (type == 'Q') {
          std::size_t target;
          if (decode_backref(st, pos, &target) == d_fail) return d_fail;
          type = at(st, target);
        }
        growable_text name;
        pos = parse_type(st, &name, pos);
        if (pos != d_fail) pos = parse_value(st, out, pos, &name, type);
        break;
      }
      case 'S': pos = parse_symbol_arg(st, out, pos + 1); break;
      case 'X': {
        // X copies a length-prefixed run of the input verbatim.
        uint64_t len;
        std::size_t text = parse_number(st, pos + 1, &len);
        if (text == d_fail || len > st->str_len - text) return d_fail;
        append(st, out, st->str + text, std::size_t(len));
        pos = text + std::size_t(len);
        break;
      }
      default: return d_fail;
    }
    if (pos == d_fail) return d_fail;
  }
}

std::size_t parse_template(d_demangle_state* st, growable_text* out, std::size_t pos,
                           std::size_t known_length) {
  d_enter guard(st);
  if (!guard.ok || !is_template_start(st, pos)) return d_fail;
  std::size_t start = pos;
  pos += 3;
  // The template's name must be a symbol name that does not start with '0'.
  if (!is_symbol_name(st, pos) || at(st, pos) == '0') return d_fail;
  pos = parse_identifier(st, out, pos, out->length);
  if (pos == d_fail) return d_fail;
  append(st, out, "!(");
  pos = parse_template_args(st, out, pos);
  if (pos == d_fail) return d_fail;
  append_char(st, out, ')');
  // When the template was reached through a length, it must fill exactly that length; d_fail means
  // there is no length to check.
  if (known_length != d_fail && pos - start != known_length) return d_fail;
  return pos;
}

// ---- values ----

void append_hex(d_demangle_state* st, growable_text* out, uint64_t value, int width) {
  // Digits fill a 17-byte buffer from its end, at most 16 for 64 bits, then zeros pad up to width:
  // 7 with width 2 gives 07, and 0x1f600 with width 8 gives 0001f600.
  char digits[17];
  int n = 0;
  do {
    digits[16 - n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0 && n < 16);
  while (n < width) digits[16 - n++] = '0';
  append(st, out, digits + 17 - n, std::size_t(n));
}

std::size_t parse_integer_value(d_demangle_state* st, growable_text* out, std::size_t pos,
                                char type) {
  uint64_t value;
  std::size_t end = parse_number(st, pos, &value);
  if (end == d_fail) return d_fail;
  switch (type) {
    case 'a':
    case 'u':
    case 'w':
      append_char(st, out, '\'');
      if (value >= 32 && value <= 126) {
        append_char(st, out, char(value));
      } else if (type == 'a') {
        append(st, out, "\\x");
        append_hex(st, out, value, 2);
      } else if (type == 'u') {
        append(st, out, "\\u");
        append_hex(st, out, value, 4);
      } else {
        append(st, out, "\\U");
        append_hex(st, out, value, 8);
      }
      append_char(st, out, '\'');
      break;
    case 'b': append(st, out, value != 0 ? "true" : "false"); break;
    default:
      // Other integers keep their digits as written, with u added for h, k and t, L for l, and uL
      // for m. A minus sign from 'N' has already been appended.
      append(st, out, st->str + pos, end - pos);
      if (type == 'h' || type == 'k' || type == 't')
        append_char(st, out, 'u');
      else if (type == 'l')
        append_char(st, out, 'L');
      else if (type == 'm')
        append(st, out, "uL");
      break;
  }
  return end;
}

// A hexadecimal floating value after its 'e' (or one part of a complex value).
std::size_t parse_real(d_demangle_state* st, growable_text* out, std::size_t pos) {
  // NAN, INF and NINF are tested before a lone 'N' is taken as a minus sign. Otherwise the form is
  // one hex digit, a point, the remaining hex digits, 'P', an optional 'N' and decimal exponent
  // digits: "18P2" gives 0x1.8p2.
  if (starts_with(st, pos, "NAN")) {
    append(st, out, "NaN");
    return pos + 3;
  }
  if (starts_with(st, pos, "INF")) {
    append(st, out, "Inf");
    return pos + 3;
  }
  if (starts_with(st, pos, "NINF")) {
    append(st, out, "-Inf");
    return pos + 4;
  }
  if (at(st, pos) == 'N') {
    append_char(st, out, '-');
    pos++;
  }
  if (!hex_p(static_cast<unsigned char>(at(st, pos)))) return d_fail;
  append(st, out, "0x");
  append_char(st, out, at(st, pos++));
  append_char(st, out, '.');
  std::size_t digits = pos;
  while (hex_p(static_cast<unsigned char>(at(st, pos)))) pos++;
  append(st, out, st->str + digits, pos - digits);
  if (at(st, pos) != 'P') return d_fail;
  append_char(st, out, 'p');
  pos++;
  if (at(st, pos) == 'N') {
    append_char(st, out, '-');
    pos++;
  }
  digits = pos;
  while (is_digit(at(st, pos))) pos++;
  if (pos == digits) return d_fail;
  append(st, out, st->str + digits, pos - digits);
  return pos;
}

std::size_t parse_string_literal(d_demangle_state* st, growable_text* out, std::size_t pos) {
  char kind = at(st, pos);
  uint64_t len;
  pos = parse_number(st, pos + 1, &len);
  if (pos == d_fail || at(st, pos) != '_') return d_fail;
  pos++;
  // Each character takes two hex digits, so a length above half the remaining input fails before
  // any read. For example, "a2_4142" gives "AB".
  if (len > (st->str_len - pos) / 2) return d_fail;
  append_char(st, out, '"');
  for (uint64_t k = 0; k < len; k++, pos += 2) {
    unsigned char hi = static_cast<unsigned char>(st->str[pos]);
    unsigned char lo = static_cast<unsigned char>(st->str[pos + 1]);
    if (!hex_p(hi) || !hex_p(lo)) return d_fail;
    unsigned char c = static_cast<unsigned char>(hex_value(hi) << 4 | hex_value(lo));
    switch (c) {
      case '\t': append(st, out, "\\t"); break;
      case '\n': append(st, out, "\\n"); break;
      case '\v': append(st, out, "\\v"); break;
      case '\f': append(st, out, "\\f"); break;
      case '\r': append(st, out, "\\r"); break;
      case ' ': append_char(st, out, ' '); break;
      default:
        if (c < 128 && char_has(c, CHAR_PRINT)) {
          append_char(st, out, char(c));
        } else {
          // Unprintable bytes show as \x followed by their two digits, copied as written.
          append(st, out, "\\x");
          append(st, out, st->str + pos, 2);
        }
        break;
    }
    if (st->over) return d_fail;
  }
  append_char(st, out, '"');
  // 'd' and 'w' literals keep their letter after the closing quote.
  if (kind != 'a') append_char(st, out, kind);
  return pos;
}

// name and type come from the template argument's type. Nested elements get neither, so their
// integers print without a suffix or character form.
std::size_t parse_value(d_demangle_state* st, growable_text* out, std::size_t pos,
                        const growable_text* name, char type) {
  d_enter guard(st);
  if (!guard.ok) return d_fail;
  char c = at(st, pos);
  switch (c) {
    case 'n': append(st, out, "null"); return pos + 1;
    case 'N': append_char(st, out, '-'); return parse_integer_value(st, out, pos + 1, type);
    case 'i': return parse_integer_value(st, out, pos + 1, type);
    case 'e': return parse_real(st, out, pos + 1);
    case 'c':
      pos = parse_real(st, out, pos + 1);
      if (pos == d_fail || at(st, pos) != 'c') return d_fail;
      append_char(st, out, '+');
      pos = parse_real(st, out, pos + 1);
      if (pos == d_fail) return d_fail;
      append_char(st, out, 'i');
      return pos;
    case 'A':
    case 'S': {
      uint64_t count;
      pos = parse_number(st, pos + 1, &count);
      if (pos == d_fail) return d_fail;
      // A struct literal is prefixed by its type's name. Array values print in brackets, and under
      // an associative type (letter 'H') as key:value pairs, so "A1i1i2" gives [1:2].
      if (c == 'S' && name != nullptr) append(st, out, *name);
      append_char(st, out, c == 'A' ? '[' : '(');
      for (uint64_t k = 0; k < count; k++) {
        if (k > 0) append(st, out, ", ");
        pos = parse_value(st, out, pos, nullptr, '\0');
        if (pos == d_fail) return d_fail;
        if (c == 'A' && type == 'H') {
          append_char(st, out, ':');
          pos = parse_value(st, out, pos, nullptr, '\0');
          if (pos == d_fail) return d_fail;
        }
      }
      append_char(st, out, c == 'A' ? ']' : ')');
      return pos;
    }
    case 'a':
    case 'd':
    case 'w': return parse_string_literal(st, out, pos);
    // 'f' carries a nested mangled symbol.
    case 'f': return parse_mangled(st, out, pos + 1);
    default:
      if (is_digit(c)) return parse_integer_value(st, out, pos, type);
      return d_fail;
  }
}

}  // namespace

// Options are ignored. last_backref starts at the end of the input, so at the top level a back
// reference anywhere is accepted. A result is returned only when the whole input was consumed, no
// ceiling was crossed and some text was printed; otherwise the result is null.
char* d_symbol_demangle(const char* mangled, int options) {
  (void)options;
  if (mangled == nullptr || mangled[0] != '_' || mangled[1] != 'D') return nullptr;
  // _Dmain on its own is printed as D main.
  if (std::strcmp(mangled, "_Dmain") == 0) return xstrdup("D main");
  d_demangle_state st;
  st.str = mangled;
  st.str_len = std::strlen(mangled);
  st.last_backref = st.str_len;
  growable_text out;
  std::size_t pos = parse_qualified(&st, &out, 2, true);
  if (pos != d_fail) {
    if (at(&st, pos) == 'Z')
      pos++;
    else
      pos = parse_symbol_type(&st, pos);
  }
  if (pos != st.str_len || st.over || out.length == 0) return nullptr;
  return out.release();
}
