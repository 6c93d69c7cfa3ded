// Fuzzes the Microsoft C++ demangler: any input must give a text or null, within the per-call
// output ceiling and without ending the program; also through the symbol wrapper under the
// msvc style. Seeds: the names of tests/unit/demangle/data/msvc-names.txt without their '?'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"
#include "demangle/msvc-demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Most inputs get the leading '?' so that the fuzzer spends its time inside the grammar.
  std::string name;
  if (size == 0 || data[0] != '!') name = "?";
  name.append(reinterpret_cast<const char*>(data), size);
  name = name.c_str();
  const std::size_t ceiling = msvc_output_ceiling_base + msvc_output_ceiling_per_byte * name.size();
  for (int options : {0, int{DEM_NO_RECURSE_LIMIT}}) {
    char* text = msvc_demangle(name.c_str(), options);
    if (text != nullptr) {
      if (std::strlen(text) > ceiling) std::abort();
      std::free(text);
    }
  }
  std::free(demangle_symbol_name(name.c_str(), '_', DEM_PARAMS | DEM_QUALIFIERS | DEM_MSVC));
  return 0;
}
