// A labelled byte builder for small 32-bit little-endian i386 ELF files whose section contents
// no tool writes: hand-made DWARF sections, relocation tables and symbol tables, for the
// source-line tests and the DWARF fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace elf_builder {

// Each wider put writes its low half first, so values come out little-endian: put32 of 0x12345678
// appends 78 56 34 12, and bits above the width are dropped.
inline void put8(std::string& out, uint64_t v) { out += static_cast<char>(v & 0xff); }
inline void put16(std::string& out, uint64_t v) {
  put8(out, v);
  put8(out, v >> 8);
}
inline void put32(std::string& out, uint64_t v) {
  put16(out, v);
  put16(out, v >> 16);
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, v);
  put32(out, v >> 32);
}
// Unsigned LEB128 uses seven bits per byte, lowest group first, with the high bit set while more
// groups follow, so 300 gives 0xAC 0x02. The do-while makes 0 a single 0x00 byte.
inline void uleb(std::string& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    put8(out, b);
  } while (v);
}
// Signed LEB128 stops once the rest is all sign bits and bit 6 of the byte just cut agrees with
// that sign. So -1 gives 0x7F and -64 gives 0x40, but 64 needs 0xC0 0x00 because a lone 0x40 would
// read as negative.
inline void sleb(std::string& out, int64_t v) {
  for (;;) {
    uint8_t b = v & 0x7f;
    v >>= 7;
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    if (!done) b |= 0x80;
    put8(out, b);
    if (done) break;
  }
}
inline void cstr(std::string& out, std::string_view s) {
  out += s;
  out += '\0';
}

enum : uint32_t { sht_progbits = 1, sht_symtab = 2, sht_strtab = 3, sht_nobits = 8, sht_rel = 9 };
enum : uint32_t { shf_write = 1, shf_alloc = 2, shf_execinstr = 4 };
enum : uint8_t { stt_notype = 0, stt_object = 1, stt_func = 2, stt_section = 3, stt_file = 4 };
enum : uint8_t { stb_local = 0, stb_global = 1 };

// A caller's section. For SHT_NOBITS the contents are never placed in the file, but their length
// still becomes the header's size and the section still gets an offset.
struct section {
  std::string name;
  uint32_t type = sht_progbits;
  uint32_t flags = 0;
  uint32_t address = 0;
  std::string contents;
  uint32_t align = 1;
  // For a SHT_REL section: the section (index into the builder's list, 1-based in the file)
  // its relocations apply to.
  uint32_t info = 0;
  uint32_t entsize = 0;
};

struct symbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = stt_func;
  uint8_t bind = stb_global;
  uint16_t section = 0;  // file section index: the builder's sections are 1, 2, ...
};

// An R_386_32 relocation at `offset` against symbol number `symbol` (1-based in the table).
inline void rel32(std::string& out, uint32_t offset, uint32_t symbol) {
  put32(out, offset);
  // r_info keeps the symbol number above the low byte, which holds type 1. The number follows the
  // written table, where 0 is the null entry and locals come before globals, not the order of
  // file::symbols.
  put32(out, (symbol << 8) | 1);
}

struct file {
  uint16_t type = 1;  // ET_REL; 2 for ET_EXEC
  std::vector<section> sections;
  std::vector<symbol> symbols;

  // Index the section will have in the file (the null section is 0).
  uint16_t add(section s) {
    sections.push_back(std::move(s));
    // After push_back the size equals the new file index, because the null section takes index 0.
    return static_cast<uint16_t>(sections.size());
  }

