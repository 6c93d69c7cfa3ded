// The lister's settings record, filled by option parsing and read by every part of the front end.
#pragma once

#include <cstdint>

#include "demangle/demangle.h"

enum class sort_order_kind : uint8_t { by_name, by_address, unsorted, by_size };

enum class unicode_mode_kind : uint8_t { default_mode, locale, escape, hex, highlight, invalid };

enum class layout_kind : uint8_t { bsd = 0, sysv = 1, posix = 2, just_symbols = 3 };
inline constexpr int layout_count = 4;

struct symscan_settings {
  bool show_debugging = false;
  bool name_every_line = false;
  bool demangle_names = false;
  int demangler_flags = DEM_PARAMS | DEM_QUALIFIERS;
  bool use_dynamic_table = false;
  bool globals_only = false;
  bool annotate_lines = false;
  sort_order_kind sort_order = sort_order_kind::by_name;
  bool descending = false;
  bool list_archive_index = false;
  bool show_sizes = false;
  bool only_undefined = false;
  bool only_defined = false;
  unicode_mode_kind unicode_mode = unicode_mode_kind::default_mode;
  bool want_version = false;
  bool drop_weak = false;
  const char* target_name = nullptr;
  const char* ifunc_letters = nullptr;
  bool silence_no_symbols = false;
  bool keep_special = false;
  bool add_synthetic = false;
  int version_suffixes = -1;  // -1 unset (on), 0 off, 1 on
  int value_radix = 16;
  layout_kind layout = layout_kind::bsd;
  bool name_each_file = false;
  bool lto_warning_pending = true;
  bool json_output = false;  // --json: JSON Lines instead of the text layout (tools/json.h)

  // Derived before each object or member is listed; 0 until then.
  int address_width = 0;
  char value_format[8] = "";

  // The formats of a debugging entry's other and desc fields; the last letter follows the radix.
  char debug_other_format[5] = "%02x";
  char debug_desc_format[5] = "%04x";
};

// The one settings record of the run.
extern symscan_settings settings;

// The radix letter for 16, 10 and 8.
inline char radix_letter(int radix) { return radix == 10 ? 'd' : radix == 8 ? 'o' : 'x'; }
