// Rust symbol demangler: the legacy mangling (an Itanium-style nested name ending in a hash
// identifier) and the v0 mangling ("_R" paths, types, constants and back references).
#include "demangle/rust-demangle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Points into the symbol text and owns nothing. A Punycode identifier may still have an ASCII
// base; `empty` holds only when both parts are absent.
struct rust_ident {
  const char* ascii = nullptr;  // absent (null) when empty
  std::size_t ascii_len = 0;
  const char* punycode = nullptr;  // absent for plain identifiers
  std::size_t punycode_len = 0;
  bool empty() const { return ascii_len == 0 && punycode == nullptr; }
};

// `position` indexes `symbol` and never passes `length`. `errored` is sticky. While `skipping` is
// set, productions still consume input, but nothing is printed and back references are not
// followed. `bound_lifetimes` counts lifetimes bound by enclosing binders, and callers restore it
// on leaving a binder.
struct rust_demangler_state {
  const char* symbol = nullptr;  // the text after the prefix
  std::size_t length = 0;        // the part that counts (a suffix is excluded)
  std::size_t position = 0;
  bool errored = false;
  bool skipping = false;
  bool verbose = false;
  int version = 0;  // -1 legacy, 0 v0
  unsigned recursion = 0;
  unsigned recursion_limit = rust_recursion_limit;
  uint64_t bound_lifetimes = 0;
  std::size_t work = 0;
  demangle_sink sink = nullptr;
  void* opaque = nullptr;
  // Output is staged here so that every piece handed to the sink is NUL-terminated.
  char staging[256];
  std::size_t staged = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(char c) { return is_lower(c) || is_upper(c); }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
unsigned lower_hex_value(char c) {
  return is_digit(c) ? unsigned(c - '0') : unsigned(c - 'a' + 10);
}

void fail(rust_demangler_state* rdm) { rdm->errored = true; }

// Charges `n` units of work against the call's ceiling; past it the call fails.
void charge(rust_demangler_state* rdm, std::size_t n) {
  if (n > rust_work_ceiling - rdm->work) {
    rdm->work = rust_work_ceiling;
    fail(rdm);
    return;
  }
  rdm->work += n;
}

void flush(rust_demangler_state* rdm) {
  if (rdm->staged == 0) return;
  // `room` keeps one byte free, so the terminator always fits.
  rdm->staging[rdm->staged] = '\0';
  rdm->sink(rdm->staging, rdm->staged, rdm->opaque);
  rdm->staged = 0;
}

// Text is charged as work byte for byte and copied in chunks. A 300-byte piece fills 255 bytes,
// flushes on the next pass, and then stages the remaining 45. Pieces reach the sink only on flush,
// and a later error does not take back pieces already sent.
void print(rust_demangler_state* rdm, const char* text, std::size_t n) {
  if (rdm->errored || rdm->skipping) return;
  charge(rdm, n);
  if (rdm->errored) return;
  constexpr std::size_t room = sizeof rdm->staging - 1;
  while (n > 0) {
    if (rdm->staged == room) flush(rdm);
    std::size_t take = room - rdm->staged;
    if (take > n) take = n;
    std::memcpy(rdm->staging + rdm->staged, text, take);
    rdm->staged += take;
    text += take;
    n -= take;
  }
}

void print(rust_demangler_state* rdm, const char* text) { print(rdm, text, std::strlen(text)); }

void print_char(rust_demangler_state* rdm, char c) { print(rdm, &c, 1); }

// Digits are built from the end. The do-while prints "0" for zero, and 24 bytes fit the 20 digits
// of UINT64_MAX.
void print_decimal(rust_demangler_state* rdm, uint64_t value) {
  char digits[24];
  std::size_t i = sizeof digits;
  do {
    digits[--i] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  print(rdm, digits + i, sizeof digits - i);
}

void print_lower_hex(rust_demangler_state* rdm, uint64_t value) {
  char digits[20];
  std::size_t i = sizeof digits;
  do {
    digits[--i] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  print(rdm, digits + i, sizeof digits - i);
}

// Reading stops at `length` even when the text continues, as it does when a suffix is excluded.
char peek(const rust_demangler_state* rdm) {
  return rdm->position < rdm->length ? rdm->symbol[rdm->position] : '\0';
}

bool eat(rust_demangler_state* rdm, char c) {
  if (rdm->errored || peek(rdm) != c) return false;
  rdm->position++;
  return true;
}

// Reading past `length` sets the error and does not advance.
char next_char(rust_demangler_state* rdm) {
  if (rdm->errored || rdm->position >= rdm->length) {
    fail(rdm);
    return '\0';
  }
  return rdm->symbol[rdm->position++];
}

// Depth guard for the recursive v0 productions; every entry also counts as one unit of work.
bool enter(rust_demangler_state* rdm) {
  if (rdm->errored) return false;
  charge(rdm, 1);
  if (++rdm->recursion > rdm->recursion_limit) fail(rdm);
  return !rdm->errored;
}

void leave(rust_demangler_state* rdm) { rdm->recursion--; }

// Base-62 number ending in '_': "_" is 0, otherwise the digits' value plus 1.
uint64_t parse_integer_62(rust_demangler_state* rdm) {
  if (eat(rdm, '_')) return 0;
  uint64_t x = 0;
  while (!rdm->errored && !eat(rdm, '_')) {
    charge(rdm, 1);  // leading zeros never overflow: the digits count as work
    char c = next_char(rdm);
    unsigned d;
    if (is_digit(c)) {
      d = unsigned(c - '0');
    } else if (is_lower(c)) {
      d = 10 + unsigned(c - 'a');
    } else if (is_upper(c)) {
      d = 36 + unsigned(c - 'A');
    } else {
      fail(rdm);
      return 0;
    }
    if (x > (UINT64_MAX - d) / 62) {
      fail(rdm);
      return 0;
    }
    x = x * 62 + d;
  }
  if (rdm->errored || x == UINT64_MAX) {
    fail(rdm);
    return 0;
  }
  return x + 1;
}

// Optional 's' and a base-62 number: absent is 0, otherwise the number plus 1.
uint64_t parse_disambiguator(rust_demangler_state* rdm) {
  // "s_" gives 1 and "s0_" gives 2, so an absent disambiguator (0) stays distinct from any present
  // one.
  if (!eat(rdm, 's')) return 0;
  uint64_t d = parse_integer_62(rdm);
  if (rdm->errored || d == UINT64_MAX) {
    fail(rdm);
    return 0;
  }
  return d + 1;
}

// Lower-case hexadecimal digits ending in '_'; returns their start and count.
const char* parse_hex_nibbles(rust_demangler_state* rdm, std::size_t* count) {
  // The loop stops after eating the '_', which is not counted, or on error. A non-hex digit fails
  // the call.
  const char* start = rdm->symbol + rdm->position;
  *count = 0;
  while (!rdm->errored && !eat(rdm, '_')) {
    charge(rdm, 1);
    char c = next_char(rdm);
    if (!is_lower_hex(c))
      fail(rdm);
    else
      (*count)++;
  }
  return start;
}

// In v0, a leading 'u' marks Punycode. A length of "0" reads no further digits. v0 then skips one
// optional '_' before the text. A length larger than the rest of the input fails. "5hello" yields
// the ASCII identifier "hello".
rust_ident parse_ident(rust_demangler_state* rdm) {
  rust_ident ident;
  bool is_punycode = rdm->version == 0 && eat(rdm, 'u');
  char c = next_char(rdm);
  if (!is_digit(c)) {
    fail(rdm);
    return ident;
  }
  std::size_t len = std::size_t(c - '0');
  if (c != '0') {
    while (is_digit(peek(rdm))) {
      std::size_t d = std::size_t(peek(rdm) - '0');
      if (len > (SIZE_MAX - d) / 10) {
        fail(rdm);
        return ident;
      }
      len = len * 10 + d;
      rdm->position++;
    }
  }
  if (rdm->version == 0) eat(rdm, '_');
  if (rdm->errored || len > rdm->length - rdm->position) {
    fail(rdm);
    return ident;
  }
  const char* text = rdm->symbol + rdm->position;
  rdm->position += len;
  if (!is_punycode) {
    if (len > 0) {
      ident.ascii = text;
      ident.ascii_len = len;
    }
    return ident;
  }
  // The ASCII base runs up to the last '_'; the Punycode digits follow it. The search is work:
  // back references can make the same identifier be read many times.
  charge(rdm, len);
  // For "abc_de", the split is 4: base "abc" and digits "de". Text "_de" leaves no base, text with
  // no '_' is all digits, and a trailing '_' leaves no digits and fails.
  std::size_t split = len;
  while (split > 0 && text[split - 1] != '_') split--;
  if (split > 0) {
    if (split > 1) {
      ident.ascii = text;
      ident.ascii_len = split - 1;
    }
    ident.punycode = text + split;
    ident.punycode_len = len - split;
  } else {
    ident.punycode = text;
    ident.punycode_len = len;
  }
  if (ident.punycode_len == 0) fail(rdm);
  return ident;
}

// Standard UTF-8 encoding. The caller keeps code points at or below 0x10ffff and outside the
// surrogate range.
void print_utf8(rust_demangler_state* rdm, uint32_t cp) {
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = char(0xc0 | (cp >> 6));
    b[1] = char(0x80 | (cp & 0x3f));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = char(0xe0 | (cp >> 12));
    b[1] = char(0x80 | ((cp >> 6) & 0x3f));
    b[2] = char(0x80 | (cp & 0x3f));
    n = 3;
  } else {
    b[0] = char(0xf0 | (cp >> 18));
    b[1] = char(0x80 | ((cp >> 12) & 0x3f));
    b[2] = char(0x80 | ((cp >> 6) & 0x3f));
    b[3] = char(0x80 | (cp & 0x3f));
    n = 4;
  }
  print(rdm, b, n);
}

// Decodes a Punycode identifier (base 36, tmin 1, tmax 26, skew 38, damp 700, initial bias 72,
// initial code point 0x80) and prints it in UTF-8.
void print_punycode(rust_demangler_state* rdm, const rust_ident& ident) {
  constexpr uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr uint64_t max_int = UINT32_MAX;
  // Every delta consumes at least one digit, so the code points fit in base + digits entries.
  std::size_t capacity = ident.ascii_len + ident.punycode_len;
  if (capacity > SIZE_MAX / sizeof(uint32_t)) {
    fail(rdm);
    return;
  }
  unique_free_ptr<uint32_t> points(
      static_cast<uint32_t*>(std::malloc(capacity * sizeof(uint32_t))));
  if (!points) {
    fail(rdm);
    return;
  }
  uint32_t* out = points.get();
  std::size_t out_len = 0;
  for (std::size_t k = 0; k < ident.ascii_len; k++)
    out[out_len++] = static_cast<unsigned char>(ident.ascii[k]);

  const char* p = ident.punycode;
  const char* end = p + ident.punycode_len;
  // As a traced example, the single digit "a" is digit 0, which is below t = 1, so the loop breaks
  // with i = 0. n stays at 0x80, and the output is U+0080.
  uint64_t n = 0x80, i = 0, bias = 72;
  bool first = true;
  while (p < end) {
    uint64_t old_i = i, w = 1;
    for (uint64_t k = base;; k += base) {
      if (p == end) return;  // ran out of digits inside a delta: the identifier prints nothing
      char c = *p++;
      uint64_t digit;
      if (is_lower(c))
        digit = uint64_t(c - 'a');
      else if (is_digit(c))
        digit = 26 + uint64_t(c - '0');
      else {
        fail(rdm);
        return;
      }
      // `i` stays within 32 bits; the check divides rather than multiplies so it cannot overflow.
      if (digit > (max_int - i) / w) {
        fail(rdm);
        return;
      }
      i += digit * w;
      // The threshold is k - bias, clamped to the range tmin..tmax.
      uint64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (digit < t) break;
      if (w > max_int / (base - t)) {
        fail(rdm);
        return;
      }
      w *= base - t;
    }
    // Bias adaptation: the first delta is damped by 700 and later deltas are halved, then each is
    // scaled by the number of code points so far.
    uint64_t delta = (i - old_i) / (first ? damp : 2);
    first = false;
    delta += delta / (out_len + 1);
    uint64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    bias = k + ((base - tmin + 1) * delta) / (delta + skew);

    // `i` counts positions across all insertion slots. Dividing by the slot count advances the
    // code point, and the remainder is where it is inserted.
    n += i / (out_len + 1);
    i %= out_len + 1;
    // Rejects values beyond Unicode, surrogates, and a full buffer.
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff) || out_len == capacity) {
      fail(rdm);
      return;
    }
    // Each shift moves `out_len - i` entries, so repeated front insertions are charged in
    // proportion to that cost.
    charge(rdm, out_len - i + 1);
    if (rdm->errored) return;
    std::memmove(out + i + 1, out + i, (out_len - i) * sizeof(uint32_t));
    out[i] = uint32_t(n);
    out_len++;
    i++;
  }
  for (std::size_t k = 0; k < out_len && !rdm->errored; k++) print_utf8(rdm, out[k]);
}

