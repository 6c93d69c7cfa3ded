// Shared pieces of the text-image readers (S-records, Intel hex, Tektronix hex): a buffered
// byte reader over the descriptor, hex decoding through the shared digit table, numbered
// sections and the rendering of unexpected characters in messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orx/orx.h"
#include "orx/target.h"
#include "support/chartab.h"

// Reads a descriptor front to back in blocks, so that the line scanners can take one
// character at a time without one I/O call per byte. The end of the file is the first short
// read (or the descriptor's readable limit); a read that fails with anything but "file
// truncated" is an error, which the scanner turns into a failed scan.
class text_reader {
 public:
  static constexpr int end_of_file = -1;

  explicit text_reader(orx* abfd) : abfd_(abfd) {}
  ~text_reader();
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;

  // Positions the reader at `offset`; false (error set) when the seek fails.
  [[nodiscard]] bool start(file_ptr offset);

  // The next byte, or end_of_file at the end of the bytes or after a read error.
  int get() {
    if (pos_ < len_) return buffer_[pos_++];
    return refill() ? buffer_[pos_++] : end_of_file;
  }
  // Copies the next `n` bytes; false when fewer remain.
  [[nodiscard]] bool read(void* out, std::size_t n);

  // The file offset of the next byte get() returns.
  file_ptr position() const { return base_ + static_cast<file_ptr>(pos_); }
  // A read failed with an error other than "file truncated" (the error code says which).
  bool failed() const { return failed_; }

 private:
  bool refill();

  orx* abfd_;
  orx_byte* buffer_ = nullptr;
  std::size_t len_ = 0;
  std::size_t pos_ = 0;
  file_ptr base_ = 0;   // file offset of buffer_[0]
  uint64_t limit_ = 0;  // readable bytes of the descriptor, 0 when unknown
  std::size_t next_block_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// The byte two hex digits give, most significant first. A character that is not a hex digit
// has the digit value hex_not_digit, which spoils the byte (and so the record's checksum)
// without ever reading outside the table.
inline uint8_t hex_byte(const char* two) {
  return static_cast<uint8_t>((hex_value(static_cast<unsigned char>(two[0])) << 4) +
                              hex_value(static_cast<unsigned char>(two[1])));
}

// Index of the first character among `n` that is not a hex digit, or n.
inline std::size_t first_non_hex(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!hex_p(static_cast<unsigned char>(text[i]))) return i;
  return n;
}

// The text of a character in "unexpected character" messages: itself when printable, else a
// backslash and three octal digits. `out` holds at least 5 bytes.
void text_image_character_text(int c, char out[5]);

// The end of the bytes inside a construct that needs more: fails with "file truncated", unless a
// read already failed with an error of its own.
inline bool text_image_fail_short(const text_reader& in) {
  if (!in.failed()) orx_set_error(orx_err_truncated);
  return false;
}

// Reports the unexpected character `c` on `line` of a file of the kind `kind` names ("Intel
// Hex", "S-record") and sets "bad value".
void text_image_report_character(orx* abfd, const char* kind, unsigned line, int c);

// An unexpected character fails with "bad value" and a report; the end of the file fails
// quietly. Always false.
inline bool text_image_bad_byte(orx* abfd, const char* kind, unsigned line, int c,
                                const text_reader& in) {
  if (c == text_reader::end_of_file) return text_image_fail_short(in);
  text_image_report_character(abfd, kind, line, c);
  return false;
}

// Whether the file starts with `record_start` and three hex digits, the first characters of
// every record of the format; "wrong format" when it does not.
[[nodiscard]] bool text_image_starts_with_record(orx* abfd, char record_start);

// Whether a section's bytes can come from the file, where every byte takes two characters.
bool text_image_section_fits(orx* abfd, const asection* section);

// Starts re-reading a section: a pool block for its bytes, with `in` at its first record; null
// (error set) when either fails.
orx_byte* text_image_section_block(orx* abfd, const asection* section, text_reader& in);

// Room for the descriptor's symbols and the terminating null.
long text_image_symbol_table_bound(orx* abfd);

// Gives the descriptor new format data of type `Data` and scans the file's records into it with
// `read_records`; a failed scan leaves the descriptor without format data.
template <typename Data>
[[nodiscard]] bool text_image_scan(orx* abfd, bool (*read_records)(orx*)) {
  auto* data = pool_new<Data>(abfd);
  if (!data) return false;
  abfd->format_data = data;
  if (read_records(abfd)) return true;
  abfd->format_data = nullptr;
  return false;
}

// Serves a contents request from the section's bytes, decoding them from the file with
// `read_all` on the first request and keeping them in the section's format_data.
bool text_image_cached_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                orx_size_type count, orx_byte* (*read_all)(orx*, asection*));

// Makes the next numbered section ".secN" (N = section count + 1) with the given flags,
// address, load address, size and file position.
asection* text_image_new_section(orx* abfd, flagword flags, orx_vma address, orx_size_type size,
                                 file_ptr file_pos);
