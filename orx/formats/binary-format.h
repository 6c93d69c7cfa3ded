// Facts of raw binary images: the whole file is one data section, described by three
// symbols named after the file.
#pragma once

inline constexpr char binary_section_name[] = ".data";
inline constexpr char binary_symbol_prefix[] = "_binary_";
inline constexpr const char* binary_symbol_suffixes[] = {"start", "end", "size"};
inline constexpr unsigned binary_symbol_count = 3;
static_assert(sizeof binary_symbol_suffixes / sizeof binary_symbol_suffixes[0] ==
              binary_symbol_count);