void print_ident(rust_demangler_state* rdm, const rust_ident& ident) {
  if (rdm->errored || rdm->skipping) return;
  if (ident.punycode == nullptr) {
    if (ident.ascii_len > 0) print(rdm, ident.ascii, ident.ascii_len);
    return;
  }
  print_punycode(rdm, ident);
}

// ---- legacy ----

bool is_legacy_hash(const rust_ident& ident) {
  // A hash is 'h' followed by 16 lower-hex digits using at least 5 distinct values.
  // "h0000000000000000" uses one value, so it is not a hash.
  if (ident.ascii_len != 17 || ident.punycode != nullptr || ident.ascii[0] != 'h') return false;
  unsigned seen = 0;
  for (std::size_t k = 1; k < 17; k++) {
    char c = ident.ascii[k];
    if (!is_lower_hex(c)) return false;
    seen |= 1u << lower_hex_value(c);
  }
  unsigned distinct = 0;
  // Each step clears the lowest set bit, counting the digit values seen.
  for (; seen != 0; seen &= seen - 1) distinct++;
  return distinct >= 5;
}

struct legacy_escape {
  const char* code;
  char value;
};
constexpr legacy_escape legacy_escapes[] = {
    {"$SP$", '@'}, {"$BP$", '*'}, {"$RF$", '&'}, {"$LT$", '<'},
    {"$GT$", '>'}, {"$LP$", '('}, {"$RP$", ')'}, {"$C$", ','},
};
static_assert(sizeof legacy_escapes / sizeof legacy_escapes[0] == 8);

