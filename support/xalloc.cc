// Checked allocation for the front end and the support library.
#include "support/xalloc.h"

#include <cstdio>
#include <cstring>

namespace {
const char* program_name_for_oom = "";
}

void xmalloc_set_program_name(const char* name) { program_name_for_oom = name ? name : ""; }

void xmalloc_failed(std::size_t size) {
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", program_name_for_oom,
               *program_name_for_oom ? ": " : "", static_cast<unsigned long>(size));
  std::exit(1);
}

void* xmalloc(std::size_t size) {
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
