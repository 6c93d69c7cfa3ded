// The work of the text-image fuzz target, shared with the unit test that replays its
// regression inputs: open the bytes with one text-image vector named as the target,
// recognise them as an object, read the symbols and every section's contents.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orx/orx.h"

inline constexpr const char* text_image_targets[] = {"srec",   "symbolsrec", "ihex",
                                                     "tekhex", "binary",     "verilog"};
inline constexpr std::size_t text_image_target_count =
    sizeof text_image_targets / sizeof text_image_targets[0];

// Formats every report, so that a directive and its argument that disagree are caught, and
// drops the text.
inline int text_image_discard(void*, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return n;
}

inline void text_image_quiet_hook(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  _orx_doprnt(text_image_discard, nullptr, format, copy);
  va_end(copy);
}

// Reads a section in windows: all of it when it is small, otherwise windows at its start,
// middle and end, so that a huge sparse section needs no huge buffer.
inline void text_image_read_section(orx* abfd, asection* section) {
  constexpr orx_size_type window = 64 * 1024;
  constexpr orx_size_type whole_limit = 4 * window;
  std::vector<orx_byte> buffer(window);
  orx_size_type size = section->size;
  auto read_at = [&](orx_size_type offset) {
    orx_size_type n = size - offset < window ? size - offset : window;
    (void)orx_read_section(abfd, section, buffer.data(), static_cast<file_ptr>(offset), n);
  };
  if (size <= whole_limit) {
    for (orx_size_type offset = 0; offset < size; offset += window) read_at(offset);
  } else {
    read_at(0);
    read_at(size / 2);
    read_at(size - window);
  }
}

inline void text_image_exercise_with(const char* target, const uint8_t* data, std::size_t size) {
  orx* abfd = orx_open_memory("fuzz/input.img", target, data, size);
  if (!abfd) return;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    long bound = orx_symbol_table_bound(abfd);
    if (bound > 0) {
      std::vector<asymbol*> table(static_cast<std::size_t>(bound) / sizeof(asymbol*) + 1);
      long count = orx_read_symbol_table(abfd, table.data());
      for (long i = 0; i < count; ++i) {
        orx_symbol_summary summary{};
        orx_summarize_symbol(abfd, table[static_cast<std::size_t>(i)], &summary);
      }
    }
    void* compact = nullptr;
    unsigned element_size = 0;
    if (orx_read_compact_symbols(abfd, false, &compact, &element_size) > 0) std::free(compact);
    for (asection* section = abfd->sections; section; section = section->next)
      text_image_read_section(abfd, section);
  }
  (void)orx_close(abfd);
}

// The first byte picks the target (unless TEXT_IMAGE_TARGET names one); the rest is the file.
inline void text_image_exercise(const uint8_t* data, std::size_t size) {
  static const char* pinned = std::getenv("TEXT_IMAGE_TARGET");
  static const bool started = (orx_startup(), orx_set_report_hook(text_image_quiet_hook), true);
  (void)started;
  if (pinned && *pinned) {
    text_image_exercise_with(pinned, data, size);
    return;
  }
  if (size == 0) return;
  text_image_exercise_with(text_image_targets[data[0] % text_image_target_count], data + 1,
                           size - 1);
}
