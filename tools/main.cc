// symscan: lists the symbols of object files.
#include <new>

#include "support/xalloc.h"
#include "tools/driver.h"

int main(int argc, char** argv) {
  try {
    symscan_main(argc, argv);
  } catch (const std::bad_alloc&) {
    xmalloc_failed(0);
  }
}
