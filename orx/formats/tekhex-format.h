// On-disk facts of Tektronix extended hex files: the record header, the record and item
// types, and the length-prefixed numbers and names of the payload.
#pragma once

#include <cstddef>

// A record is '%', two hex digits of record length (the characters after the '%', these
// five header characters included), a type character, two hex digits of checksum, then the
// payload.
inline constexpr char tekhex_record_start = '%';
inline constexpr std::size_t tekhex_header_chars = 5;
inline constexpr std::size_t tekhex_payload_max = 254;
static_assert(0xff - tekhex_header_chars <= tekhex_payload_max);

// Record types read; every other type is skipped.
inline constexpr char tekhex_data_record = '6';    // an address number, then data byte pairs
inline constexpr char tekhex_symbol_record = '3';  // a section name, then items

// Items of a symbol record.
inline constexpr char tekhex_item_range = '1';   // start and end address numbers
inline constexpr char tekhex_item_global = '0';  // a name and a number, per the section
inline constexpr char tekhex_item_global_abs = '2';
inline constexpr char tekhex_item_global_code = '3';
inline constexpr char tekhex_item_global_data = '4';
inline constexpr char tekhex_item_local_abs = '6';
inline constexpr char tekhex_item_local_code = '7';
inline constexpr char tekhex_item_local_data = '8';

// A number is one hex digit n followed by n hex digits; a name is one hex digit n followed
// by n characters. A prefix digit of 0 stands for 16.
inline constexpr unsigned tekhex_prefix_zero_means = 16;

// A range item's size may not have bit 31 of its low 32 bits set.
inline constexpr unsigned long long tekhex_range_size_bad_bit = 0x80000000ull;
