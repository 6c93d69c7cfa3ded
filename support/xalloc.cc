// Checked allocation for the front end and the support library.
#include "support/xalloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// Empty until set, so the message then starts with no name.
const char* program_name_for_oom = "";
void (*failure_hook)(std::size_t) = nullptr;
}  // namespace

void xmalloc_set_program_name(const char* name) { program_name_for_oom = name ? name : ""; }

void xmalloc_set_failure_hook(void (*hook)(std::size_t size)) { failure_hook = hook; }

void xmalloc_failed(std::size_t size) {
  // Standard output is flushed first so anything it buffered appears before the message on
  // standard error.
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", program_name_for_oom,
               *program_name_for_oom ? ": " : "", static_cast<unsigned long>(size));
  if (failure_hook) failure_hook(size);
  // The run ends even when a hook is set; the hook can record the failure but not recover from it.
  std::exit(1);
}

void* xmalloc(std::size_t size) {
  // A zero-byte request becomes one byte, so null always means failure.
  void* p = std::malloc(size ? size : 1);
  if (!p) xmalloc_failed(size);
  return p;
}

void* xcalloc(std::size_t count, std::size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* p = std::calloc(count, size);
  if (!p) xmalloc_failed(count * size);
  return p;
}

void* xrealloc(void* block, std::size_t size) {
  // Asking realloc for at least one byte keeps a zero-size request from releasing the block, so
  // null still means only failure.
  void* p = std::realloc(block, size ? size : 1);
  if (!p) xmalloc_failed(size);
  return p;
}

char* xstrdup(const char* text) { return xstrndup(text, std::strlen(text)); }

char* xstrndup(const char* text, std::size_t n) {
  std::size_t len = strnlen(text, n);
  char* p = static_cast<char*>(xmalloc(len + 1));
  std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

void advise_huge_pages(void* block, std::size_t size) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (!block || size < 2 * huge) return;
  auto start = reinterpret_cast<std::uintptr_t>(block);
  // The start rounds up and the end rounds down to 2 MiB: a 4 MiB block at 0x301000 gives 0x400000
  // to 0x600000, one whole page; the 4 MiB minimum guarantees at least one.
  std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
  std::uintptr_t last = (start + size) & ~(huge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
