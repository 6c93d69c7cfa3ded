// Helpers of the COFF reader tests: descriptors over built bytes or fixture files, captured
// reports, and symbol lookup by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orx/internal.h"
#include "orx/orx.h"
#include "tests/lib/coff-builder.h"

namespace coff_test {

// A printf-like sink for _orx_doprnt that appends to the std::string passed as stream and returns
// the formatted length.
inline int append_sink(void* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  // Measures on a copy first, because vsnprintf consumes the va_list it is given and ap is still
  // needed to write.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format that is empty or fails appends nothing.
  if (n > 0) {
    // One extra byte for the terminator that vsnprintf writes; it is cut off again below.
    std::string piece(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(piece.data(), piece.size(), format, ap);
    piece.resize(static_cast<std::size_t>(n));
    static_cast<std::string*>(stream)->append(piece);
  }
  va_end(ap);
  return n;
}

inline std::vector<std::string>& captured_reports() {
  // One list for the whole process: the hook takes no user pointer, so this is how it reaches the
  // list.
  static std::vector<std::string> reports;
  return reports;
}

inline void capture_hook(const char* format, va_list args) {
  std::string text;
  // Each report becomes one string, formatted by the library's own printer.
  _orx_doprnt(append_sink, &text, format, args);
  captured_reports().push_back(text);
}

// Collects the library's reports while it lives.
struct report_capture {
  orx_report_hook previous;
  report_capture() {
    // orx_startup runs once, on the first capture, before any hook is installed.
    static const unsigned started = orx_startup();
    (void)started;
    // Clearing here means each capture sees only the reports made while it lives. Nested captures
    // would share the list.
    captured_reports().clear();
    previous = orx_set_report_hook(capture_hook);
  }
  // Restores the hook found at construction, so nested captures unwind in reverse order.
  ~report_capture() { orx_set_report_hook(previous); }
  const std::vector<std::string>& reports() const { return captured_reports(); }
};

// A descriptor over `data` in memory; closed by the destructor.
struct memory_object {
  orx* abfd = nullptr;
  explicit memory_object(const bytes& data, const char* target = nullptr,
                         const char* name = "t.obj") {
    abfd = orx_open_memory(name, target, data.data(), data.size());
  }
  explicit memory_object(const char* path, const char* target = nullptr) {
    abfd = orx_open_read(path, target);
  }
  ~memory_object() {
    if (abfd) (void)orx_close(abfd);
  }
  // Also false when the open failed and abfd is null.
  bool recognize() { return abfd && orx_recognize(abfd, orx_kind_object, nullptr); }
  const char* target_name() const { return abfd->target->target_name; }
};

// The symbols of a recognised descriptor, read through the vector.
struct symbol_list {
  std::vector<asymbol*> symbols;
  long count = -1;
  explicit symbol_list(orx* abfd) {
    long bound = orx_symbol_table_bound(abfd);
    if (bound < 0) return;
    // The slots include one for the terminator. Resizing to count below drops it, so find never
    // meets the null.
    symbols.resize(static_cast<std::size_t>(bound) / sizeof(asymbol*));
    count = orx_read_symbol_table(abfd, symbols.data());
    if (count >= 0) symbols.resize(static_cast<std::size_t>(count));
  }
  asymbol* find(const std::string& name) const {
    for (asymbol* s : symbols)
      if (s->name && name == s->name) return s;
    return nullptr;
  }
};

inline asection* section_named(orx* abfd, const char* name) { return orx_find_section(abfd, name); }

inline std::string formatted(const char* format, ...) {
  std::string text;
  va_list ap;
  va_start(ap, format);
  // Formats through the library's printer, so its own conversions such as %pA work.
  _orx_doprnt(append_sink, &text, format, ap);
  va_end(ap);
  return text;
}

// "%pA" of a section, as the reporter prints it.
inline std::string section_text(asection* section) { return formatted("%pA", section); }

inline std::string built_fixture(const char* name) {
  // SYMSCAN_BUILD_FIXTURES is given by the build as the directory of built fixtures.
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/coff/" + name;
}

}  // namespace coff_test
