// On-disk facts of Intel hex files: the record layout and the record types.
#pragma once

#include <cstddef>

// A record is ':' then hex digit pairs: byte count, a 16-bit address, the record type, the
// data bytes and a checksum byte (the two's complement of the low 8 bits of the sum of all
// the other bytes).
inline constexpr char ihex_record_start = ':';
inline constexpr std::size_t ihex_header_chars = 8;  // count 2, address 4, type 2
inline constexpr std::size_t ihex_checksum_chars = 2;

enum ihex_record_type : unsigned {
  ihex_data = 0,
  ihex_end_of_file = 1,
  ihex_extended_segment_address = 2,  // segment base = value x 16
  ihex_start_segment_address = 3,     // start address += CS x 16 + IP
  ihex_extended_linear_address = 4,   // extended base = value x 65536
  ihex_start_linear_address = 5,      // start address from 2 or 4 data bytes
};
inline constexpr unsigned ihex_record_type_count = 6;
static_assert(ihex_start_linear_address + 1 == ihex_record_type_count);

// Shifts that turn the base records' values into addresses.
inline constexpr unsigned ihex_segment_shift = 4;
inline constexpr unsigned ihex_linear_shift = 16;
