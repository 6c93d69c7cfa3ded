// Report handling shared by the COFF fuzz targets: every report and directive is formatted, so
// the reporter's code runs, and the text is dropped.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "orx/orx.h"

inline int discard_sink(void*, const char* format, ...) {
  char buffer[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return n;
}

inline void quiet_hook(const char* format, va_list args) {
  _orx_doprnt(discard_sink, nullptr, format, args);
}

inline void format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  _orx_doprnt(discard_sink, nullptr, format, ap);
  va_end(ap);
}