// A leading "_$" drops its underscore. "$LT$" prints '<' and "$u7e$" prints '~'. ".." prints "::"
// and a lone '.' stays. An unrecognized escape ends decoding: the rest prints unchanged.
void print_legacy_ident(rust_demangler_state* rdm, const rust_ident& ident) {
  const char* s = ident.ascii;
  std::size_t n = ident.ascii_len;
  if (n >= 2 && s[0] == '_' && s[1] == '$') {
    s++;
    n--;
  }
  while (n > 0 && !rdm->errored) {
    if (s[0] == '$') {
      std::size_t used = 0;
      char value = 0;
      for (const legacy_escape& e : legacy_escapes) {
        std::size_t len = std::strlen(e.code);
        if (n >= len && std::memcmp(s, e.code, len) == 0) {
          used = len;
          value = e.value;
          break;
        }
      }
      if (used == 0 && n >= 5 && s[1] == 'u' && is_lower_hex(s[2]) && is_lower_hex(s[3]) &&
          s[4] == '$') {
        unsigned v = lower_hex_value(s[2]) * 16 + lower_hex_value(s[3]);
        // Only code points 0x20 to 0x7f are accepted in the "$uXX$" form.
        if (v >= 0x20 && v <= 0x7f) {
          used = 5;
          value = char(v);
        }
      }
      if (used == 0) {
        print(rdm, s, n);  // an unknown escape: the rest of the identifier as it is
        return;
      }
      print_char(rdm, value);
      s += used;
      n -= used;
    } else if (s[0] == '.') {
      if (n >= 2 && s[1] == '.') {
        print(rdm, "::", 2);
        s += 2;
        n -= 2;
      } else {
        print_char(rdm, '.');
        s++;
        n--;
      }
    } else {
      std::size_t run = 1;
      while (run < n && s[run] != '$' && s[run] != '.') run++;
      print(rdm, s, run);
      s += run;
      n -= run;
    }
  }
}

