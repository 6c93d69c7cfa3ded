// Symbol-name rendering.
#include "tools/render.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/chartab.h"
#include "support/xalloc.h"
#include "tools/layouts.h"
#include "tools/output.h"

namespace {

// The process-wide conversion buffer; grown when a name needs more, never shrunk.
char* conversion_buffer = nullptr;
std::size_t conversion_capacity = 0;

// The longest expansion of any mode is 9 bytes per input byte (a 2-byte sequence highlighted on
// a terminal becomes 18 bytes), plus the terminator.
char* conversion_space(std::size_t length) {
  // Guards the 9 × length + 1 sum against wrapping and reports it as an allocation failure; a
  // 10-byte name, for example, asks for 91 bytes.
  if (length > (SIZE_MAX - 1) / 9) xmalloc_failed(SIZE_MAX);
  std::size_t needed = 9 * length + 1;
  if (needed > conversion_capacity) {
    // The old contents are never needed, so the buffer is freed and allocated afresh rather than
    // reallocated.
    std::free(conversion_buffer);
    conversion_buffer = static_cast<char*>(xmalloc(needed));
    conversion_capacity = needed;
  }
  return conversion_buffer;
}

bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

const char hex_digits[] = "0123456789abcdef";

char* put_hex_byte(char* out, unsigned value) {
  *out++ = hex_digits[(value >> 4) & 0xF];
  *out++ = hex_digits[value & 0xF];
  return out;
}

char* put_literal(char* out, const char* text) {
  std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// Writes the code point of a valid sequence of `n` bytes as "\u" and hex pairs.
char* put_escape(char* out, const unsigned char* s, int n) {
  out = put_literal(out, "\\u");
  if (n == 2) {
    out = put_hex_byte(out, (s[0] >> 2) & 7);
    out = put_hex_byte(out, ((s[0] & 3) << 6) | (s[1] & 0x3F));
  } else if (n == 3) {
    out = put_hex_byte(out, ((s[0] & 0xF) << 4) | ((s[1] >> 2) & 0xF));
    out = put_hex_byte(out, ((s[1] & 3) << 6) | (s[2] & 0x3F));
  } else {
    out = put_hex_byte(out, ((s[0] & 7) << 2) | ((s[1] >> 4) & 3));
    out = put_hex_byte(out, ((s[1] & 0xF) << 4) | ((s[2] >> 2) & 0xF));
    out = put_hex_byte(out, ((s[2] & 3) << 6) | (s[3] & 0x3F));
  }
  return out;
}

bool stdout_is_terminal() {
  // The terminal check runs once per process and is cached for every later name.
  static const int answer = isatty(STDOUT_FILENO) ? 1 : 0;
  return answer != 0;
}

}  // namespace

const char* convert_name_characters(const char* name, unicode_mode_kind mode, bool to_terminal) {
  if (!name) name = "";
  std::size_t length = 0;
  bool needs_work = false;
  // The first pass measures the name and decides whether any byte needs rewriting. Bytes 0x80–0xBF
  // on their own never trigger it, so plain names are returned without a copy.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p, ++length)
    if (*p >= 0xC0 || char_has(*p, CHAR_CONTROL)) needs_work = true;
  if (!needs_work) return name;

  char* out = conversion_space(length);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name);
  while (*s) {
    unsigned char c = *s;
    // Control bytes are shown in caret form as the byte plus 0x40; for example, 0x01 becomes "^A".
    if (char_has(c, CHAR_CONTROL)) {
      *out++ = '^';
      *out++ = static_cast<char>(c + 0x40);
      ++s;
      continue;
    }
    // ASCII and stray continuation bytes are copied unchanged.
    if (c < 0xC0) {
      *out++ = static_cast<char>(c);
      ++s;
      continue;
    }
    // The lead byte sets the length: 0xC0–0xDF gives 2 and 0xE0–0xEF gives 3. Anything higher,
    // 0xF8–0xFF included, is taken as 4.
    int n = !(c & 0x20) ? 2 : !(c & 0x10) ? 3 : 4;
    // Followers are checked in order, so the scan stops at the terminator (not a continuation).
    bool valid = true;
    for (int k = 1; k < n; ++k) {
      if (!is_continuation(s[k])) {
        valid = false;
        break;
      }
    }
    // For a broken sequence only the lead byte is copied; its followers are handled by later turns
    // of the loop.
    if (!valid) {
      *out++ = static_cast<char>(c);
      ++s;
      continue;
    }
    switch (mode) {
      case unicode_mode_kind::locale:
      case unicode_mode_kind::default_mode:
        std::memcpy(out, s, n);
        out += n;
        break;
      case unicode_mode_kind::escape: out = put_escape(out, s, n); break;
      case unicode_mode_kind::highlight:
        if (to_terminal) out = put_literal(out, "\033[31;47m");
        out = put_escape(out, s, n);
        if (to_terminal) out = put_literal(out, "\033[0m");
        break;
      // These two modes differ only in the brackets, so C3 A9 becomes "<0xc3a9>" or "{0xc3a9}".
      case unicode_mode_kind::hex:
      case unicode_mode_kind::invalid:
        *out++ = mode == unicode_mode_kind::hex ? '<' : '{';
        out = put_literal(out, "0x");
        for (int k = 0; k < n; ++k) out = put_hex_byte(out, s[k]);
        *out++ = mode == unicode_mode_kind::hex ? '>' : '}';
        break;
    }
    s += n;
  }
  *out = '\0';
  return conversion_buffer;
}

