// Helpers of the ELF reader tests: opening built fixtures, reading their symbol tables, patching
// copies of their bytes, and capturing the library's reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orx/orx.h"

namespace elf_test {

// Joins the build-time fixture directory, which SYMSCAN_BUILD_FIXTURES must supply as a string,
// with the elf subdirectory, so "a.o" becomes "<fixtures>/elf/a.o".
inline std::string fixture_path(const std::string& name) {
  return std::string(SYMSCAN_BUILD_FIXTURES) + "/elf/" + name;
}

// A fixture that cannot be opened reads as an empty vector rather than raising an error, so
// callers only see the problem through later checks.
inline std::vector<unsigned char> read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Every report the library makes while a capture is alive, fully formatted.
class report_capture {
 public:
  // All captures share one static list, so constructing a capture clears whatever a still-live
  // capture had gathered. The previous hook is kept so the destructor can reinstate it, which
  // means captures must end in the reverse order of their creation.
  report_capture() {
    texts().clear();
    previous_ = orx_set_report_hook(hook);
  }
  ~report_capture() { orx_set_report_hook(previous_); }
  const std::vector<std::string>& reports() const { return texts(); }
  // Matches any report that contains text as a substring, not only whole reports.
  bool saw(const std::string& text) const {
    for (const std::string& r : texts())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
  }
  // Called by _orx_doprnt for each formatted piece, with stream pointing at the std::string being
  // built. A piece longer than 2047 characters is cut, but the return value is still vsnprintf's
  // full length.
  static int append(void* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buf[2048];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    static_cast<std::string*>(stream)->append(buf);
    return n;
  }
  // Lets the library's own formatter expand the report piece by piece, then stores the joined text
  // as one entry.
  static void hook(const char* format, va_list args) {
    std::string text;
    _orx_doprnt(append, &text, format, args);
    texts().push_back(text);
  }
  orx_report_hook previous_;
};

// An opened and recognised descriptor, closed on scope exit.
class elf_file {
 public:
  // A failed open leaves abfd_ null. A failed recognition keeps the descriptor open with
  // recognised_ false, so tests can still check the error and the destructor still closes it.
  explicit elf_file(const std::string& name, const char* target = nullptr) {
    abfd_ = orx_open_read(fixture_path(name).c_str(), target);
    if (abfd_ && !orx_recognize(abfd_, orx_kind_object, nullptr)) recognised_ = false;
  }
  elf_file(const std::string& name, const std::vector<unsigned char>& bytes) {
    abfd_ = orx_open_memory(name.c_str(), nullptr, bytes.data(), bytes.size());
    if (abfd_ && !orx_recognize(abfd_, orx_kind_object, nullptr)) recognised_ = false;
  }
  ~elf_file() {
    if (abfd_) (void)orx_close(abfd_);
  }
  elf_file(const elf_file&) = delete;
  elf_file& operator=(const elf_file&) = delete;

  orx* get() const { return abfd_; }
  bool ok() const { return abfd_ && recognised_; }
  // Yields an empty string when the open failed, so the result can be printed without a null
  // check.
  const char* target() const { return abfd_ ? abfd_->target->target_name : ""; }

  // The symbol table (or the dynamic one); empty on failure, with `count` -1.
  std::vector<asymbol*> symbols(bool dynamic, long* count = nullptr) {
    // The bound is in bytes and is turned into pointer slots plus one spare; for example, 32 with
    // 8-byte pointers gives 5 slots. If the read itself fails, count receives the reader's
    // negative result rather than a fixed -1.
    std::vector<asymbol*> out;
    long bound = dynamic ? orx_dynamic_symbol_table_bound(abfd_) : orx_symbol_table_bound(abfd_);
    if (bound < 0) {
      if (count) *count = -1;
      return out;
    }
    out.resize(static_cast<std::size_t>(bound) / sizeof(asymbol*) + 1);
    long n = dynamic ? orx_read_dynamic_symbol_table(abfd_, out.data())
                     : orx_read_symbol_table(abfd_, out.data());
    if (count) *count = n;
    if (n < 0) return {};
    // The reader must leave a null pointer in the slot after the last symbol; after this check the
    // vector is trimmed to just the symbols.
    EXPECT_EQ(out[static_cast<std::size_t>(n)], nullptr);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  orx* abfd_ = nullptr;
  bool recognised_ = true;
};

// Symbols without a name are skipped; the first match wins, and null is returned when none
// matches.
inline asymbol* find_symbol(const std::vector<asymbol*>& symbols, const std::string& name) {
  for (asymbol* s : symbols)
    if (s->name && name == s->name) return s;
  return nullptr;
}

inline char letter_of(orx* abfd, asymbol* symbol) {
  // Zero-initialised, so any field the fill call leaves alone reads as zero.
  orx_symbol_summary summary{};
  orx_fill_symbol_summary(abfd, symbol, &summary);
  return summary.letter;
}

// Little-endian byte patching of a file image, with the ELF32 header and section table walked
// directly so that tests can corrupt one field of a well-formed file.
struct image {
  std::vector<unsigned char> bytes;

