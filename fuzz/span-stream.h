// Host-file callbacks that serve a fuzz input as a file, for targets that need a descriptor
// which can hold archive members (an in-memory descriptor cannot).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "orx/orx.h"

struct span_stream {
  const uint8_t* data;
  std::size_t size;
};

inline void* span_open(orx*, void* arg) { return arg; }

inline file_ptr span_pread(orx*, void* stream, void* buffer, file_ptr count, file_ptr offset) {
  auto* s = static_cast<span_stream*>(stream);
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) >= s->size) return 0;
  uint64_t left = s->size - static_cast<uint64_t>(offset);
  uint64_t n = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  std::memcpy(buffer, s->data + offset, n);
  return static_cast<file_ptr>(n);
}

inline int span_close(orx*, void*) { return 0; }

inline int span_stat(orx*, void* stream, struct stat* sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(static_cast<span_stream*>(stream)->size);
  sb->st_mode = S_IFREG | 0644;
  return 0;
}

// Opens the input under `name` with `target` (null: every target is tried on recognition).
inline orx* span_open_descriptor(span_stream* s, const char* name, const char* target) {
  return orx_open_with_callbacks(name, target, span_open, s, span_pread, span_close, span_stat);
}
