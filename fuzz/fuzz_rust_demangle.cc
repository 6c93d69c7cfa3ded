// Fuzzes the Rust demangler (both manglings, with and without the verbose and recursion
// options): any input must give a text or null, within the per-call ceiling. Seeds: the names of
// tests/unit/demangle/data/rust-*-names.txt, each as a control byte (0 for "_R", 4 for "_ZN")
// followed by the name without its prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"
#include "demangle/rust-demangle.h"

namespace {

void count_sink(const char* piece, std::size_t n, void* opaque) {
  if (piece[n] != '\0') std::abort();  // every piece arrives NUL-terminated
  *static_cast<std::size_t*>(opaque) += n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options and the prefix, so the corpus reaches both manglings.
  uint8_t control = data[0];
  int options = 0;
  if (control & 1) options |= DEM_VERBOSE;
  if (control & 2) options |= DEM_NO_RECURSE_LIMIT;
  std::string name;
  switch ((control >> 2) & 3) {
    case 0: name = "_R"; break;
    case 1: name = "_ZN"; break;
    default: break;
  }
  name.append(reinterpret_cast<const char*>(data + 1), size - 1);
  name = name.c_str();  // stop at an embedded NUL, as a C string would
  char* text = rust_symbol_demangle(name.c_str(), options);
  if (text != nullptr) {
    if (std::strlen(text) > rust_work_ceiling) std::abort();
    std::free(text);
  }
  std::size_t total = 0;
  (void)rust_demangle_to_sink(name.c_str(), options, count_sink, &total);
  if (total > rust_work_ceiling) std::abort();
  return 0;
}
