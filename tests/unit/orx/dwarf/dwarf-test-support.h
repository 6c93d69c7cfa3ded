// Helpers of the DWARF reader tests: hand-assembled line programs, abbreviations and units
// inside small ELF files, and queries through the vector's line slots.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orx/orx.h"
#include "tests/lib/elf-builder.h"
#include "tests/lib/temp-file.h"
#include "tests/unit/orx/coff/coff-test-support.h"

namespace dwarf_test {

using namespace elf_builder;

// Line-program opcodes.
inline std::string set_address(uint32_t a) {
  std::string s;
  put8(s, 0);
  uleb(s, 5);
  put8(s, 2);
  put32(s, a);
  return s;
}
inline std::string end_sequence() { return std::string("\0\x01\x01", 3); }
inline std::string copy() { return std::string("\x01", 1); }
inline std::string advance_pc(uint64_t n) {
  std::string s("\x02", 1);
  uleb(s, n);
  return s;
}
inline std::string advance_line(int64_t n) {
  std::string s("\x03", 1);
  sleb(s, n);
  return s;
}
inline std::string set_file(uint64_t n) {
  std::string s("\x04", 1);
  uleb(s, n);
  return s;
}

// A version 2-4 line program.
struct line_program {
  uint16_t version = 4;
  std::vector<std::string> dirs;
  struct file_entry {
    std::string name;
    uint64_t dir;
  };
  std::vector<file_entry> files;
  std::string opcodes;
  uint8_t min_insn = 1;
  uint8_t max_ops = 1;
  int8_t line_base = -5;
  uint8_t line_range = 14;
  uint8_t opcode_base = 13;

  std::string bytes() const {
    std::string header;
    put8(header, min_insn);
    if (version >= 4) put8(header, max_ops);
    put8(header, 1);
    put8(header, static_cast<uint8_t>(line_base));
    put8(header, line_range);
    put8(header, opcode_base);
    static const uint8_t lengths[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    for (unsigned i = 1; i < opcode_base; ++i) put8(header, i <= 12 ? lengths[i - 1] : 0);
    for (const std::string& d : dirs) cstr(header, d);
    put8(header, 0);
    for (const file_entry& f : files) {
      cstr(header, f.name);
      uleb(header, f.dir);
      uleb(header, 0);
      uleb(header, 0);
    }
    put8(header, 0);
    std::string body;
    put16(body, version);
    put32(body, static_cast<uint32_t>(header.size()));
    body += header;
    body += opcodes;
    std::string out;
    put32(out, static_cast<uint32_t>(body.size()));
    return out + body;
  }
};

// Abbreviation codes of the standard table below.
enum : uint8_t {
  ab_unit = 1,       // compile_unit, children: name, comp_dir, stmt_list, low_pc, high_pc
  ab_function = 2,   // subprogram: name, decl_file, decl_line, low_pc, high_pc
  ab_outer = 3,      // subprogram with children, same attributes
  ab_inlined = 4,    // inlined_subroutine: abstract_origin (ref4), call_file, call_line, low, high
  ab_variable = 5,   // variable: name, decl_file, decl_line, location (exprloc)
  ab_completes = 6,  // subprogram completing a declaration: DW_AT_specification (ref4),
                     // low_pc, high_pc
  ab_lexical = 7,    // lexical_block with children, no attributes
  ab_unit_dirint = 8,  // compile_unit, children: name, comp_dir as data1, stmt_list
};

inline std::string standard_abbrevs() {
  std::string a;
  auto entry = [&](uint8_t code, uint8_t tag, bool children,
                   std::initializer_list<std::pair<uint8_t, uint8_t>> attrs) {
    uleb(a, code);
    uleb(a, tag);
    put8(a, children ? 1 : 0);
    for (auto [name, form] : attrs) {
      uleb(a, name);
      uleb(a, form);
    }
    put8(a, 0);
    put8(a, 0);
  };
  entry(ab_unit, 0x11, true,
        {{0x03, 0x08}, {0x1b, 0x08}, {0x10, 0x06}, {0x11, 0x01}, {0x12, 0x06}});
  entry(ab_function, 0x2e, false,
        {{0x03, 0x08}, {0x3a, 0x0b}, {0x3b, 0x0b}, {0x11, 0x01}, {0x12, 0x06}});
  entry(ab_outer, 0x2e, true,
        {{0x03, 0x08}, {0x3a, 0x0b}, {0x3b, 0x0b}, {0x11, 0x01}, {0x12, 0x06}});
  entry(ab_inlined, 0x1d, false,
        {{0x31, 0x13}, {0x58, 0x0b}, {0x59, 0x0b}, {0x11, 0x01}, {0x12, 0x06}});
  entry(ab_variable, 0x34, false, {{0x03, 0x08}, {0x3a, 0x0b}, {0x3b, 0x0b}, {0x02, 0x18}});
  entry(ab_completes, 0x2e, false, {{0x47, 0x13}, {0x11, 0x01}, {0x12, 0x06}});
  entry(ab_lexical, 0x0b, true, {});
  entry(ab_unit_dirint, 0x11, true, {{0x03, 0x08}, {0x1b, 0x0b}, {0x10, 0x06}});
  put8(a, 0);
  return a;
}

// Builds the entries of one version 4 unit; offsets are relative to the unit start.
struct unit_builder {
  std::string entries;
  static constexpr uint32_t header_size = 11;
  uint32_t offset() const { return header_size + static_cast<uint32_t>(entries.size()); }