void demangle_legacy(rust_demangler_state* rdm) {
  // The closing 'E' ends the text or is followed by a '.'-suffix.
  std::size_t e = rdm->length;
  bool found = false;
  // Scanning backward picks the last such 'E'. Everything from it on, including any suffix, is cut
  // from `length`.
  while (e > 0 && !found) {
    e--;
    found = rdm->symbol[e] == 'E' && (e + 1 == rdm->length || rdm->symbol[e + 1] == '.');
  }
  if (!found) {
    fail(rdm);
    return;
  }
  rdm->length = e;
  // The last 19 bytes must be a hash identifier: the "17" length, 'h', and 16 hex digits.
  if (rdm->length <= 19 || std::memcmp(rdm->symbol + rdm->length - 19, "17h", 3) != 0) {
    fail(rdm);
    return;
  }
  rust_ident last;
  // The first pass only checks: every identifier must be non-empty, and the last must be a hash.
  // Output starts only after both checks hold.
  while (!rdm->errored && rdm->position < rdm->length) {
    charge(rdm, 1);
    last = parse_ident(rdm);
    if (last.ascii_len == 0) fail(rdm);
  }
  if (rdm->errored || !is_legacy_hash(last)) {
    fail(rdm);
    return;
  }
  rdm->position = 0;
  // Outside verbose mode the hash is dropped, so "_ZN3foo3bar17h0123456789abcdefE" prints
  // "foo::bar".
  if (!rdm->verbose) rdm->length -= 19;
  bool first = true;
  while (!rdm->errored && rdm->position < rdm->length) {
    if (!first) print(rdm, "::", 2);
    first = false;
    rust_ident ident = parse_ident(rdm);
    print_legacy_ident(rdm, ident);
  }
}

// ---- v0 ----