  uint32_t u32(std::size_t at) const {
    // The top byte is widened to uint32_t first, because an int shifted left by 24 overflows for
    // bytes of 0x80 and up. Offsets are unchecked, so at + 3 must lie inside bytes.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
  }
  uint16_t u16(std::size_t at) const {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
  }
  void put32(std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  void put16(std::size_t at, uint16_t v) {
    bytes[at] = static_cast<unsigned char>(v);
    bytes[at + 1] = static_cast<unsigned char>(v >> 8);
  }

  // File header fields.
  static constexpr std::size_t e_phoff = 28, e_shoff = 32, e_phnum = 44, e_shnum = 48,
                               e_shstrndx = 50;
  // Section header fields.
  static constexpr std::size_t sh_name = 0, sh_type = 4, sh_flags = 8, sh_addr = 12, sh_offset = 16,
                               sh_size = 20, sh_link = 24, sh_info = 28, sh_addralign = 32,
                               sh_entsize = 36;

  // ELF32 section headers are 40 bytes each; with e_shoff 0x200, header 3 starts at 0x200 + 120 =
  // 0x278.
  std::size_t section_header(unsigned index) const { return u32(e_shoff) + index * 40u; }
  unsigned section_count() const { return u16(e_shnum); }
  std::string section_name(unsigned index) const {
    // Finds the section-name string table through e_shstrndx, then reads from its sh_offset plus
    // this section's sh_name up to the next zero byte.
    std::size_t names = u32(section_header(u16(e_shstrndx)) + sh_offset);
    return reinterpret_cast<const char*>(bytes.data() + names +
                                         u32(section_header(index) + sh_name));
  }
  // The index of the first section with that name, or 0.
  unsigned find_section(const std::string& name) const {
    // Starts at 1 because entry 0 is the reserved null section, which is what lets 0 mean not
    // found.
    for (unsigned i = 1; i < section_count(); ++i)
      if (section_name(i) == name) return i;
    return 0;
  }
  void set_section_field(unsigned index, std::size_t field, uint32_t value) {
    put32(section_header(index) + field, value);
  }
  uint32_t section_field(unsigned index, std::size_t field) const {
    return u32(section_header(index) + field);
  }
  // The file offset of the static symbol named `name`, or 0.
  std::size_t symbol_entry(const std::string& name) const {
    unsigned symtab = find_section(".symtab");
    if (!symtab) return 0;
    std::size_t base = section_field(symtab, sh_offset);
    std::size_t strings = section_field(section_field(symtab, sh_link), sh_offset);
    // ELF32 symbols are 16 bytes with st_name in their first word, and the names live in the
    // string section that sh_link names. With sh_size 0x90, count is 9 and entries 1 to 8 are
    // compared, skipping the null symbol at 0.
    uint32_t count = section_field(symtab, sh_size) / 16;
    for (uint32_t k = 1; k < count; ++k) {
      std::size_t entry = base + k * 16;
      if (name == reinterpret_cast<const char*>(bytes.data() + strings + u32(entry))) return entry;
    }
    return 0;
  }
};

inline image load_image(const std::string& name) { return image{read_fixture(name)}; }

}  // namespace elf_test
