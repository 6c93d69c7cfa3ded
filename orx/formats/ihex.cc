// The "ihex" vector: Intel hex data records become numbered sections of contiguous
// addresses; the base and start-address records steer the addresses and the start address.
#include <cstring>

#include "orx/formats/ihex-format.h"
#include "orx/formats/text-reader.h"
#include "orx/internal.h"

namespace {

// Declared only, since ihex_format_data holds nothing but pointers to it.
struct ihex_data_block;

// The descriptor's format data: the blocks a writer would emit (empty when reading).
struct ihex_format_data {
  ihex_data_block* head;
  ihex_data_block* tail;
};

constexpr flagword ihex_section_flags = SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC;

// Characters after the header of the longest record: 0xff data bytes and the checksum.
constexpr std::size_t ihex_body_chars_max = 2 * 0xff + ihex_checksum_chars;

bool ihex_bad_byte(orx* abfd, unsigned line, int c, const text_reader& in) {
  return text_image_bad_byte(abfd, "Intel Hex", line, c, in);
}

// The format gets the file and the line number; the error is set to bad value and false is
// returned so callers can return it directly.
bool ihex_bad_record(const char* format, orx* abfd, unsigned line) {
  orx_report(format, abfd, line);
  orx_set_error(orx_err_bad_value);
  return false;
}

// The 16-bit big-endian value of the first two data bytes.
unsigned ihex_value16(const char* data) {
  // Each byte is two hex characters, so "1234" gives (0x12 << 8) | 0x34 = 0x1234.
  return (unsigned{hex_byte(data)} << 8) | hex_byte(data + 2);
}

// Reads one record after its ':': the header fields and the body's characters, all of them
// hex digits (the first that is not is reported).
bool ihex_read_record(orx* abfd, text_reader& in, unsigned line, unsigned* count, unsigned* address,
                      unsigned* type, char* body) {
  char header[ihex_header_chars];
  if (!in.read(header, sizeof header)) return text_image_fail_short(in);
  std::size_t bad = first_non_hex(header, sizeof header);
  if (bad != sizeof header)
    return ihex_bad_byte(abfd, line, static_cast<unsigned char>(header[bad]), in);
  *count = hex_byte(header);
  *address = (unsigned{hex_byte(header + 2)} << 8) | hex_byte(header + 4);
  *type = hex_byte(header + 6);
  // Two characters per data byte plus the checksum. A count of 0x10 reads 34 characters, and the
  // largest count, 0xff, reads 512, which is exactly the size of body.
  std::size_t chars = 2 * std::size_t{*count} + ihex_checksum_chars;
  if (!in.read(body, chars)) return text_image_fail_short(in);
  bad = first_non_hex(body, chars);
  if (bad != chars) return ihex_bad_byte(abfd, line, static_cast<unsigned char>(body[bad]), in);
  return true;
}

// Builds one section per run of contiguous data records and sets entry_point. A file that ends
// without an end-of-file record still succeeds unless the reader failed. Only '\n' advances the
// line number, and '\r' is skipped.
[[nodiscard]] bool ihex_read_records(orx* abfd) {
  text_reader in(abfd);
  if (!in.start(0)) return false;
  orx_vma start_address = 0;
  orx_vma extended_base = 0;
  orx_vma segment_base = 0;
  asection* run = nullptr;  // the section that a data record at its end address extends
  unsigned line = 1;
  char body[ihex_body_chars_max] = {};

  for (;;) {
    int c = in.get();
    if (c == text_reader::end_of_file) {
      if (in.failed()) return false;
      abfd->entry_point = start_address;
      return true;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != ihex_record_start) return ihex_bad_byte(abfd, line, c, in);

    // The record's ':' is one character back. Its position becomes the new section's file
    // position, so ihex_read_section can restart there.
    file_ptr position = in.position() - 1;
    unsigned count = 0, address = 0, type = 0;
    if (!ihex_read_record(abfd, in, line, &count, &address, &type, body)) return false;

    // Count, both address bytes, type and data must add with the checksum to 0 modulo 256.
    // Example: count 2, address 0, type 4 and data 00 01 sum to 7, so the checksum must be 0xF9
    // (249), and 7 + 0xF9 = 0x100.
    unsigned sum = count + (address >> 8) + (address & 0xff) + type;
    for (unsigned i = 0; i < count; ++i) sum += hex_byte(body + 2 * i);
    unsigned found = hex_byte(body + 2 * count);
    if (((sum + found) & 0xff) != 0) {
      orx_report("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)", abfd, line,
                 (0u - sum) & 0xff, found);
      orx_set_error(orx_err_bad_value);
      return false;
    }

    switch (type) {
      case ihex_data: {
        // Both bases add to the record's address. After a linear record of 0x0001, address 0x0010
        // lands at 0x10010.
        orx_vma at = extended_base + segment_base + address;
        // A record starting where the current run ends only grows that run. A record that does
        // not, and has data, opens a new section. A zero-length record that does not continue a
        // run adds nothing.
        if (run && run->address + run->size == at) {
          run->size += count;
        } else if (count != 0) {
          run = text_image_new_section(abfd, ihex_section_flags, at, count, position);
          if (!run) return false;
        }
        // Data records skip the run reset below, which lets the next record extend the run.
        continue;
      }
      case ihex_end_of_file:
        // With no start address set yet, the end record's own address field is used. Reading stops
        // here, and anything after this record is never examined.
        if (start_address == 0) start_address = address;
        abfd->entry_point = start_address;
        return true;
      case ihex_extended_segment_address:
        if (count != 2)
          return ihex_bad_record("%pB:%u: bad extended address record length in Intel Hex file",
                                 abfd, line);
        // Example: 0x1000 gives a segment base of 0x10000.
        segment_base = orx_vma{ihex_value16(body)} << ihex_segment_shift;
        break;
      case ihex_start_segment_address:
        if (count != 4)
          return ihex_bad_record("%pB:%u: bad extended start address length in Intel Hex file",
                                 abfd, line);
        // The data holds CS in bytes 0-1 and IP in bytes 2-3; body + 4 skips two bytes. CS 0x1000
        // and IP 0x0100 add 0x10100.
        start_address +=
            (orx_vma{ihex_value16(body)} << ihex_segment_shift) + ihex_value16(body + 4);
        break;
      case ihex_extended_linear_address:
        if (count != 2)
          return ihex_bad_record(
              "%pB:%u: bad extended linear address record length in Intel Hex file", abfd, line);
        extended_base = orx_vma{ihex_value16(body)} << ihex_linear_shift;
        break;
      case ihex_start_linear_address:
        // Two bytes add the value times 65536, while four bytes replace the start address with a
        // 32-bit value. Example: 0800 1000 gives 0x08001000.
        if (count == 2)
          start_address += orx_vma{ihex_value16(body)} << ihex_linear_shift;
        else if (count == 4)
          start_address = (orx_vma{ihex_value16(body)} << 16) | ihex_value16(body + 4);
        else
          return ihex_bad_record(
              "%pB:%u: bad extended linear start address length in Intel Hex file", abfd, line);
        break;
      default:
        orx_report("%pB:%u: unrecognized ihex type %u in Intel Hex file", abfd, line, type);
        orx_set_error(orx_err_bad_value);
        return false;
    }
    // A base or start record between two data records forces a new section, even when the
    // addresses would be contiguous.
    run = nullptr;  // base and start records end the run
  }
}

// Checks only the ':' and the first 8 header characters, with a record type below 6, then scans
// the whole file. A file shorter than 9 bytes is reported as the wrong format rather than as
// truncated.
recognizer_cleanup ihex_recognize(orx* abfd) {
  char start[1 + ihex_header_chars];
  if (!orx_read_at(abfd, 0, start, sizeof start)) {
    if (orx_last_error() == orx_err_truncated) orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  if (start[0] != ihex_record_start ||
      first_non_hex(start + 1, ihex_header_chars) != ihex_header_chars ||
      hex_byte(start + 7) >= ihex_record_type_count) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  if (!text_image_scan<ihex_format_data>(abfd, ihex_read_records)) return nullptr;
  return orx_no_cleanup;
}

// Re-reads the data records of a section, from its first record until it is full.
orx_byte* ihex_read_section(orx* abfd, asection* section) {
  text_reader in(abfd);
  if (!text_image_section_fits(abfd, section)) {
    orx_report("%pB: bad section length in ihex_read_section", abfd);
    orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  orx_byte* contents = text_image_section_block(abfd, section, in);
  if (!contents) return nullptr;
  char header[ihex_header_chars];
  char body[ihex_body_chars_max];
  orx_size_type sofar = 0;
  while (sofar < section->size) {
    int c = in.get();
    if (c == text_reader::end_of_file) break;
    if (c == '\r' || c == '\n') continue;
    if (c != ihex_record_start || !in.read(header, sizeof header) ||
        hex_byte(header + 6) != ihex_data) {
      if (in.failed()) return nullptr;
      orx_report("%pB: internal error in ihex_read_section", abfd);
      orx_set_error(orx_err_bad_value);
      return nullptr;
    }
    unsigned count = hex_byte(header);
    // A short body ends the loop, and the length check below then reports it, unless the reader
    // itself failed and holds its own error.
    if (!in.read(body, 2 * std::size_t{count} + ihex_checksum_chars)) break;
    orx_size_type length = count;
    if (length > section->size - sofar) length = section->size - sofar;
    for (orx_size_type i = 0; i < length; ++i) contents[sofar++] = hex_byte(body + 2 * i);
  }
  if (sofar != section->size) {
    if (in.failed()) return nullptr;
    orx_report("%pB: bad section length in ihex_read_section", abfd);
    orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  return contents;
}

// Contents are decoded once by ihex_read_section and then served from the cache for any offset.
bool ihex_get_section_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                               orx_size_type count) {
  return text_image_cached_contents(abfd, section, buffer, offset, count, ihex_read_section);
}

// No symbols, so no table slots at all.
long ihex_symbol_table_bound(orx*) { return 0; }

// Intel hex files carry no symbols, and the table bound leaves no room for a terminator.
long ihex_read_symbol_table(orx*, asymbol**) { return 0; }

}  // namespace

constinit const orx_target_vector ihex_vec = {
    .target_name = "ihex",
    .flavour = orx_flavour_ihex,
    .object_flags_mask = 0,
    .section_flags_mask = 0x103,
    .recognize = {orx_wrong_format, ihex_recognize, orx_wrong_format, orx_wrong_format},
    .read_section_contents = ihex_get_section_contents,
    .symbol_table_bound = ihex_symbol_table_bound,
    .read_symbol_table = ihex_read_symbol_table,
};