const char* basic_type_name(char tag) {
  // Null means the tag is not a basic type; `demangle_type` then reads it as a path.
  switch (tag) {
    case 'a': return "i8";
    case 'b': return "bool";
    case 'c': return "char";
    case 'd': return "f64";
    case 'e': return "str";
    case 'f': return "f32";
    case 'h': return "u8";
    case 'i': return "isize";
    case 'j': return "usize";
    case 'l': return "i32";
    case 'm': return "u32";
    case 'n': return "i128";
    case 'o': return "u128";
    case 'p': return "_";
    case 's': return "i16";
    case 't': return "u16";
    case 'u': return "()";
    case 'v': return "...";
    case 'x': return "i64";
    case 'y': return "u64";
    case 'z': return "!";
    default: return nullptr;
  }
}

void demangle_path(rust_demangler_state* rdm, bool in_value);
void demangle_type(rust_demangler_state* rdm);
void demangle_const(rust_demangler_state* rdm);

// Index 0 is the anonymous lifetime '_. Otherwise the index counts back from the innermost binder:
// with 2 bound, index 2 prints 'a and index 1 prints 'b. From depth 26 on, it prints '_26 and so
// on.
void print_lifetime(rust_demangler_state* rdm, uint64_t index) {
  print_char(rdm, '\'');
  if (index == 0) {
    print_char(rdm, '_');
    return;
  }
  if (index > rdm->bound_lifetimes) {
    fail(rdm);
    return;
  }
  uint64_t depth = rdm->bound_lifetimes - index;
  if (depth < 26) {
    print_char(rdm, char('a' + depth));
  } else {
    print_char(rdm, '_');
    print_decimal(rdm, depth);
  }
}

// Optional 'G' binder: "for<" and the newly bound lifetimes, then "> ".
void demangle_binder(rust_demangler_state* rdm) {
  // "G_" binds one lifetime and "G0_" binds two. Each new lifetime is the innermost, so it prints
  // as index 1. Callers restore `bound_lifetimes` afterward.
  if (!eat(rdm, 'G')) return;
  uint64_t count = parse_integer_62(rdm);
  if (rdm->errored) return;
  if (count == UINT64_MAX) {
    fail(rdm);
    return;
  }
  count++;
  print(rdm, "for<", 4);
  for (uint64_t k = 0; k < count && !rdm->errored; k++) {
    charge(rdm, 1);  // the count comes from the input: each lifetime is work even when not printed
    if (k > 0) print(rdm, ", ", 2);
    rdm->bound_lifetimes++;
    print_lifetime(rdm, 1);
  }
  print(rdm, "> ", 2);
}

// 'B' has been read: follows the back reference unless printing is off.
template <typename Parse>
void follow_backref(rust_demangler_state* rdm, Parse parse) {
  // `tag` is the offset of the 'B'. A target must lie strictly before it, so each jump moves
  // backward. Positions count from just after the prefix.
  std::size_t tag = rdm->position - 1;
  uint64_t target = parse_integer_62(rdm);
  if (rdm->errored) return;
  if (target >= tag) {
    fail(rdm);
    return;
  }
  if (rdm->skipping) return;
  std::size_t saved = rdm->position;
  rdm->position = std::size_t(target);
  parse();
  // Parsing resumes after the reference, not after its target.
  rdm->position = saved;
}

void demangle_generic_arg(rust_demangler_state* rdm) {
  if (eat(rdm, 'L')) {
    uint64_t lifetime = parse_integer_62(rdm);
    if (!rdm->errored) print_lifetime(rdm, lifetime);
  } else if (eat(rdm, 'K')) {
    demangle_const(rdm);
  } else {
    demangle_type(rdm);
  }
}

// Generic arguments up to 'E', separated by ", ".
void demangle_generic_args(rust_demangler_state* rdm) {
  for (std::size_t k = 0; !rdm->errored && !eat(rdm, 'E'); k++) {
    if (k > 0) print(rdm, ", ", 2);
    demangle_generic_arg(rdm);
  }
}

