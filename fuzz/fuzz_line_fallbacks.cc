// Fuzzes the older line formats: the input supplies the contents of ".stab", ".stabstr",
// ".debug" and ".line" and their relocations, wrapped in a small i386 ELF file (executable or
// relocatable) and, for stabs, a COFF object; source-line queries then run over its text.
//
// Layout of an input: a flags byte, five 2-byte little-endian lengths (".stab", ".stabstr",
// ".debug", ".line", relocation entries), then the contents in that order; a short input gives
// empty contents. Relocation entries are 8 bytes (offset, info) for ELF; the COFF object takes
// (address, symbol index, type) from the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/quiet-reports.h"
#include "orx/orx.h"
#include "tests/lib/coff-builder.h"
#include "tests/lib/elf-builder.h"

namespace {

// Holds the flags byte and the five byte strings that split cuts from the input; relocs serves
// three uses: ELF relocation entries, COFF relocation triples and extra query offsets.
struct pieces {
  uint8_t flags = 0;
  std::string stab, stabstr, debug, line, relocs;
};

pieces split(const uint8_t* data, std::size_t size) {
  pieces p;
  std::size_t pos = 0;
  // Past the end of the input, byte() yields 0 and leaves pos alone, so a short input reads as
  // zero lengths and pos never exceeds size.
  auto byte = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  p.flags = byte();
  uint16_t lengths[5];
  for (uint16_t& n : lengths) {
    n = byte();
    // Little-endian: the bytes 0x10 0x01 give the length 0x0110.
    n |= static_cast<uint16_t>(byte() << 8);
  }
  std::string* outs[5] = {&p.stab, &p.stabstr, &p.debug, &p.line, &p.relocs};
  for (int i = 0; i < 5; ++i) {
    std::size_t n = lengths[i];
    // Each piece is clamped to what remains. With a .stab length of 16 but only 6 bytes left,
    // .stab gets 6 bytes and the later pieces are empty.
    if (n > size - pos) n = size - pos;
    outs[i]->assign(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
  }
  return p;
}

// Returns an empty vector when the bound is non-positive or above 2^24. Otherwise the table read
// is trimmed to its entries plus a closing null, or to just that null when the read fails.
std::vector<asymbol*> read_symbols(orx* abfd) {
  std::vector<asymbol*> symbols;
  long bound = orx_symbol_table_bound(abfd);
  if (bound <= 0 || bound > (1L << 24)) return symbols;
  // The bound is a byte count, as the other readers pass it to malloc. Dividing by the pointer
  // size and adding one gives enough slots.
  symbols.resize(static_cast<std::size_t>(bound) / sizeof(asymbol*) + 1);
  long n = orx_read_symbol_table(abfd, symbols.data());
  symbols.resize(static_cast<std::size_t>(n < 0 ? 0 : n) + 1);
  symbols.back() = nullptr;
  return symbols;
}

void query(orx* abfd, const std::vector<asymbol*>& symbols, const pieces& p) {
  asection* text = orx_find_section(abfd, ".text");
  if (!text) return;
  // The fixed offsets cover the start of .text, the boundaries around symbols a and b, and its
  // last byte 0xff. The first byte of each 8-byte relocation entry adds one more offset, up to
  // nine in all. A 17-byte relocs piece adds the bytes at 0 and 8.
  std::vector<orx_vma> offsets = {0, 4, 8, 0x10, 0x20, 0x3f, 0xff};
  for (std::size_t i = 0; i + 1 < p.relocs.size() && offsets.size() < 16; i += 8)
    offsets.push_back(static_cast<uint8_t>(p.relocs[i]));
  for (orx_vma offset : offsets) {
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    // The vector is reached through a const reference, but the query takes a non-const asymbol**.
    if (orx_find_source_line(abfd, const_cast<asymbol**>(symbols.data()), text, offset, &file,
                             &function, &line, nullptr)) {
      if (file) format_text("%s", file);
      if (function) format_text("%s", function);
    }
  }
}

void run_elf(const pieces& p) {
  using namespace elf_builder;
  file f;
  const bool relocatable = p.flags & 1;
  f.type = relocatable ? 1 : 2;
  section text;
  text.name = ".text";
  text.flags = shf_alloc | shf_execinstr;
  text.address = relocatable ? 0 : 0x1000;
  text.contents = std::string(0x100, '\x90');
  const uint16_t text_index = f.add(text);
  auto plain = [&](const char* name, const std::string& contents) {
    section s;
    s.name = name;
    s.contents = contents;
    return f.add(s);
  };
  const uint16_t stab_index = plain(".stab", p.stab);
  plain(".stabstr", p.stabstr);
  const uint16_t debug_index = plain(".debug", p.debug);
  plain(".line", p.line);
  if (relocatable && !p.relocs.empty()) {
    // Only whole 8-byte entries are kept, so 13 bytes give one entry.
    std::string entries = p.relocs.substr(0, p.relocs.size() / 8 * 8);
    section rel;
    rel.type = sht_rel;
    rel.name = (p.flags & 2) ? ".rel.debug" : ".rel.stab";
    // Flags bit 1 aims the relocations at .debug instead of .stab. info holds the index of the
    // target section.
    rel.info = (p.flags & 2) ? debug_index : stab_index;
    rel.contents = entries;
    f.add(rel);
  }
  symbol section_symbol;
  section_symbol.type = stt_section;
  section_symbol.bind = stb_local;
  section_symbol.section = text_index;
  f.symbols.push_back(section_symbol);
  // Symbols a and b are each 0x20 long and together cover the first 0x40 bytes of .text. b's value
  // follows from a's base, so it is right in both layouts.
  symbol a;
  a.name = "a";
  a.value = relocatable ? 0 : 0x1000;
  a.size = 0x20;
  a.section = text_index;
  f.symbols.push_back(a);
  symbol b = a;
  b.name = "b";
  b.value += 0x20;
  f.symbols.push_back(b);

  const std::string bytes = f.bytes();
  orx* abfd = orx_open_memory("fuzz.o", "elf32-i386", bytes.data(), bytes.size());
  if (!abfd) return;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) query(abfd, read_symbols(abfd), p);
  (void)orx_close(abfd);
}

void run_coff(const pieces& p) {
  using namespace coff_test;
  coff_builder b;
  b.sections.push_back(
      {.name = ".text", .characteristics = 0x60500020, .data = bytes(0x100, 0x90)});
  coff_section_spec stab{
      .name = ".stab", .characteristics = 0x42100040, .data = bytes(p.stab.begin(), p.stab.end())};
  for (std::size_t i = 0; i + 8 <= p.relocs.size() && stab.relocs.size() < 64; i += 8) {
    const auto* r = reinterpret_cast<const uint8_t*>(p.relocs.data() + i);
    stab.relocs.push_back({static_cast<uint32_t>(r[0] | r[1] << 8), static_cast<uint32_t>(r[2] % 4),
                           static_cast<uint16_t>(r[4] % 24)});
  }
  b.sections.push_back(stab);
  b.sections.push_back({.name = ".stabstr",
                        .characteristics = 0x42100040,
                        .data = bytes(p.stabstr.begin(), p.stabstr.end())});
  b.symbols.push_back({.name = "_a", .value = 0, .section = 1, .type = 0x20});
  b.symbols.push_back({.name = "_b", .value = 0x20, .section = 1, .type = 0x20});
  const bytes data = b.build();
  // A null target makes recognition search all vectors for the COFF object.
  orx* abfd = orx_open_memory("fuzz.obj", nullptr, data.data(), data.size());
  if (!abfd) return;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) query(abfd, read_symbols(abfd), p);
  (void)orx_close(abfd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The startup and the report hook run once per process, on the first input.
  static bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet_hook);
    return true;
  }();
  (void)started;
  const pieces p = split(data, size);
  run_elf(p);
  // The ELF file is built and queried for every input; the COFF object only when flags bit 2 is
  // set.
  if (p.flags & 4) run_coff(p);
  return 0;
}
