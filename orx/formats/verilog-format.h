// Facts of Verilog memory dumps, which are written only: a line of '@' and a hexadecimal
// address starts each run of bytes, followed by lines of hexadecimal bytes.
#pragma once

inline constexpr char verilog_address_mark = '@';
inline constexpr unsigned verilog_bytes_per_line = 16;
