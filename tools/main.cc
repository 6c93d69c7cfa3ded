// symscan: lists the symbols of object files.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "support/xalloc.h"
#include "tools/driver.h"

namespace {

// A large listing (and -l above all) touches tens of megabytes of fresh heap, and faulting it in
// 4 KiB pages costs more than the work done in them. The heap is grown once, kept, and marked for
// transparent huge pages, so that it is faulted in 2 MiB at a time where the system allows it;
// large blocks come from the same heap instead of mappings of their own.
void prepare_heap() {
  constexpr std::size_t reserve = std::size_t{64} << 20;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the allocator accepts
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(reserve * 2));
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  void* start = sbrk(0);
  // More than the heap holds, so that it grows, by the pad; volatile so the pair stays.
  void* volatile grown = std::malloc(std::size_t{1} << 20);
  std::free(grown);
  void* end = sbrk(0);
  if (start == reinterpret_cast<void*>(-1) || end == reinterpret_cast<void*>(-1)) return;
  const auto huge = std::uintptr_t{2} << 20;
  auto first = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
  auto last = reinterpret_cast<std::uintptr_t>(end) & ~(huge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

int main(int argc, char** argv) {
  prepare_heap();
  try {
    symscan_main(argc, argv);
  } catch (const std::bad_alloc&) {
    xmalloc_failed(0);
  }
}
