// The DWARF 1 fallback of ELF objects: compilation units of the ".debug" section and their
// ".line" tables.
#include "orx/dwarf/dwarf2.h"

bool dwarf1_find_nearest_line(orx*, asection*, asymbol**, orx_vma, const char**, const char**,
                              unsigned*, dwarf1_debug**) {
  return false;
}

void dwarf1_cleanup(dwarf1_debug** slot) { *slot = nullptr; }
