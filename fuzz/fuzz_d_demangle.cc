// Fuzzes the D demangler: any input must give a text or null, within the per-call ceiling and
// without ending the program. Seeds: the names of tests/unit/demangle/data/d-names.txt without
// their "_D" prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/d-demangle.h"
#include "demangle/demangle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Most inputs get the "_D" prefix so that the fuzzer spends its time inside the grammar.
  std::string name;
  if (size == 0 || data[0] != '!') name = "_D";
  name.append(reinterpret_cast<const char*>(data), size);
  name = name.c_str();
  char* text = d_symbol_demangle(name.c_str(), 0);
  if (text != nullptr) {
    if (std::strlen(text) > d_work_ceiling) std::abort();
    std::free(text);
  }
  return 0;
}
