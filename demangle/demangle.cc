// The demangling front end: the style table and current style, scheme selection, the
// growable result text and the symbol wrapper that keeps prefixes and version suffixes aside.
#include "demangle/demangle.h"

#include <cstdlib>
#include <cstring>

#include "support/xalloc.h"

const demangle_style_row demangle_style_table[demangle_style_count] = {
    {"none", no_demangling, "Demangling disabled"},
    {"auto", auto_demangling, "Automatic selection based on the symbol"},
    {"qrv-v3", itanium_demangling, "Itanium C++ ABI style demangling"},
    {"java", java_demangling, "Java style demangling"},
    {"gnat", gnat_demangling, "GNAT Ada style demangling"},
    {"dlang", dlang_demangling, "D language style demangling"},
    {"rust", rust_demangling, "Rust style demangling"},
    {"msvc", msvc_demangling, "Microsoft C++ style demangling"},
};
static_assert(sizeof demangle_style_table / sizeof demangle_style_table[0] == 8);

demangle_style current_demangle_style = auto_demangling;

// Matching is exact and case-sensitive against the table's names; a null or unlisted name gives
// unknown_demangling (0).
demangle_style demangle_style_from_name(const char* name) {
  if (!name) return unknown_demangling;
  for (const demangle_style_row& row : demangle_style_table)
    if (std::strcmp(row.name, name) == 0) return row.style;
  return unknown_demangling;
}

// Only a style that has a row in the table is stored, "none" included; any other value leaves the
// current style as it was and returns unknown_demangling.
demangle_style demangle_set_style(demangle_style style) {
  for (const demangle_style_row& row : demangle_style_table) {
    if (row.style == style) {
      current_demangle_style = style;
      return style;
    }
  }
  return unknown_demangling;
}

// Doubles from the capacity, or from 2 when empty, until `need` fits: capacity 0 and need 5 go 2,
// 4, 8. If one more doubling would pass SIZE_MAX, the size is exactly `need` instead.
bool growable_text::reserve(std::size_t need) {
  if (failed) return false;
  if (need <= capacity) return true;
  std::size_t grown = capacity ? capacity : 2;
  while (grown < need) {
    if (grown > SIZE_MAX / 2) {
      grown = need;
      break;
    }
    grown *= 2;
  }
  char* block = static_cast<char*>(std::realloc(text, grown));
  if (!block) {
    // clear() resets `failed`, so the flag must be set after it.
    clear();
    failed = true;
    return false;
  }
  text = block;
  capacity = grown;
  // Keeps the text terminated when this is the first block, with length still 0.
  text[length] = '\0';
  return true;
}

void growable_text::append(const char* piece, std::size_t n) {
  if (failed) return;
  // Written this way so that length + n + 1 cannot wrap around.
  if (n > SIZE_MAX - length - 1) {
    clear();
    failed = true;
    return;
  }
  // Even an empty append allocates, so release() then gives an empty text rather than null.
  if (!reserve(length + n + 1)) return;
  if (n) std::memcpy(text + length, piece, n);
  length += n;
  text[length] = '\0';
}

void growable_text::truncate(std::size_t n) {
  // Any n at or past the length changes nothing; otherwise length is above 0, so `text` exists.
  if (n >= length) return;
  length = n;
  text[length] = '\0';
}

void growable_text::clear() {
  std::free(text);
  text = nullptr;
  length = capacity = 0;
  failed = false;
}

char* growable_text::release() {
  // After a failure the buffer is already emptied by clear(); otherwise ownership passes to the
  // caller and the buffer is left empty.
  if (failed) return nullptr;
  char* t = text;
  text = nullptr;
  length = capacity = 0;
  return t;
}

void growable_text_sink(const char* piece, std::size_t n, void* opaque) {
  static_cast<growable_text*>(opaque)->append(piece, n);
}

