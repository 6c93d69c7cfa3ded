// A labelled byte builder for i386 COFF objects (plain and big-object headers): sections with
// contents, relocations and line numbers, symbols with aux records, and the string table. Every
// count and position can be overridden to make the malformed files no tool writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace coff_test {

using bytes = std::vector<uint8_t>;

// Little-endian, low byte first; put32 writes the low half, then the high half.
inline void put16(bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
// Patches four little-endian bytes already present in `b` at `at`, which must leave room for all
// four.
inline void set32(bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Written as 10 bytes: address, symbol index, type.
struct coff_reloc {
  uint32_t address;
  uint32_t symbol;
  uint16_t type;
};

// Written as 6 bytes.
struct coff_line {
  uint32_t address_or_symbol;  // a raw symbol index when line is 0
  uint16_t line;
};

struct coff_section_spec {
  std::string name = {};  // longer than 8: "/offset" into the string table
  uint32_t characteristics = 0;
  bytes data = {};    // the contents; empty with `size` for .bss-like sections
  uint32_t size = 0;  // raw size when `data` is empty
  uint32_t virtual_size = 0;
  uint32_t address = 0;
  std::vector<coff_reloc> relocs = {};
  std::vector<coff_line> lines = {};
  // raw_name and the optional counts and positions replace what build would compute, to make
  // malformed headers.
  std::optional<std::string> raw_name = {};  // the 8 name bytes exactly as given
  std::optional<uint32_t> relocation_count = {};
  std::optional<uint32_t> relocations_position = {};
  std::optional<uint32_t> line_count = {};
  std::optional<uint32_t> line_numbers_position = {};
  std::optional<uint32_t> contents_position = {};
};

struct coff_symbol_spec {
  std::string name = {};  // longer than 8 (or `long_name`): in the string table
  uint32_t value = 0;
  int32_t section = 0;
  uint16_t type = 0;
  uint8_t storage_class = 2;
  std::vector<bytes> aux = {};  // each padded to the record size
  bool long_name = false;
  std::optional<uint32_t> name_offset = {};  // a long name with this offset, whatever `name` says
  std::optional<uint8_t> aux_count = {};     // the stored aux count, whatever `aux` holds
};

// Aux record of a section definition.
inline bytes aux_section(uint32_t length, uint16_t relocs, uint16_t lines, uint32_t checksum,
                         uint16_t associated, uint8_t selection) {
  bytes b;
  put32(b, length);
  put16(b, relocs);
  put16(b, lines);
  put32(b, checksum);
  put16(b, associated);
  b.push_back(selection);
  return b;
}

// Aux record of a function-like symbol: tag, size-or-line, line pointer, end index.
inline bytes aux_function(uint32_t tag, uint32_t misc, uint32_t line_pointer, uint32_t end) {
  // 16 bytes, padded by build to the record size.
  bytes b;
  put32(b, tag);
  put32(b, misc);
  put32(b, line_pointer);
  put32(b, end);
  return b;
}

// Raw text as aux bytes; build pads it with zeros to the record size and cuts anything longer.
inline bytes aux_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

struct coff_builder {
  bool bigobj = false;
  uint16_t machine = 0x14c;
  uint16_t characteristics = 0;
  uint32_t timestamp = 0;
  bytes optional_header;
  std::vector<coff_section_spec> sections;
  std::vector<coff_symbol_spec> symbols;
  std::string extra_strings;              // appended to the string table
  std::optional<uint32_t> section_count;  // stored section count
  std::optional<uint32_t> symbol_count;   // stored raw record count
  std::optional<uint32_t> symbol_table_position;
  std::optional<uint32_t> string_table_size;  // stored size field
  bool omit_string_table = false;
  bool omit_symbols = false;

  // Symbol and aux records are 20 bytes in the big-object form and 18 otherwise.
  std::size_t record_size() const { return bigobj ? 20 : 18; }

  // The raw index of symbol `i` (aux records count).
  uint32_t raw_index(std::size_t i) const {
    // Example: with aux counts 1, 0 and 2, symbol 2 sits at raw index 2 + 1 = 3 and the table
    // holds raw_index(3) = 6 records.
    uint32_t n = 0;
    for (std::size_t k = 0; k < i; ++k) n += 1 + static_cast<uint32_t>(symbols[k].aux.size());
    return n;
  }

  uint32_t add_string(std::string& table, const std::string& text) const {
    // Offsets count from the start of the string table, whose first four bytes hold its size, so
    // the first string sits at offset 4.
    uint32_t offset = static_cast<uint32_t>(4 + table.size());
    table += text;
    table.push_back('\0');
    return offset;
  }

  bytes build() const {
    std::string strings;
    std::vector<std::string> section_names;
    // Section names are added before symbol names, so their strings come first, then symbol names,
    // then extra_strings.
    for (const auto& s : sections) {
      if (s.raw_name) {
        section_names.push_back(*s.raw_name);
      } else if (s.name.size() > 8) {
        section_names.push_back("/" + std::to_string(add_string(strings, s.name)));
      } else {
        section_names.push_back(s.name);
      }
    }
    std::vector<uint32_t> name_offsets;
    for (const auto& sym : symbols) {
      // A forced offset wins even for a short name; 0xffffffff marks a name stored inline, which
      // happens only for names of at most eight bytes.
      if (sym.name_offset)
        name_offsets.push_back(*sym.name_offset);
      else if (sym.long_name || sym.name.size() > 8)
        name_offsets.push_back(add_string(strings, sym.name));
      else
        name_offsets.push_back(0xffffffff);
    }
    strings += extra_strings;

    const std::size_t header_size = bigobj ? 56 : 20;
    // Layout: headers, optional header, 40-byte section headers, then each section's data,
    // relocations and line numbers, then symbols and strings; with two sections, the first holding
    // 8 bytes and one relocation, data lands at 100, relocations at 108 and symbols at 118, while
    // the second section's positions stay 0.
    std::size_t at = header_size + optional_header.size() + 40 * sections.size();
    struct placed {
      uint32_t data = 0, relocs = 0, lines = 0;
    };
    std::vector<placed> places(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const auto& s = sections[i];
      if (!s.data.empty()) {
        places[i].data = static_cast<uint32_t>(at);
        at += s.data.size();
      }
      if (!s.relocs.empty()) {
        places[i].relocs = static_cast<uint32_t>(at);
        at += 10 * s.relocs.size();
      }
      if (!s.lines.empty()) {
        places[i].lines = static_cast<uint32_t>(at);
        at += 6 * s.lines.size();
      }
    }
    uint32_t raw_count = raw_index(symbols.size());
    // The position is 0 only with no symbols and omit_symbols; with symbols listed but omitted it
    // points where the string table then begins.
    uint32_t table_position = symbols.empty() && omit_symbols ? 0 : static_cast<uint32_t>(at);

    bytes out;
    uint32_t nsections = section_count.value_or(static_cast<uint32_t>(sections.size()));
    uint32_t nsymbols = symbol_count.value_or(raw_count);
    uint32_t symtab = symbol_table_position.value_or(table_position);
    // Both header forms total the sizes used above: 56 bytes for the big-object form, 20 for the
    // plain one.
    if (bigobj) {
      put16(out, 0);
      put16(out, 0xffff);
      put16(out, 2);
      put16(out, machine);
      put32(out, timestamp);
      const uint8_t id[16] = {0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b,
                              0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8};
      out.insert(out.end(), id, id + 16);
      for (int i = 0; i < 4; ++i) put32(out, 0);
      put32(out, nsections);
      put32(out, symtab);
      put32(out, nsymbols);
    } else {
      put16(out, machine);
      put16(out, nsections);
      put32(out, timestamp);
      put32(out, symtab);
      put32(out, nsymbols);
      put16(out, static_cast<uint32_t>(optional_header.size()));
      put16(out, characteristics);
    }
    out.insert(out.end(), optional_header.begin(), optional_header.end());
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const auto& s = sections[i];
      char name[8] = {};
      // An eight-character name fills the field without a NUL, and a longer raw name is cut to
      // eight bytes.
      std::memcpy(name, section_names[i].data(), std::min<std::size_t>(8, section_names[i].size()));
      out.insert(out.end(), name, name + 8);
      put32(out, s.virtual_size);
      put32(out, s.address);
      // Sections without data store the declared size, so a .bss-like section has a size but no
      // contents.
      put32(out, s.data.empty() ? s.size : static_cast<uint32_t>(s.data.size()));
      put32(out, s.contents_position.value_or(places[i].data));
      put32(out, s.relocations_position.value_or(places[i].relocs));
      put32(out, s.line_numbers_position.value_or(places[i].lines));
      put16(out, s.relocation_count.value_or(static_cast<uint32_t>(s.relocs.size())));
      put16(out, s.line_count.value_or(static_cast<uint32_t>(s.lines.size())));
      put32(out, s.characteristics);
    }
    for (const auto& s : sections) {
      out.insert(out.end(), s.data.begin(), s.data.end());
      for (const auto& r : s.relocs) {
        put32(out, r.address);
        put32(out, r.symbol);
        put16(out, r.type);
      }
      for (const auto& l : s.lines) {
        put32(out, l.address_or_symbol);
        put16(out, l.line);
      }
    }
    if (!omit_symbols) {
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto& sym = symbols[i];
        if (name_offsets[i] != 0xffffffff) {
          put32(out, 0);
          put32(out, name_offsets[i]);
        } else {
          char name[8] = {};
          // Only names of at most eight bytes reach here, so the copy stays inside the field and
          // shorter names are zero-padded.
          std::memcpy(name, sym.name.data(), sym.name.size());
          out.insert(out.end(), name, name + 8);
        }
        put32(out, sym.value);
        // The section number is 32 bits in the big-object form; otherwise only its low 16 bits are
        // kept, so -1 is stored as 0xffff.
        if (bigobj)
          put32(out, static_cast<uint32_t>(sym.section));
        else
          put16(out, static_cast<uint32_t>(sym.section) & 0xffff);
        put16(out, sym.type);
        out.push_back(sym.storage_class);
        // The stored aux count may differ from the records actually written.
        out.push_back(sym.aux_count.value_or(static_cast<uint8_t>(sym.aux.size())));
        for (const auto& a : sym.aux) {
          bytes record = a;
          // Each aux record is zero-padded, or cut, to exactly one record.
          record.resize(record_size(), 0);
          out.insert(out.end(), record.begin(), record.end());
        }
      }
    }
    if (!omit_string_table) {
      // The size field counts its own four bytes, so an empty table stores 4.
      put32(out, string_table_size.value_or(static_cast<uint32_t>(4 + strings.size())));
      out.insert(out.end(), strings.begin(), strings.end());
    }
    return out;
  }
};

}  // namespace coff_test
