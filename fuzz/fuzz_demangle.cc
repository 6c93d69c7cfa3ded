// Fuzz target for the demanglers: every input goes through demangle_any under each style,
// with and without DEM_NO_RECURSE_LIMIT, and through the Itanium and symbol-wrapper entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "demangle/demangle.h"

namespace {

void run(const char* name, int options) { std::free(demangle_any(name, options)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The name ends at the first NUL, as a symbol name would.
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* name = text.c_str();
  current_demangle_style = auto_demangling;

  static constexpr int styles[] = {DEM_AUTO, DEM_ITANIUM, DEM_JAVA, DEM_GNAT, DEM_DLANG, DEM_RUST};
  for (int style : styles) {
    run(name, style | DEM_PARAMS | DEM_QUALIFIERS);
    run(name, style | DEM_PARAMS | DEM_NO_RECURSE_LIMIT);
    run(name, style | DEM_TYPES | DEM_VERBOSE | DEM_NO_RECURSE_LIMIT);
  }
  run(name, DEM_ITANIUM | DEM_TYPES | DEM_PARAMS | DEM_RETURN_LAST);
  run(name, DEM_ITANIUM | DEM_TYPES | DEM_RETURN_DROP | DEM_JAVA);
  run(name, DEM_ITANIUM);
  std::free(itanium_demangle_java(name));
  (void)itanium_ctor_kind_of(name);
  (void)itanium_dtor_kind_of(name);
  std::free(demangle_symbol_name(name, '_', DEM_PARAMS | DEM_QUALIFIERS));
  return 0;
}
