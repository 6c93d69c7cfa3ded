// The stabs fallback: the ".stab" symbol table of an object, indexed by function, for the line
// of an address.
#include "orx/dwarf/dwarf2.h"

bool stab_find_nearest_line(orx*, asymbol**, asection*, orx_vma, bool* found, const char**,
                            const char**, unsigned*, stab_info**) {
  *found = false;
  return true;
}

void stab_cleanup(stab_info** slot) { *slot = nullptr; }
