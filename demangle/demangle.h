// Public interface of the demanglers: the style table, the option bits, the scheme entries and the
// symbol wrapper's core. Every entry returns a malloc'd NUL-terminated text or null ("no result").
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/xalloc.h"

enum : int {
  DEM_PARAMS = 0x1,
  DEM_QUALIFIERS = 0x2,
  DEM_JAVA = 0x4,
  DEM_VERBOSE = 0x8,
  DEM_TYPES = 0x10,
  DEM_RETURN_LAST = 0x20,
  DEM_RETURN_DROP = 0x40,
  DEM_AUTO = 0x100,
  DEM_ITANIUM = 0x4000,
  DEM_GNAT = 0x8000,
  DEM_DLANG = 0x10000,
  DEM_RUST = 0x20000,
  DEM_NO_RECURSE_LIMIT = 0x40000,
  DEM_MSVC = 0x80000,
  DEM_STYLE_MASK = DEM_AUTO | DEM_ITANIUM | DEM_JAVA | DEM_GNAT | DEM_DLANG | DEM_RUST | DEM_MSVC,
};
static_assert(DEM_STYLE_MASK == 0xbc104);

inline constexpr int DEM_RECURSION_LIMIT = 2048;

using demangle_style = int;
inline constexpr demangle_style no_demangling = -1;
inline constexpr demangle_style unknown_demangling = 0;
inline constexpr demangle_style auto_demangling = DEM_AUTO;
inline constexpr demangle_style itanium_demangling = DEM_ITANIUM;
inline constexpr demangle_style java_demangling = DEM_JAVA;
inline constexpr demangle_style gnat_demangling = DEM_GNAT;
inline constexpr demangle_style dlang_demangling = DEM_DLANG;
inline constexpr demangle_style rust_demangling = DEM_RUST;
inline constexpr demangle_style msvc_demangling = DEM_MSVC;

struct demangle_style_row {
  const char* name;
  demangle_style style;
  const char* description;
};

// The named styles, in the order the usage text lists them.
inline constexpr std::size_t demangle_style_count = 8;
extern const demangle_style_row demangle_style_table[demangle_style_count];

extern demangle_style current_demangle_style;

demangle_style demangle_style_from_name(const char* name);
demangle_style demangle_set_style(demangle_style style);

// Receives output in pieces: the piece (also NUL-terminated), its length, the caller's pointer.
using demangle_sink = void (*)(const char* piece, std::size_t length, void* opaque);

// The demanglers' output buffer: a heap text kept NUL-terminated, its used length, its capacity
// and a failure flag. Appending grows the capacity by doubling, from the current capacity or from
// 2 when nothing is allocated. When the text cannot grow it is freed, length and capacity become
// 0, `failed` is set and every later append is ignored: the entry then has no result and the
// caller prints the raw name. The buffer frees its text unless release() hands it on.
struct growable_text {
  char* text = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
  bool failed = false;

  growable_text() = default;
  growable_text(const growable_text&) = delete;
  growable_text& operator=(const growable_text&) = delete;
  ~growable_text() { std::free(text); }

  // Room for `need` bytes in all, the NUL included; false (and failed) when there is none.
  bool reserve(std::size_t need);
  // The same for the D and Ada decoders, whose allocations end the program when memory runs
  // out: their callers take a decoded text from them whenever the name is well formed.
  void reserve_or_exit(std::size_t need) {
    if (!reserve(need)) xmalloc_failed(need);
  }
  void append(const char* piece, std::size_t n);
  void append(const char* piece) { append(piece, std::strlen(piece)); }
  void append(char c) { append(&c, 1); }
  // Cuts the text back to `n` bytes when it is longer.
  void truncate(std::size_t n);
  // Drops the text and the failure: the buffer is as new.
  void clear();
  // The text, now the caller's to free; null when the buffer failed or holds no text.
  [[nodiscard]] char* release();
};
// A demangle_sink that appends to the growable_text `opaque` points to.
void growable_text_sink(const char* piece, std::size_t n, void* opaque);

// Tries the schemes selected by `options` (or by the current style) in the fixed order.
[[nodiscard]] char* demangle_any(const char* mangled, int options);

// Scheme entries.
[[nodiscard]] char* itanium_demangle(const char* mangled, int options);
[[nodiscard]] char* itanium_demangle_java(const char* mangled);
[[nodiscard]] int itanium_demangle_to_sink(const char* mangled, int options, demangle_sink sink,
                                           void* opaque);
[[nodiscard]] int itanium_demangle_java_to_sink(const char* mangled, demangle_sink sink,
                                                void* opaque);
[[nodiscard]] int itanium_ctor_kind_of(const char* mangled);
[[nodiscard]] int itanium_dtor_kind_of(const char* mangled);
[[nodiscard]] char* gnat_demangle(const char* mangled);
[[nodiscard]] char* rust_symbol_demangle(const char* mangled, int options);
[[nodiscard]] char* d_symbol_demangle(const char* mangled, int options);
// Microsoft C++ names (beginning with '?'); `DEM_NO_RECURSE_LIMIT` is the only option it reads.
[[nodiscard]] char* msvc_demangle(const char* mangled, int options);

// The core of the object-file library's symbol wrapper: skips `leading_char` (when not '\0' and
// the name starts with it), keeps a run of leading '.'/'$' and an '@' suffix out of the
// demangler's sight and puts them back around the result. Null when nothing changed. Under the
// "msvc" style a name beginning with '?' (after an optional "__imp_") goes to the demangler
// whole, since its '@' characters belong to the mangling.
[[nodiscard]] char* demangle_symbol_name(const char* name, char leading_char, int options);
