// Checked allocation: failures end the run with the out-of-memory message, and heap blocks
// handed between modules travel in unique_ptrs that release them with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct free_deleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using unique_free_ptr = std::unique_ptr<T, free_deleter>;

// Names the program in the out-of-memory message ("" omits the name and its separator).
void xmalloc_set_program_name(const char* name);

// Called by xmalloc_failed after its message and before the exit, with the size that failed
// (the --json layout records the failure); null for none. The hook must not allocate.
void xmalloc_set_failure_hook(void (*hook)(std::size_t size));

// Prints "\n%s%sout of memory allocating %lu bytes\n", calls the failure hook and exits with
// status 1.
[[noreturn]] void xmalloc_failed(std::size_t size);

void* xmalloc(std::size_t size);
void* xcalloc(std::size_t count, std::size_t size);
void* xrealloc(void* block, std::size_t size);
char* xstrdup(const char* text);
char* xstrndup(const char* text, std::size_t n);

// Marks the whole 2 MiB pages inside a fresh block of `size` bytes for transparent huge pages,
// so that first touching it faults in 2 MiB at a time instead of 4 KiB where the system allows
// it. Blocks of a few megabytes and more come from mappings of their own, which the heap's own
// marking does not cover. Only a hint: nothing changes where it is not honoured.
void advise_huge_pages(void* block, std::size_t size);
