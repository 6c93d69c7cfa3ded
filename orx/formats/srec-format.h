// On-disk facts of S-record files: the record layout, the address width and minimum byte
// count of each record type, and the symbol-block marker of symbol S-record files.
#pragma once

#include <cstddef>

// An S-record is 'S', a type character, two hex digits of byte count, then byte count x 2 hex
// digits holding the address, the data and a one-byte checksum.
inline constexpr char srec_record_start = 'S';
inline constexpr std::size_t srec_header_chars = 3;  // type and the two count digits
inline constexpr std::size_t srec_checksum_bytes = 1;

// A symbol S-record file opens with this module-name marker.
inline constexpr char symbolsrec_marker[] = "$$";
static_assert(sizeof symbolsrec_marker - 1 == 2);

// Characters at the start of a line outside S-records.
inline constexpr char srec_module_line = '$';  // a module-name line, ignored
inline constexpr char srec_symbol_line = ' ';  // one or more symbol definitions

// Address bytes of the data ('1'-'3') and termination ('7'-'9') records, 0 for the others.
constexpr std::size_t srec_address_bytes(char type) {
  switch (type) {
    case '1':
    case '9': return 2;
    case '2':
    case '8': return 3;
    case '3':
    case '7': return 4;
    default: return 0;
  }
}

// The smallest byte count a record of this type may have: its address and the checksum.
constexpr unsigned srec_minimum_count(char type) {
  switch (type) {
    case '2':
    case '8': return 4;
    case '3':
    case '7': return 5;
    default: return 3;
  }
}

static_assert(srec_minimum_count('1') == 3 && srec_minimum_count('2') == 4 &&
              srec_minimum_count('3') == 5 && srec_minimum_count('0') == 3);
