// Demangles the harvested Rust (legacy, v0) and D name lists repeatedly and prints names per
// second and output bytes per second for each list. Usage: bench_demangle_rd [DATA_DIR [SECONDS]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"

namespace {

// Reads each name list, skipping empty lines and lines that start with '#', and runs it through
// its demangler until the chosen time has passed; both Rust lists go through rust_symbol_demangle.
// A missing file gives an empty list, which is reported as having no names.
std::vector<std::string> read_names(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') names.push_back(line);
  return names;
}

using scheme = char* (*)(const char*, int);

void run(const char* label, const std::vector<std::string>& names, scheme demangle,
         double seconds) {
  if (names.empty()) {
    std::printf("%-12s no names\n", label);
    return;
  }
  using clock = std::chrono::steady_clock;
  std::size_t count = 0, failed = 0, bytes = 0;
  auto start = clock::now();
  double elapsed = 0;
  // Whole passes repeat until the elapsed time reaches seconds. At least one pass always runs, so
  // a SECONDS of 0, or non-numeric text that atof turns into 0, times a single pass.
  do {
    for (const std::string& name : names) {
      char* text = demangle(name.c_str(), DEM_PARAMS);
      if (text != nullptr) {
        bytes += std::strlen(text);
        std::free(text);
      } else {
        failed++;
      }
    }
    count += names.size();
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  // The rates and the failure share cover every pass: 3 null results in a list of 100 names give
  // 3.00% however many passes ran.
  std::printf("%-12s %6zu names  %12.0f names/s  %8.1f MB/s out  %5.2f%% no result\n", label,
              names.size(), double(count) / elapsed, double(bytes) / elapsed / 1e6,
              100.0 * double(failed) / double(count));
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : DEMANGLE_RD_DATA_DIR;
  double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  run("rust-legacy", read_names(dir + "/rust-legacy-names.txt"), rust_symbol_demangle, seconds);
  run("rust-v0", read_names(dir + "/rust-v0-names.txt"), rust_symbol_demangle, seconds);
  run("d", read_names(dir + "/d-names.txt"), d_symbol_demangle, seconds);
  return 0;
}