  std::string bytes() const {
    // Section order in the file: null, the caller's sections, .symtab, .strtab, .shstrtab.
    std::string shstrtab(1, '\0');
    // name_offsets runs parallel to the final section order, with the three builder tables last.
    // shstrtab starts with a NUL so offset 0 names the null section.
    std::vector<uint32_t> name_offsets;
    auto add_name = [&](const std::string& n) {
      name_offsets.push_back(static_cast<uint32_t>(shstrtab.size()));
      cstr(shstrtab, n);
    };
    for (const section& s : sections) add_name(s.name);
    add_name(".symtab");
    add_name(".strtab");
    add_name(".shstrtab");

    std::string strtab(1, '\0');
    std::string symtab(16, '\0');
    std::vector<const symbol*> ordered;
    for (const symbol& s : symbols)
      if (s.bind == stb_local) ordered.push_back(&s);
    // Becomes the .symtab sh_info. With two locals and three globals it is 3, since the null entry
    // is 0 and the locals are 1 and 2.
    uint32_t first_global = static_cast<uint32_t>(ordered.size()) + 1;
    for (const symbol& s : symbols)
      if (s.bind != stb_local) ordered.push_back(&s);
    for (const symbol* s : ordered) {
      put32(symtab, s->name.empty() ? 0 : strtab.size());
      if (!s->name.empty()) cstr(strtab, s->name);
      put32(symtab, s->value);
      put32(symtab, s->size);
      // st_info keeps binding in the high nibble and type in the low one, so a global function
      // gives 0x12.
      put8(symtab, (s->bind << 4) | s->type);
      put8(symtab, 0);
      put16(symtab, s->section);
    }

    // The 52-byte ELF header starts as zeros and is overwritten at the end, once the section
    // header offset is known.
    std::string out(52, '\0');
    std::vector<uint32_t> offsets;
    // Pads with zeros up to the alignment, with 0 counting as 1, and records where the data
    // starts, so offsets lines up with name_offsets.
    auto place = [&](const std::string& data, uint32_t align) {
      while (out.size() % (align ? align : 1)) out += '\0';
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out += data;
    };
    for (const section& s : sections)
      place(s.type == sht_nobits ? std::string() : s.contents, s.align);
    place(symtab, 4);
    place(strtab, 1);
    place(shstrtab, 1);
    while (out.size() % 4) out += '\0';
    const uint32_t shoff = static_cast<uint32_t>(out.size());
    // The caller's n sections are 1..n, so .symtab is n+1, .strtab n+2 and .shstrtab n+3. With n =
    // 2 that gives 3, 4 and 5 and a count of 6.
    const uint32_t count = static_cast<uint32_t>(sections.size()) + 4;
    const uint32_t symtab_index = static_cast<uint32_t>(sections.size()) + 1;

    std::string headers(40, '\0');
    auto header = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t offset,
                      uint32_t size, uint32_t link, uint32_t info, uint32_t align,
                      uint32_t entsize) {
      put32(headers, name);
      put32(headers, type);
      put32(headers, flags);
      put32(headers, addr);
      put32(headers, offset);
      put32(headers, size);
      put32(headers, link);
      put32(headers, info);
      put32(headers, align);
      put32(headers, entsize);
    };
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const section& s = sections[i];
      // Relocation sections link to .symtab and get an entry size of 8, two words per rel32 entry.
      const bool rel = s.type == sht_rel;
      header(name_offsets[i], s.type, s.flags, s.address, offsets[i],
             static_cast<uint32_t>(s.contents.size()), rel ? symtab_index : 0, s.info, s.align,
             rel ? 8 : s.entsize);
    }
    const std::size_t n = sections.size();
    header(name_offsets[n], sht_symtab, 0, 0, offsets[n], static_cast<uint32_t>(symtab.size()),
           symtab_index + 1, first_global, 4, 16);
    header(name_offsets[n + 1], sht_strtab, 0, 0, offsets[n + 1],
           static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0);
    header(name_offsets[n + 2], sht_strtab, 0, 0, offsets[n + 2],
           static_cast<uint32_t>(shstrtab.size()), 0, 0, 1, 0);
    out += headers;

    std::string ehdr;
    // The magic is two literals because a hex escape would otherwise swallow the following 'E'.
    // The explicit length keeps exactly four bytes.
    ehdr += std::string(
        "\x7f"
        "ELF",
        4);
    put8(ehdr, 1);  // 32-bit
    put8(ehdr, 1);  // little-endian
    put8(ehdr, 1);  // version
    ehdr += std::string(9, '\0');
    put16(ehdr, type);
    put16(ehdr, 3);  // EM_386
    put32(ehdr, 1);
    put32(ehdr, 0);  // entry
    put32(ehdr, 0);  // program headers
    put32(ehdr, shoff);
    // Flags are 0, then come header size 52, no program headers, 40-byte section headers, the
    // section count and the name table index, which is always the last section.
    put32(ehdr, 0);
    put16(ehdr, 52);
    put16(ehdr, 0);
    put16(ehdr, 0);
    put16(ehdr, 40);
    put16(ehdr, static_cast<uint16_t>(count));
    put16(ehdr, static_cast<uint16_t>(count - 1));
    out.replace(0, 52, ehdr);
    return out;
  }
};

}  // namespace elf_builder
