// Shared pieces of the text-image readers (S-records, Intel hex, Tektronix hex): a buffered
// byte reader over the descriptor, hex decoding through the shared digit table, numbered
// sections and the rendering of unexpected characters in messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orx/orx.h"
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

// Serves a contents request from the section's bytes, decoding them from the file with
// `read_all` on the first request and keeping them in the section's format_data.
bool text_image_cached_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                orx_size_type count, orx_byte* (*read_all)(orx*, asection*));

// Makes the next numbered section ".secN" (N = section count + 1) with the given flags,
// address, load address, size and file position.
asection* text_image_new_section(orx* abfd, flagword flags, orx_vma address, orx_size_type size,
                                 file_ptr file_pos);