void demangle_path(rust_demangler_state* rdm, bool in_value) {
  if (!enter(rdm)) return;
  char tag = next_char(rdm);
  switch (tag) {
    case 'C': {
      // In verbose mode the disambiguator prints in hex inside brackets.
      uint64_t dis = parse_disambiguator(rdm);
      rust_ident name = parse_ident(rdm);
      print_ident(rdm, name);
      if (rdm->verbose) {
        print_char(rdm, '[');
        print_lower_hex(rdm, dis);
        print_char(rdm, ']');
      }
      break;
    }
    case 'N': {
      char ns = next_char(rdm);
      if (!rdm->errored && !is_alpha(ns)) fail(rdm);
      demangle_path(rdm, in_value);
      uint64_t dis = parse_disambiguator(rdm);
      rust_ident name = parse_ident(rdm);
      if (rdm->errored) break;
      // Upper-case namespaces print as "::{closure:name#N}", "::{shim#N}" or "::{X#N}". Lower-case
      // ones print "::name", or nothing when the name is empty.
      if (is_upper(ns)) {
        print(rdm, "::{", 3);
        if (ns == 'C')
          print(rdm, "closure");
        else if (ns == 'S')
          print(rdm, "shim");
        else
          print_char(rdm, ns);
        if (!name.empty()) {
          print_char(rdm, ':');
          print_ident(rdm, name);
        }
        print_char(rdm, '#');
        print_decimal(rdm, dis);
        print_char(rdm, '}');
      } else if (!name.empty()) {
        print(rdm, "::", 2);
        print_ident(rdm, name);
      }
      break;
    }
    case 'M':
    case 'X': {
      parse_disambiguator(rdm);
      // The impl's own path is consumed silently. The previous flag is restored rather than
      // cleared, so an enclosing skip stays in force.
      bool was_skipping = rdm->skipping;
      rdm->skipping = true;
      demangle_path(rdm, false);
      rdm->skipping = was_skipping;
      print_char(rdm, '<');
      demangle_type(rdm);
      if (tag == 'X') {
        print(rdm, " as ", 4);
        demangle_path(rdm, false);
      }
      print_char(rdm, '>');
      break;
    }
    case 'Y':
      print_char(rdm, '<');
      demangle_type(rdm);
      print(rdm, " as ", 4);
      demangle_path(rdm, false);
      print_char(rdm, '>');
      break;
    case 'I':
      demangle_path(rdm, in_value);
      // In value position, arguments print in turbofish form ("foo::<T>"); in type position, as
      // "Foo<T>".
      if (in_value) print(rdm, "::", 2);
      print_char(rdm, '<');
      demangle_generic_args(rdm);
      print_char(rdm, '>');
      break;
    case 'B': follow_backref(rdm, [rdm, in_value] { demangle_path(rdm, in_value); }); break;
    default: fail(rdm); break;
  }
  leave(rdm);
}

// A trait path whose generic list, if any, is left open for associated-type bindings.
bool demangle_path_maybe_open_generics(rust_demangler_state* rdm) {
  // Returns true when a '<' was printed and left open. The caller then adds associated-type
  // bindings before closing it.
  bool open = false;
  if (!enter(rdm)) return false;
  if (eat(rdm, 'B')) {
    follow_backref(rdm, [rdm, &open] { open = demangle_path_maybe_open_generics(rdm); });
  } else if (eat(rdm, 'I')) {
    demangle_path(rdm, false);
    print_char(rdm, '<');
    demangle_generic_args(rdm);
    open = true;
  } else {
    demangle_path(rdm, false);
  }
  leave(rdm);
  return open;
}

void demangle_dyn_trait(rust_demangler_state* rdm) {
  if (!enter(rdm)) return;
  bool open = demangle_path_maybe_open_generics(rdm);
  // The first binding opens the list if the trait had no generics. This yields "Iterator<Item =
  // u8>".
  while (eat(rdm, 'p')) {
    print(rdm, open ? ", " : "<", open ? 2 : 1);
    open = true;
    rust_ident name = parse_ident(rdm);
    print_ident(rdm, name);
    print(rdm, " = ", 3);
    demangle_type(rdm);
  }
  if (open) print_char(rdm, '>');
  leave(rdm);
}

void demangle_abi(rust_demangler_state* rdm) {
  rust_ident abi;
  // The 'C' shortcut gives "C". Otherwise the identifier prints with '_' changed to '-', so
  // "C_unwind" prints extern "C-unwind". Punycode ABIs fail.
  if (eat(rdm, 'C')) {
    abi.ascii = "C";
    abi.ascii_len = 1;
  } else {
    abi = parse_ident(rdm);
    if (abi.punycode != nullptr) fail(rdm);
  }
  if (rdm->errored) return;
  print(rdm, "extern \"", 8);
  for (std::size_t k = 0; k < abi.ascii_len; k++)
    print_char(rdm, abi.ascii[k] == '_' ? '-' : abi.ascii[k]);
  print(rdm, "\" ", 2);
}

