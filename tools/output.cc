// Buffered standard output and the record of its first write error.
#include "tools/output.h"

#include <cerrno>

namespace {
constexpr std::size_t output_buffer_size = 1 << 18;
int first_write_errno = 0;
}  // namespace

thread_local std::string* out_capture = nullptr;

// The buffer is the program's own: given no buffer, the C library keeps its default size (one
// block of the output file) whatever size is asked for.
void output_init() {
  static char buffer[output_buffer_size];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void out_spaces(std::size_t n) {
  static const char spaces[] = "                                ";
  while (n > 0) {
    std::size_t k = n < sizeof spaces - 1 ? n : sizeof spaces - 1;
    out_bytes(spaces, k);
    n -= k;
  }
}

std::size_t format_unsigned(char* buffer, uint64_t value, int radix, int min_digits) {
  static const char digits[] = "0123456789abcdef";
  char reversed[24];
  std::size_t n = 0;
  unsigned shift = radix == 16 ? 4 : radix == 8 ? 3 : 0;
  if (shift) {
    uint64_t mask = static_cast<uint64_t>(radix) - 1;
    do {
      reversed[n++] = digits[value & mask];
      value >>= shift;
    } while (value);
  } else {
    do {
      reversed[n++] = digits[value % 10];
      value /= 10;
    } while (value);
  }
  std::size_t width = min_digits > 0 ? static_cast<std::size_t>(min_digits) : 0;
  if (width > 22) width = 22;
  std::size_t len = 0;
  for (std::size_t i = n; i < width; ++i) buffer[len++] = '0';
  while (n) buffer[len++] = reversed[--n];
  buffer[len] = '\0';
  return len;
}

void out_unsigned(uint64_t value, int radix, int min_digits) {
  char buffer[24];
  out_bytes(buffer, format_unsigned(buffer, value, radix, min_digits));
}

bool flush_output() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (first_write_errno == 0) first_write_errno = errno ? errno : EIO;
  return false;
}

int output_error() { return first_write_errno; }
