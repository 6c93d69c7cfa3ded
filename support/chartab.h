// Character-class and hexadecimal-digit tables shared by the demanglers, name rendering,
// response-file splitting and the text-image readers. Only ASCII bytes carry class bits.
#pragma once

#include <cstdint>

enum : uint16_t {
  CHAR_BLANK = 0x1,
  CHAR_CONTROL = 0x2,
  CHAR_DIGIT = 0x4,
  CHAR_LOWER = 0x8,
  CHAR_PRINT = 0x10,
  CHAR_PUNCT = 0x20,
  CHAR_SPACE = 0x40,
  CHAR_UPPER = 0x80,
  CHAR_XDIGIT = 0x100,
  CHAR_IDSTART = 0x200,
  CHAR_VSPACE = 0x400,
  CHAR_NVSPACE = 0x800,
};

extern const uint16_t char_class_table[256];

inline bool char_has(unsigned char c, uint16_t bits) { return (char_class_table[c] & bits) != 0; }

// Value of a hexadecimal digit (both letter cases), or hex_not_digit for any other byte.
inline constexpr uint8_t hex_not_digit = 99;
extern const uint8_t hex_value_table[256];

inline bool hex_p(unsigned char c) { return hex_value_table[c] != hex_not_digit; }
inline unsigned hex_value(unsigned char c) { return hex_value_table[c]; }