void demangle_type(rust_demangler_state* rdm) {
  if (!enter(rdm)) return;
  char tag = next_char(rdm);
  if (const char* basic = basic_type_name(tag)) {
    print(rdm, basic);
    leave(rdm);
    return;
  }
  switch (tag) {
    case 'R':
    case 'Q':
      print_char(rdm, '&');
      if (eat(rdm, 'L')) {
        uint64_t lifetime = parse_integer_62(rdm);
        // The anonymous lifetime is not printed for references: "&'_ T" prints as "&T".
        if (!rdm->errored && lifetime != 0) {
          print_lifetime(rdm, lifetime);
          print_char(rdm, ' ');
        }
      }
      if (tag == 'Q') print(rdm, "mut ", 4);
      demangle_type(rdm);
      break;
    case 'P':
      print(rdm, "*const ", 7);
      demangle_type(rdm);
      break;
    case 'O':
      print(rdm, "*mut ", 5);
      demangle_type(rdm);
      break;
    case 'A':
    case 'S':
      print_char(rdm, '[');
      demangle_type(rdm);
      if (tag == 'A') {
        print(rdm, "; ", 2);
        demangle_const(rdm);
      }
      print_char(rdm, ']');
      break;
    case 'T': {
      print_char(rdm, '(');
      std::size_t count = 0;
      for (; !rdm->errored && !eat(rdm, 'E'); count++) {
        if (count > 0) print(rdm, ", ", 2);
        demangle_type(rdm);
      }
      // A one-element tuple keeps its comma, "(u8,)", and an empty one prints "()".
      if (count == 1) print_char(rdm, ',');
      print_char(rdm, ')');
      break;
    }
    case 'F': {
      uint64_t saved = rdm->bound_lifetimes;
      demangle_binder(rdm);
      if (eat(rdm, 'U')) print(rdm, "unsafe ", 7);
      if (eat(rdm, 'K')) demangle_abi(rdm);
      print(rdm, "fn(", 3);
      for (std::size_t k = 0; !rdm->errored && !eat(rdm, 'E'); k++) {
        if (k > 0) print(rdm, ", ", 2);
        demangle_type(rdm);
      }
      print_char(rdm, ')');
      if (!eat(rdm, 'u')) {
        print(rdm, " -> ", 4);
        demangle_type(rdm);
      }
      rdm->bound_lifetimes = saved;
      break;
    }
    case 'D': {
      uint64_t saved = rdm->bound_lifetimes;
      demangle_binder(rdm);
      print(rdm, "dyn ", 4);
      for (std::size_t k = 0; !rdm->errored && !eat(rdm, 'E'); k++) {
        if (k > 0) print(rdm, " + ", 3);
        demangle_dyn_trait(rdm);
      }
      // A dyn type always ends in a lifetime. Lifetime 0 prints nothing.
      if (!eat(rdm, 'L')) {
        fail(rdm);
      } else {
        uint64_t lifetime = parse_integer_62(rdm);
        if (!rdm->errored && lifetime != 0) {
          print(rdm, " + ", 3);
          print_lifetime(rdm, lifetime);
        }
      }
      rdm->bound_lifetimes = saved;
      break;
    }
    case 'B': follow_backref(rdm, [rdm] { demangle_type(rdm); }); break;
    default:
      if (!rdm->errored) {
        // Steps back so that the tag character is read again as a path tag. This is skipped on
        // error, because a failed read did not advance.
        rdm->position--;
        demangle_path(rdm, false);
      }
      break;
  }
  leave(rdm);
}

void demangle_const_uint(rust_demangler_state* rdm) {
  std::size_t count;
  const char* digits = parse_hex_nibbles(rdm, &count);
  if (rdm->errored) return;
  if (count == 0) {
    fail(rdm);
    return;
  }
  // More than 16 digits cannot fit 64 bits, so the digits print as hex. This counts leading zeros
  // too. "2a_" prints 42.
  if (count > 16) {
    print(rdm, "0x", 2);
    print(rdm, digits, count);
    return;
  }
  uint64_t value = 0;
  for (std::size_t k = 0; k < count; k++) value = value << 4 | lower_hex_value(digits[k]);
  print_decimal(rdm, value);
}

void demangle_const_bool(rust_demangler_state* rdm) {
  std::size_t count;
  const char* digits = parse_hex_nibbles(rdm, &count);
  if (rdm->errored) return;
  // Exactly one digit is allowed, '0' or '1'.
  if (count != 1 || (digits[0] != '0' && digits[0] != '1')) {
    fail(rdm);
    return;
  }
  print(rdm, digits[0] == '1' ? "true" : "false");
}

