// JSON text for --json: a reusable record buffer, and the encoding of byte strings (names, file
// names, messages) as JSON strings. Names are bytes and JSON strings are Unicode, so the encoding
// is the one dist/symscan-json.schema.json documents for the consumer:
//   - valid UTF-8 passes through unchanged, except that the control characters U+0000-U+001F,
//     U+007F and U+0080-U+009F, the quotation mark and the backslash are escaped (\n, \t, \",
//     \\, \b, \f, \r, else \u00xx);
//   - every byte that is not part of a valid UTF-8 sequence (RFC 3629: no overlong forms, no
//     surrogates, nothing above U+10FFFF) becomes one \ufffd, and the field KEY then has a
//     companion field KEY_bytes holding every byte of the original text as lower-case hex pairs.
// So the original bytes are KEY_bytes decoded from hex when it is present, else KEY in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A growable byte buffer, reused record after record: it grows to the longest record written
// and never shrinks.
class json_buffer {
 public:
  json_buffer() = default;
  json_buffer(const json_buffer&) = delete;
  json_buffer& operator=(const json_buffer&) = delete;
  ~json_buffer();

  void clear() { size_ = 0; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Room for `n` more bytes; returns where they go. Finish with commit(end of what was written).
  char* reserve(std::size_t n) {
    if (n > capacity_ - size_) grow(n);
    return data_ + size_;
  }
  void commit(char* end) { size_ = static_cast<std::size_t>(end - data_); }

  void append(const char* text, std::size_t n);
  template <std::size_t N>
  void append_literal(const char (&text)[N]) {
    append(text, N - 1);
  }
  void push(char c) {
    char* p = reserve(1);
    *p = c;
    commit(p + 1);
  }

 private:
  void grow(std::size_t n);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The length of the valid UTF-8 sequence at `p` (2-4 bytes, none past `end`), or 0 when the
// byte at `p` (0x80 or more) does not start one.
int utf8_sequence_length(const unsigned char* p, const unsigned char* end);

// Appends the bytes as a quoted JSON string in the encoding above. Returns whether a byte was
// replaced by \ufffd (the text then needs its _bytes field).
bool append_json_string(json_buffer& out, const char* text, std::size_t length);

// Appends the bytes as a quoted JSON string of lower-case hexadecimal pairs.
void append_json_hex(json_buffer& out, const char* text, std::size_t length);

// Appends ,"KEY": (KEY is plain ASCII that needs no escaping).
void append_json_key(json_buffer& out, std::string_view key);

// Appends ,"KEY":"TEXT" and, when TEXT is not valid UTF-8, ,"KEY_bytes":"HEX"; a null text
// gives ,"KEY":null.
void append_json_text_field(json_buffer& out, std::string_view key, const char* text);
void append_json_text_field(json_buffer& out, std::string_view key, const char* text,
                            std::size_t length);

// Appends the number in decimal.
void append_json_unsigned(json_buffer& out, uint64_t value);
void append_json_signed(json_buffer& out, int64_t value);
// Appends "0x" and `digits` lower-case hexadecimal digits of the value, quoted.
void append_json_hex_number(json_buffer& out, uint64_t value, int digits);
