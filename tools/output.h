// Standard output through one large buffer, with cheap number formatting, remembering the first
// write error so the exit path can tell whether everything reached its destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Gives standard output its large buffer; call before anything is written.
void output_init();

// Where a thread that renders lines ahead of their turn puts its text instead of standard
// output; null (standard output) on every thread that does not (see emit_lines).
extern thread_local std::string* out_capture;

inline void out_char(char c) {
  if (out_capture)
    out_capture->push_back(c);
  else
    putc_unlocked(c, stdout);
}
inline void out_bytes(const char* p, std::size_t n) {
  if (out_capture) {
    out_capture->append(p, n);
    return;
  }
#ifdef __GLIBC__
  // A line is written in many small pieces, and fwrite costs more than the copy of one. Pieces
  // that fit in the buffer's free space are copied there, as fwrite itself would do with them
  // (standard output is fully buffered, see output_init); the rest go through fwrite.
  if (static_cast<std::size_t>(stdout->_IO_write_end - stdout->_IO_write_ptr) >= n) {
    std::memcpy(stdout->_IO_write_ptr, p, n);
    stdout->_IO_write_ptr += n;
    return;
  }
#endif
  fwrite_unlocked(p, 1, n, stdout);
}
inline void out_text(const char* s) { out_bytes(s, std::strlen(s)); }
void out_spaces(std::size_t n);

// Writes `value` in `radix` (16, 10 or 8), lower-case, at least `min_digits` digits wide with
// leading zeros. `buffer` must hold 23 bytes; returns the number of characters written there.
std::size_t format_unsigned(char* buffer, uint64_t value, int radix, int min_digits);
void out_unsigned(uint64_t value, int radix, int min_digits);

// Flushes standard output; false when it could not be written (remembered for the exit path).
bool flush_output();

// The host error number of the first failed write to standard output, 0 when none failed.
int output_error();