void demangle_const_char(rust_demangler_state* rdm) {
  std::size_t count;
  const char* digits = parse_hex_nibbles(rdm, &count);
  if (rdm->errored) return;
  if (count == 0 || count > 8) {
    fail(rdm);
    return;
  }
  uint32_t value = 0;
  for (std::size_t k = 0; k < count; k++) value = value << 4 | lower_hex_value(digits[k]);
  print_char(rdm, '\'');
  if (value == 9) {
    print(rdm, "\\t", 2);
  } else if (value == 10) {
    print(rdm, "\\n", 2);
  } else if (value == 13) {
    print(rdm, "\\r", 2);
  } else if (value >= 0x21 && value <= 0x7d) {
    print_char(rdm, char(value));
  } else {
    print(rdm, "\\u{", 3);
    print_lower_hex(rdm, value);
    print_char(rdm, '}');
  }
  print_char(rdm, '\'');
}

void demangle_const(rust_demangler_state* rdm) {
  if (!enter(rdm)) return;
  // A back-referenced constant returns early, so no verbose type suffix is added for it.
  if (eat(rdm, 'B')) {
    follow_backref(rdm, [rdm] { demangle_const(rdm); });
    leave(rdm);
    return;
  }
  char ty = next_char(rdm);
  switch (ty) {
    case 'a':
    case 'i':
    case 'l':
    case 'n':
    case 's':
    case 'x':
      // Only the signed integer types accept 'n' as a minus sign.
      if (eat(rdm, 'n')) print_char(rdm, '-');
      [[fallthrough]];
    case 'h':
    case 'j':
    case 'm':
    case 'o':
    case 't':
    case 'y': demangle_const_uint(rdm); break;
    case 'b': demangle_const_bool(rdm); break;
    case 'c': demangle_const_char(rdm); break;
    case 'p': print_char(rdm, '_'); break;
    default: fail(rdm); break;
  }
  // Verbose mode appends the type, as in "42: i32". The placeholder is left bare.
  if (rdm->verbose && ty != 'p' && !rdm->errored) {
    print(rdm, ": ", 2);
    print(rdm, basic_type_name(ty));
  }
  leave(rdm);
}

// Collects the result in a growable_text whose first block holds 4 bytes.
void rust_output_sink(const char* piece, std::size_t n, void* opaque) {
  auto* out = static_cast<growable_text*>(opaque);
  if (out->capacity == 0) (void)out->reserve(4);
  out->append(piece, n);
}

}  // namespace

int rust_demangle_to_sink(const char* mangled, int options, demangle_sink sink, void* opaque) {
  if (mangled == nullptr || sink == nullptr) return 0;
  rust_demangler_state rdm;
  rdm.sink = sink;
  rdm.opaque = opaque;
  // v0 names are "_R" followed by an upper-case path tag, and legacy names begin "_ZN".
  // Short-circuiting keeps the checks from reading past a terminator.
  if (mangled[0] == '_' && mangled[1] == 'R') {
    rdm.symbol = mangled + 2;
    rdm.version = 0;
    if (!is_upper(rdm.symbol[0])) return 0;
  } else if (mangled[0] == '_' && mangled[1] == 'Z' && mangled[2] == 'N') {
    rdm.symbol = mangled + 3;
    rdm.version = -1;
  } else {
    return 0;
  }
  std::size_t len = 0;
  for (;; len++) {
    char c = rdm.symbol[len];
    if (c == '\0') break;
    // In v0, a '.' starts a suffix that is excluded from `length`. Legacy names also allow '$',
    // '.', ':' and '@' inside the name. Any other character rejects the whole name.
    if (rdm.version == 0 && c == '.') break;
    bool ok = c == '_' || is_alpha(c) || is_digit(c) ||
              (rdm.version == -1 && (c == '$' || c == '.' || c == ':' || c == '@'));
    if (!ok) return 0;
  }
  rdm.length = len;
  rdm.verbose = (options & DEM_VERBOSE) != 0;
  rdm.recursion_limit =
      (options & DEM_NO_RECURSE_LIMIT) ? rust_recursion_hard_limit : rust_recursion_limit;

  if (rdm.version == -1) {
    demangle_legacy(&rdm);
  } else {
    // The path is read in value position. An optional instantiating-crate path may follow; it is
    // consumed without printing. The whole length must then be used up.
    demangle_path(&rdm, true);
    if (!rdm.errored && rdm.position < rdm.length) {
      rdm.skipping = true;
      demangle_path(&rdm, false);  // the instantiating crate
    }
    if (rdm.position != rdm.length) fail(&rdm);
  }
  if (rdm.errored) return 0;
  // The last staged piece reaches the sink only here, after success.
  flush(&rdm);
  return 1;
}

char* rust_symbol_demangle(const char* mangled, int options) {
  growable_text out;
  if (!rust_demangle_to_sink(mangled, options, rust_output_sink, &out)) return nullptr;
  // A name that prints as nothing (a crate root with an empty name) is no result: the caller
  // then shows the raw name instead of an empty one.
  return out.release();
}
