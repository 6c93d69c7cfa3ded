// Lists one COFF object the way the lister does (recognise, read the compact symbols, sort them by
// name, summarise and format every symbol through a 64 KiB output buffer that is then dropped)
// and prints the time taken and the process's peak memory against the file size.
//
// usage: bench_coff FILE
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orx/orx.h"

// Times one object file through recognition, compact symbol reading and a lister-style pass,
// taking clock readings after recognition and after formatting to split the two phases. The symbol
// array is sorted in place by name with strcmp and debugging symbols are skipped. Each remaining
// symbol becomes a line of eight hex digits, its summary letter and its name. File length, section
// count and pool size are read before the array is freed and the file closed, and peak RSS is read
// after that.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  (void)orx_startup();
  orx_set_program_name("bench_coff");
  auto start = std::chrono::steady_clock::now();
  orx* abfd = orx_open_read(argv[1], nullptr);
  if (!abfd || !orx_recognize(abfd, orx_kind_object, nullptr)) {
    orx_print_last_error(argv[1]);
    return 1;
  }
  auto recognised = std::chrono::steady_clock::now();
  void* array = nullptr;
  unsigned element = 0;
  long count = orx_read_compact_symbols(abfd, false, &array, &element);
  if (count < 0) {
    orx_print_last_error(argv[1]);
    return 1;
  }
  auto** symbols = static_cast<asymbol**>(array);
  std::sort(symbols, symbols + count,
            [](const asymbol* a, const asymbol* b) { return std::strcmp(a->name, b->name) < 0; });
  std::string out;
  std::size_t written = 0;
  char line[64];
  for (long i = 0; i < count; ++i) {
    if (symbols[i]->flags & SYM_DEBUGGING) continue;
    orx_symbol_summary s;
    orx_fill_symbol_summary(abfd, symbols[i], &s);
    int n = std::snprintf(line, sizeof line, "%08lx %c ",
                          static_cast<unsigned long>(s.value & 0xffffffffu), s.letter);
    out.append(line, static_cast<std::size_t>(n));
    out.append(s.name);
    out.push_back('\n');
    // At 64 KiB the text is counted and dropped, so the buffer stays near that size however many
    // symbols there are.
    if (out.size() >= 65536) {
      written += out.size();
      out.clear();
    }
  }
  written += out.size();
  auto listed = std::chrono::steady_clock::now();
  orx_size_type file_size = orx_file_length(abfd);
  unsigned sections = abfd->section_count;
  double pool = static_cast<double>(abfd->pool_bytes) / 1048576.0;
  std::free(array);
  if (!orx_close(abfd)) orx_print_last_error(argv[1]);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is taken as KiB; the final ratio compares peak bytes with the file length.
  double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf(
      "%s: %llu bytes, %u sections, %ld symbols: recognise %.1f ms, list %.1f ms, "
      "output %zu bytes, pool %.1f MiB, peak RSS %.1f MiB (%.2fx file)\n",
      argv[1], static_cast<unsigned long long>(file_size), sections, count, ms(start, recognised),
      ms(recognised, listed), written, pool, peak / 1048576.0,
      peak / static_cast<double>(file_size));
  return 0;
}
