// The JSON string encoding of --json and its record buffer.
#include "tools/json-string.h"

#include <cstdlib>
#include <cstring>

#include "support/xalloc.h"
#include "tools/output.h"

namespace {

const char hex_digits[] = "0123456789abcdef";

// Bytes that are copied as they are in a run: printable ASCII other than '"' and '\\'.
constexpr bool plain_byte(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Built at compile time, so the run loop in append_json_string decides each byte with one table
// lookup.
struct plain_table {
  bool plain[256];
  constexpr plain_table() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = plain_byte(static_cast<unsigned char>(c));
  }
};
constexpr plain_table plain_bytes;

// The 10xxxxxx bytes that must follow a UTF-8 lead byte.
bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Writes the escape of an ASCII byte that is not plain, or of a C1 control (0x80-0x9F).
char* put_escape(char* out, unsigned c) {
  *out++ = '\\';
  switch (c) {
    case '"': *out++ = '"'; return out;
    case '\\': *out++ = '\\'; return out;
    case '\b': *out++ = 'b'; return out;
    case '\f': *out++ = 'f'; return out;
    case '\n': *out++ = 'n'; return out;
    case '\r': *out++ = 'r'; return out;
    case '\t': *out++ = 't'; return out;
    default: break;
  }
  *out++ = 'u';
  *out++ = '0';
  *out++ = '0';
  *out++ = hex_digits[(c >> 4) & 0xF];
  *out++ = hex_digits[c & 0xF];
  return out;
}

}  // namespace

json_buffer::~json_buffer() { std::free(data_); }

void json_buffer::grow(std::size_t n) {
  // Keeping size_ + n at most SIZE_MAX / 2 means the doubling below cannot overflow.
  if (n > SIZE_MAX / 2 - size_) xmalloc_failed(SIZE_MAX);
  std::size_t wanted = size_ + n;
  // Capacity starts at 256 and doubles until the record fits: size 200 plus 100 more wants 300, so
  // 256 becomes 512.
  std::size_t capacity = capacity_ ? capacity_ : 256;
  while (capacity < wanted) capacity *= 2;
  data_ = static_cast<char*>(xrealloc(data_, capacity));
  capacity_ = capacity;
}

void json_buffer::append(const char* text, std::size_t n) {
  char* p = reserve(n);
  // Before the first allocation reserve(0) hands back a null pointer, so memcpy is skipped for an
  // empty append.
  if (n) std::memcpy(p, text, n);
  commit(p + n);
}

int utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t left = static_cast<std::size_t>(end - p);
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so they are not accepted;
  // neither are 80-BF or F5-FF, which reach the final return 0.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // A sequence cut short by `end` counts as invalid rather than reading past it.
    if (left < 3) return 0;
    // E0 needs A0-BF after it (no overlong forms), ED needs 80-9F (no surrogates).
    unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    // F0 needs 90-BF (no overlong forms), F4 needs 80-8F (nothing above U+10FFFF).
    unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

bool append_json_string(json_buffer& out, const char* text, std::size_t length) {
  // Every input byte becomes at most 6 output bytes ("\u0001", "\ufffd", and a 2-byte C1
  // control becomes 6), plus the quotes.
  if (length > (SIZE_MAX - 2) / 6) xmalloc_failed(SIZE_MAX);
  // Reserving the worst case once lets the loop write without further checks; commit then keeps
  // only what was written.
  char* o = out.reserve(6 * length + 2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  bool replaced = false;
  *o++ = '"';
  while (p < end) {
    const unsigned char* run = p;
    while (p < end && plain_bytes.plain[*p]) ++p;
    if (p != run) {
      std::memcpy(o, run, static_cast<std::size_t>(p - run));
      o += p - run;
      if (p == end) break;
    }
    unsigned char c = *p;
    if (c < 0x80) {
      o = put_escape(o, c);
      ++p;
      continue;
    }
    int n = utf8_sequence_length(p, end);
    if (n == 0) {
      std::memcpy(o, "\\ufffd", 6);
      o += 6;
      replaced = true;
      ++p;
      continue;
    }
    if (n == 2 && c == 0xC2 && p[1] <= 0x9F) {
      o = put_escape(o, p[1]);  // a C1 control, U+0080-U+009F
    } else {
      std::memcpy(o, p, static_cast<std::size_t>(n));
      o += n;
    }
    p += n;
  }
  *o++ = '"';
  out.commit(o);
  return replaced;
}

// Two hex digits per byte plus the quotes: the bytes 41 FF give "41ff".
void append_json_hex(json_buffer& out, const char* text, std::size_t length) {
  if (length > (SIZE_MAX - 2) / 2) xmalloc_failed(SIZE_MAX);
  char* o = out.reserve(2 * length + 2);
  *o++ = '"';
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    *o++ = hex_digits[c >> 4];
    *o++ = hex_digits[c & 0xF];
  }
  *o++ = '"';
  out.commit(o);
}

void append_json_key(json_buffer& out, std::string_view key) {
  // Four extra bytes hold the comma, the two quotes and the colon around the key.
  char* p = out.reserve(key.size() + 4);
  *p++ = ',';
  *p++ = '"';
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p++ = ':';
  out.commit(p);
}

void append_json_text_field(json_buffer& out, std::string_view key, const char* text,
                            std::size_t length) {
  append_json_key(out, key);
  if (!text) {
    out.append_literal("null");
    return;
  }
  // Valid UTF-8 needs no companion field; only text with a replaced byte gets KEY_bytes, which
  // holds all its bytes, not just the replaced ones.
  if (!append_json_string(out, text, length)) return;
  out.append_literal(",\"");
  out.append(key.data(), key.size());
  out.append_literal("_bytes\":");
  append_json_hex(out, text, length);
}

void append_json_text_field(json_buffer& out, std::string_view key, const char* text) {
  // A null text is passed on with length 0 and becomes null without being measured.
  append_json_text_field(out, key, text, text ? std::strlen(text) : 0);
}

void append_json_unsigned(json_buffer& out, uint64_t value) {
  // 24 bytes cover the 20 decimal digits of the largest 64-bit value.
  char* p = out.reserve(24);
  out.commit(p + format_unsigned(p, value, 10, 1));
}

void append_json_signed(json_buffer& out, int64_t value) {
  if (value < 0) {
    out.push('-');
    // Negating in unsigned arithmetic keeps INT64_MIN in range: -9223372036854775808 prints as "-"
    // followed by 9223372036854775808.
    append_json_unsigned(out, 0 - static_cast<uint64_t>(value));
  } else {
    append_json_unsigned(out, static_cast<uint64_t>(value));
  }
}

void append_json_hex_number(json_buffer& out, uint64_t value, int digits) {
  // The quote, "0x" and closing quote take 4 of the 28 reserved bytes; the rest hold the digits.
  char* p = out.reserve(28);
  *p++ = '"';
  *p++ = '0';
  *p++ = 'x';
  p += format_unsigned(p, value, 16, digits);
  *p++ = '"';
  out.commit(p);
}