  void root(const std::string& name, const std::string& comp_dir, uint32_t line_offset,
            uint32_t low, uint32_t size) {
    uleb(entries, ab_unit);
    cstr(entries, name);
    cstr(entries, comp_dir);
    put32(entries, line_offset);
    put32(entries, low);
    put32(entries, size);
  }
  uint32_t function(const std::string& name, uint8_t file, uint8_t line, uint32_t low,
                    uint32_t size, bool children = false) {
    uint32_t at = offset();
    uleb(entries, children ? ab_outer : ab_function);
    cstr(entries, name);
    put8(entries, file);
    put8(entries, line);
    put32(entries, low);
    put32(entries, size);
    return at;
  }
  void inlined(uint32_t origin, uint8_t call_file, uint8_t call_line, uint32_t low, uint32_t size) {
    uleb(entries, ab_inlined);
    put32(entries, origin);
    put8(entries, call_file);
    put8(entries, call_line);
    put32(entries, low);
    put32(entries, size);
  }
  void variable(const std::string& name, uint8_t file, uint8_t line, uint32_t address) {
    uleb(entries, ab_variable);
    cstr(entries, name);
    put8(entries, file);
    put8(entries, line);
    uleb(entries, 5);
    put8(entries, 0x03);
    put32(entries, address);
  }
  uint32_t spec(uint32_t target, uint32_t low, uint32_t size) {
    uint32_t at = offset();
    uleb(entries, ab_completes);
    put32(entries, target);
    put32(entries, low);
    put32(entries, size);
    return at;
  }
  void end_children() { put8(entries, 0); }

  std::string bytes(uint16_t version = 4) const {
    std::string body;
    put16(body, version);
    put32(body, 0);  // abbreviation offset
    put8(body, 4);
    body += entries;
    std::string out;
    put32(out, static_cast<uint32_t>(body.size()));
    return out + body;
  }
};

// An executable-kind ELF file with .text at 0x1000 and the given DWARF sections.
struct dwarf_file {
  file elf;
  uint16_t text = 0;
  explicit dwarf_file(uint16_t type = 2) {
    elf.type = type;
    section t;
    t.name = ".text";
    t.flags = shf_alloc | shf_execinstr;
    t.address = type == 2 ? 0x1000 : 0;
    t.contents = std::string(0x200, '\x90');
    t.align = 16;
    text = elf.add(t);
  }
  void debug(const std::string& name, const std::string& contents) {
    section s;
    s.name = name;
    s.contents = contents;
    elf.add(s);
  }
  // A function symbol at `offset` of a section; executables hold absolute values.
  void function_symbol(const std::string& name, uint32_t offset, uint32_t size, uint16_t section) {
    symbol s;
    s.name = name;
    s.value = offset + (elf.type == 2 ? elf.sections[section - 1].address : 0);
    s.size = size;
    s.section = section;
    elf.symbols.push_back(s);
  }
};

// A recognised descriptor over built bytes with its null-terminated symbol table.
struct opened {
  coff_test::report_capture reports;
  std::string data;
  orx* abfd = nullptr;
  std::vector<asymbol*> symbols;
  std::unique_ptr<test_files::temp_file> file;  // the bytes, when opened from a file
  // Opens the bytes from memory, or, with `from_file`, from a temporary file holding them (a
  // descriptor that can map its contents).
  explicit opened(const std::string& bytes, bool from_file = false) : data(bytes) {
    if (from_file) {
      file = std::make_unique<test_files::temp_file>(data);
      abfd = orx_open_read(file->path.c_str(), "elf32-i386");
    } else {
      abfd = orx_open_memory("t.o", "elf32-i386", data.data(), data.size());
    }
    if (!abfd || !orx_recognize(abfd, orx_kind_object, nullptr)) return;
    long bound = orx_symbol_table_bound(abfd);
    if (bound <= 0) return;
    symbols.resize(static_cast<std::size_t>(bound) / sizeof(asymbol*) + 1);
    long n = orx_read_symbol_table(abfd, symbols.data());
    symbols.resize(static_cast<std::size_t>(n < 0 ? 0 : n) + 1);
    symbols.back() = nullptr;
  }
  ~opened() {
    if (abfd) (void)orx_close(abfd);
  }
  asymbol* symbol(const std::string& name) const {
    for (asymbol* s : symbols)
      if (s && s->name && name == s->name) return s;
    return nullptr;
  }
  asection* section(const char* name) const { return orx_find_section(abfd, name); }

  // "file:line" of an address query, or "" when none is found.
  std::string at(const char* section_name, orx_vma offset) {
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    asection* s = section(section_name);
    if (!s ||
        !orx_find_source_line(abfd, symbols.data(), s, offset, &file, &function, &line, nullptr))
      return "";
    return std::string(file ? file : "(null)") + ":" + std::to_string(line);
  }
  std::string function_at(const char* section_name, orx_vma offset) {
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    asection* s = section(section_name);
    if (!s ||
        !orx_find_source_line(abfd, symbols.data(), s, offset, &file, &function, &line, nullptr))
      return "";
    return function ? function : "(null)";
  }
  // "file:line" of a symbol query, or "" when none is found.
  std::string of(const std::string& name) {
    asymbol* sym = symbol(name);
    const char* file = nullptr;
    unsigned line = 0;
    if (!sym || !orx_find_symbol_line(abfd, symbols.data(), sym, &file, &line)) return "";
    return std::string(file ? file : "(null)") + ":" + std::to_string(line);
  }
  bool reported(const std::string& text) const {
    for (const std::string& r : reports.reports())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace dwarf_test
