// Builds the character-class and hexadecimal-digit tables at compile time.
#include "support/chartab.h"

#include <array>

namespace {

// Bytes 128 and above get no bits at all. For 'a' the result is CHAR_LOWER, CHAR_IDSTART,
// CHAR_XDIGIT and CHAR_PRINT. For '_' it is CHAR_IDSTART, CHAR_PRINT and CHAR_PUNCT, since
// punctuation is any printable non-space byte that is neither a digit nor a letter.
constexpr uint16_t classify(unsigned c) {
  if (c >= 128) return 0;
  uint16_t bits = 0;
  bool digit = c >= '0' && c <= '9';
  bool lower = c >= 'a' && c <= 'z';
  bool upper = c >= 'A' && c <= 'Z';
  bool hexletter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  if (c == ' ' || c == '\t') bits |= CHAR_BLANK;
  if (c < 32 || c == 127) bits |= CHAR_CONTROL;
  if (digit) bits |= CHAR_DIGIT | CHAR_XDIGIT;
  if (lower) bits |= CHAR_LOWER | CHAR_IDSTART;
  if (upper) bits |= CHAR_UPPER | CHAR_IDSTART;
  if (hexletter) bits |= CHAR_XDIGIT;
  if (c == '_' || c == '$') bits |= CHAR_IDSTART;
  if (c >= 32 && c < 127) bits |= CHAR_PRINT;
  if (c > 32 && c < 127 && !digit && !lower && !upper) bits |= CHAR_PUNCT;
  // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return. Only
  // space and tab also get CHAR_NVSPACE, and only the other four get CHAR_VSPACE.
  if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= CHAR_SPACE;
  if (c == '\n' || c == '\r' || c == '\f' || c == '\v') bits |= CHAR_VSPACE;
  if (c == ' ' || c == '\t') bits |= CHAR_NVSPACE;
  return bits;
}

constexpr std::array<uint16_t, 256> make_classes() {
  std::array<uint16_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = classify(c);
  return t;
}

// Digits map to 0 through 9, and a through f in either case map to 10 through 15. So 'F' gives 15,
// and 'g' gives hex_not_digit.
constexpr std::array<uint8_t, 256> make_hex() {
  std::array<uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9')
      t[c] = static_cast<uint8_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      t[c] = static_cast<uint8_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      t[c] = static_cast<uint8_t>(c - 'A' + 10);
    else
      t[c] = hex_not_digit;
  }
  return t;
}

constexpr auto classes = make_classes();
constexpr auto hexes = make_hex();

}  // namespace

// Each ROW expands to eight consecutive entries, and the 32 rows cover all 256 bytes. Copying from
// the constexpr arrays keeps the exported table constant-initialized, so it can be used before any
// dynamic initialization runs.
const uint16_t char_class_table[256] = {
#define ROW(i)                                                                          \
  classes[(i)], classes[(i) + 1], classes[(i) + 2], classes[(i) + 3], classes[(i) + 4], \
      classes[(i) + 5], classes[(i) + 6], classes[(i) + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};

const uint8_t hex_value_table[256] = {
#define ROW(i)                                                                                \
  hexes[(i)], hexes[(i) + 1], hexes[(i) + 2], hexes[(i) + 3], hexes[(i) + 4], hexes[(i) + 5], \
      hexes[(i) + 6], hexes[(i) + 7]
    ROW(0),   ROW(8),   ROW(16),  ROW(24),  ROW(32),  ROW(40),  ROW(48),  ROW(56),
    ROW(64),  ROW(72),  ROW(80),  ROW(88),  ROW(96),  ROW(104), ROW(112), ROW(120),
    ROW(128), ROW(136), ROW(144), ROW(152), ROW(160), ROW(168), ROW(176), ROW(184),
    ROW(192), ROW(200), ROW(208), ROW(216), ROW(224), ROW(232), ROW(240), ROW(248),
#undef ROW
};