char* demangle_any(const char* mangled, int options) {
  if (!mangled) return nullptr;
  if (current_demangle_style == no_demangling) return xstrdup(mangled);
  // With no style bit in `options`, the current style's bits are added: options 0x1 under "dlang"
  // become 0x10001.
  if ((options & DEM_STYLE_MASK) == 0) options |= current_demangle_style & DEM_STYLE_MASK;

  // Order is Rust, Itanium, Java, GNAT, D, Microsoft. Under "auto" a null from Rust or Itanium
  // falls through to the next scheme. An explicitly chosen scheme's result is returned even when
  // null. "auto" skips Java and GNAT.
  if (options & (DEM_RUST | DEM_AUTO)) {
    char* text = rust_symbol_demangle(mangled, options);
    if (text || (options & DEM_RUST)) return text;
  }
  if (options & (DEM_ITANIUM | DEM_AUTO)) {
    char* text = itanium_demangle(mangled, options);
    if (text || (options & DEM_ITANIUM)) return text;
  }
  if (options & DEM_JAVA) {
    if (char* text = itanium_demangle_java(mangled)) return text;
  }
  // gnat_demangle gives a text for every non-null name, so nothing after it is tried.
  if (options & DEM_GNAT) return gnat_demangle(mangled);
  if (options & (DEM_DLANG | DEM_AUTO)) {
    if (char* text = d_symbol_demangle(mangled, options)) return text;
  }
  // Only by explicit choice: "auto" never tries the Microsoft scheme.
  if (options & DEM_MSVC) return msvc_demangle(mangled, options);
  return nullptr;
}

namespace {

constexpr char import_prefix[] = "__imp_";
constexpr std::size_t import_prefix_length = sizeof import_prefix - 1;

// A Microsoft name under the "msvc" style: the whole name, '@' characters and all, behind an
// optional import prefix. Null when the name is not one or does not demangle.
char* demangle_msvc_symbol(const char* name, int options, bool* handled) {
  const char* core = name;
  if (std::strncmp(core, import_prefix, import_prefix_length) == 0) core += import_prefix_length;
  *handled = core[0] == '?';
  if (!*handled) return nullptr;
  char* result = demangle_any(core, options);
  if (!result || core == name) return result;
  std::size_t length = std::strlen(result);
  char* whole = static_cast<char*>(std::malloc(import_prefix_length + length + 1));
  if (whole) {
    std::memcpy(whole, import_prefix, import_prefix_length);
    std::memcpy(whole + import_prefix_length, result, length + 1);
  }
  std::free(result);
  return whole;
}

bool msvc_style_selected(int options) {
  // Checked first because no_demangling is -1, whose bits include DEM_MSVC.
  if (current_demangle_style == no_demangling) return false;
  int style = (options & DEM_STYLE_MASK) ? options : current_demangle_style;
  return (style & DEM_MSVC) != 0;
}

}  // namespace

char* demangle_symbol_name(const char* name, char leading_char, int options) {
  if (!name) return nullptr;
  if (msvc_style_selected(options)) {
    bool handled;
    char* result = demangle_msvc_symbol(name, options, &handled);
    if (handled) return result;
  }
  bool skipped = false;
  if (leading_char != '\0' && name[0] == leading_char) {
    ++name;
    skipped = true;
  }
  // Length of the leading run of '.' and '$' characters. For "$x@V1" it is 1, the core is "x@V1"
  // and the suffix "@V1". The result is "$", then the demangled "x", then "@V1".
  std::size_t prefix_length = std::strspn(name, ".$");
  const char* core = name + prefix_length;
  const char* suffix = std::strchr(core, '@');

  char* result;
  if (suffix) {
    std::size_t core_length = static_cast<std::size_t>(suffix - core);
    char* copy = static_cast<char*>(std::malloc(core_length + 1));
    // The core must be demangled without its suffix, so it is copied up to the '@'.
    if (!copy) return nullptr;
    std::memcpy(copy, core, core_length);
    copy[core_length] = '\0';
    result = demangle_any(copy, options);
    std::free(copy);
  } else {
    result = demangle_any(core, options);
  }

  if (result) {
    // Nothing was set aside, so the demangler's text is the answer as is.
    if (prefix_length == 0 && !suffix) return result;
    std::size_t result_length = std::strlen(result);
    std::size_t suffix_length = suffix ? std::strlen(suffix) : 0;
    char* whole =
        static_cast<char*>(std::malloc(prefix_length + result_length + suffix_length + 1));
    if (whole) {
      std::memcpy(whole, name, prefix_length);
      std::memcpy(whole + prefix_length, result, result_length);
      if (suffix_length) std::memcpy(whole + prefix_length + result_length, suffix, suffix_length);
      whole[prefix_length + result_length + suffix_length] = '\0';
    }
    // If the joined allocation failed, `whole` is null and the call returns null.
    std::free(result);
    return whole;
  }
  // An undemangled name still counts as changed when its leading character was dropped, so a copy
  // without that character is returned.
  if (!skipped) return nullptr;
  std::size_t length = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, name, length + 1);
  return copy;
}