char apply_ifunc_letter(char letter, const asymbol* symbol, const char* ifunc_letters) {
  // Only the letter 'i' on an indirect-function symbol is replaced, and only when a non-empty
  // letter list is given.
  if (letter != 'i' || !(symbol->flags & SYM_INDIRECT_FUNCTION) || !ifunc_letters ||
      ifunc_letters[0] == '\0')
    return letter;
  if (symbol->flags & SYM_GLOBAL) return ifunc_letters[0];
  // A non-global symbol takes the second letter, and keeps 'i' when the list has only one.
  return ifunc_letters[1] != '\0' ? ifunc_letters[1] : letter;
}

void put_formatted_text(const char* format, const char* text) {
  // Only the first '%' is read. For "%-20s|" and "main", this prints "main", 16 spaces, then "|".
  const char* percent = std::strchr(format, '%');
  if (!percent) {
    out_text(format);
    return;
  }
  out_bytes(format, static_cast<std::size_t>(percent - format));
  const char* p = percent + 1;
  bool left = false;
  if (*p == '-') {
    left = true;
    ++p;
  }
  std::size_t width = 0;
  while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<std::size_t>(*p++ - '0');
  // Any conversion other than %s is printed from the '%' onward with the text left out.
  if (*p != 's') {
    out_text(percent);  // not a shape this printer makes; left as written
    return;
  }
  std::size_t length = std::strlen(text);
  if (!left && length < width) out_spaces(width - length);
  out_bytes(text, length);
  if (left && length < width) out_spaces(width - length);
  out_text(p + 1);
}

rendered_name::rendered_name(const listing_entry* entry, const char* name, orx* abfd) {
  if (!name && entry) name = entry->summary.name;

  // Only an explicit 0 turns suffixes off; the unset value -1 counts as on. Then an ELF name is
  // cut at its first '@', so "memcpy@@GLIBC_2.14" becomes "memcpy".
  if (settings.version_suffixes == 0 && name && orx_get_flavour(abfd) == orx_flavour_elf) {
    if (const char* at = std::strchr(name, '@')) {
      shortened_ = xstrndup(name, static_cast<std::size_t>(at - name));
      name = shortened_;
    }
  }

  // Demangling works on the shortened name, and a null result keeps the name as it was.
  if (settings.demangle_names && name && *name) {
    demangled_ = orx_demangle_symbol(abfd, name, settings.demangler_flags);
    if (demangled_) name = demangled_;
  }

  // text_ may end up pointing into the shared conversion buffer, which the next name overwrites.
  if (settings.unicode_mode != unicode_mode_kind::default_mode)
    name = convert_name_characters(name, settings.unicode_mode, stdout_is_terminal());
  text_ = name;
}

rendered_name::~rendered_name() {
  std::free(demangled_);
  std::free(shortened_);
}

const char* entry_version(const listing_entry* entry, orx* abfd, bool* hidden) {
  *hidden = false;
  if (!entry || !entry->elf_symbol) return nullptr;
  const char* version = orx_symbol_version_string(abfd, entry->elf_symbol, false, hidden);
  if (version && *version) return version;
  *hidden = false;
  return nullptr;
}

void render_name(const char* format, const listing_entry* entry, const char* name, orx* abfd) {
  rendered_name rendered(entry, name, abfd);
  name = rendered.text();

  char* suffixed = nullptr;
  if (settings.version_suffixes != 0) {
    bool hidden = false;
    if (const char* version = entry_version(entry, abfd, &hidden)) {
      // Hidden or undefined symbols take "@" and all others "@@"; for example, "foo" with version
      // "V1" becomes "foo@@V1".
      const char* separator = hidden || orx_is_und_section(entry->elf_symbol->section) ? "@" : "@@";
      const char* base = name ? name : "";
      std::size_t a = std::strlen(base), b = std::strlen(separator), c = std::strlen(version);
      suffixed = static_cast<char*>(xmalloc(a + b + c + 1));
      std::memcpy(suffixed, base, a);
      std::memcpy(suffixed + a, separator, b);
      // Copying c + 1 bytes brings the version's terminator along, which is what the + 1 in the
      // allocation is for.
      std::memcpy(suffixed + a + b, version, c + 1);
      name = suffixed;
    }
  }

  put_formatted_text(format, name ? name : "");
  // The suffixed copy is freed only after printing, since `name` points into it until then.
  std::free(suffixed);
}
