// Fuzzes the DWARF reader: the input supplies the contents of the debugging sections (and, for
// relocatable objects, relocations against them) of a small i386 ELF file or i386 COFF object
// whose code and data sections and symbols stay fixed; every symbol and a spread of code offsets
// are then looked up, and the inliner chain of each address query is walked.
//
// Input: one flags byte (bit 0: relocatable ELF object; bit 1: COFF object, always relocatable),
// then for each of the sections below a 16-bit little-endian length and that many bytes (cut at
// the end of the input), then relocation triples (16-bit offset into .debug_info or .debug_line,
// one byte symbol number, one byte choosing the section and, for COFF, the relocation type) in
// what remains.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/quiet-reports.h"
#include "orx/orx.h"
#include "tests/lib/coff-builder.h"
#include "tests/lib/elf-builder.h"

namespace {

const char* const debug_sections[] = {".debug_abbrev", ".debug_info",     ".debug_line",
                                      ".debug_str",    ".debug_line_str", ".debug_str_offsets",
                                      ".debug_addr",   ".debug_ranges",   ".debug_rnglists"};
constexpr std::size_t debug_info_slot = 1;
constexpr std::size_t debug_line_slot = 2;

// The next section's contents: a 16-bit little-endian length and that many bytes, cut at the
// end of the input. `pos` moves past them.
std::string next_contents(const uint8_t* data, std::size_t size, std::size_t& pos) {
  std::size_t length = 0;
  if (size - pos >= 2) {
    length = data[pos] | (data[pos + 1] << 8);
    pos += 2;
  } else {
    pos = size;
  }
  if (length > size - pos) length = size - pos;
  std::string contents(reinterpret_cast<const char*>(data + pos), length);
  pos += length;
  return contents;
}

// The COFF object: .text, .text$more and .data, the debugging sections, and relocations of
// type dir32 (6) or secrel (11) against its symbols.
std::string build_coff(const uint8_t* data, std::size_t size) {
  using namespace coff_test;
  std::size_t pos = size > 0 ? 1 : 0;
  coff_builder b;
  b.sections.push_back(
      {.name = ".text", .characteristics = 0x60500020, .data = bytes(0x100, 0x90)});
  b.sections.push_back(
      {.name = ".text$more", .characteristics = 0x60500020, .data = bytes(0x40, 0x90)});
  b.sections.push_back({.name = ".data", .characteristics = 0xc0300040, .data = bytes(0x20, 0)});
  std::vector<std::size_t> debug_index;
  for (const char* name : debug_sections) {
    std::string contents = next_contents(data, size, pos);
    debug_index.push_back(b.sections.size());
    b.sections.push_back({.name = name,
                          .characteristics = 0x42100040,
                          .data = bytes(contents.begin(), contents.end())});
  }
  b.symbols.push_back({.name = ".text", .value = 0, .section = 1, .type = 0, .storage_class = 3});
  b.symbols.push_back(
      {.name = "main.c", .value = 0, .section = -2, .type = 0, .storage_class = 103});
  b.symbols.push_back(
      {.name = "_helper", .value = 0x40, .section = 1, .type = 0x20, .storage_class = 3});
  b.symbols.push_back({.name = "_main", .value = 0, .section = 1, .type = 0x20});
  b.symbols.push_back({.name = "_more", .value = 0x10, .section = 2, .type = 0x20});
  b.symbols.push_back({.name = "_counter", .value = 0, .section = 3});
  b.symbols.push_back({.name = "_undefined", .value = 0, .section = 0, .type = 0x20});
  for (std::size_t n = 0; size - pos >= 4 && n < 256; pos += 4, ++n) {
    const uint32_t offset = data[pos] | (data[pos + 1] << 8);
    const uint32_t symbol = data[pos + 2] % 7;
    const std::size_t slot = data[pos + 3] & 1 ? debug_line_slot : debug_info_slot;
    const uint16_t type = data[pos + 3] & 2 ? 11 : 6;
    b.sections[debug_index[slot]].relocs.push_back({offset, symbol, type});
  }
  const bytes out = b.build();
  return std::string(out.begin(), out.end());
}

std::string build_elf(const uint8_t* data, std::size_t size) {
  using namespace elf_builder;
  std::size_t pos = 0;
  const bool relocatable = size > 0 && (data[0] & 1);
  pos = size > 0 ? 1 : 0;
  file f;
  f.type = relocatable ? 1 : 2;
  section text{".text",
               sht_progbits,
               shf_alloc | shf_execinstr,
               relocatable ? 0u : 0x1000u,
               std::string(0x100, '\x90'),
               16,
               0,
               0};
  uint16_t text_index = f.add(text);
  section more{".text.more",
               sht_progbits,
               shf_alloc | shf_execinstr,
               relocatable ? 0u : 0x1100u,
               std::string(0x40, '\x90'),
               16,
               0,
               0};
  uint16_t more_index = f.add(more);
  section sdata{".data",
                sht_progbits,
                shf_alloc | shf_write,
                relocatable ? 0u : 0x2000u,
                std::string(0x20, '\0'),
                4,
                0,
                0};
  uint16_t data_index = f.add(sdata);
  uint16_t info_index = 0, line_index = 0;
  for (const char* name : debug_sections) {
    section s{name, sht_progbits, 0, 0, next_contents(data, size, pos), 1, 0, 0};
    uint16_t index = f.add(s);
    if (std::string(name) == ".debug_info") info_index = index;
    if (std::string(name) == ".debug_line") line_index = index;
  }
  const uint32_t base = relocatable ? 0 : 0x1000;
  auto add_symbol = [&](const char* name, uint32_t value, uint32_t sz, uint8_t type, uint8_t bind,
                        uint16_t section) {
    f.symbols.push_back({name, value, sz, type, bind, section});
  };
  add_symbol("", 0, 0, stt_section, stb_local, text_index);
  add_symbol("", 0, 0, stt_section, stb_local, more_index);
  add_symbol("main.c", 0, 0, stt_file, stb_local, 0xfff1);
  add_symbol("helper", base + 0x40, 0x20, stt_func, stb_local, text_index);
  add_symbol("main", base, 0x40, stt_func, stb_global, text_index);
  add_symbol("_more", (relocatable ? 0 : 0x1100) + 0x10, 0x10, stt_func, stb_global, more_index);
  add_symbol("counter", relocatable ? 0 : 0x2000, 4, stt_object, stb_global, data_index);
  add_symbol("undefined", 0, 0, stt_notype, stb_global, 0);
  if (relocatable) {
    std::string info_relocs, line_relocs;
    for (; size - pos >= 4; pos += 4) {
      uint32_t offset = data[pos] | (data[pos + 1] << 8);
      uint32_t symbol = data[pos + 2] % 9;
      (data[pos + 3] & 1 ? line_relocs : info_relocs) += [&] {
        std::string r;
        rel32(r, offset, symbol);
        return r;
      }();
    }
    if (!info_relocs.empty())
      f.add({".rel.debug_info", sht_rel, 0, 0, info_relocs, 4, info_index, 8});
    if (!line_relocs.empty())
      f.add({".rel.debug_line", sht_rel, 0, 0, line_relocs, 4, line_index, 8});
  }
  return f.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet_hook);
    return true;
  }();
  (void)started;
  const bool coff = size > 0 && (data[0] & 2);
  const std::string bytes = coff ? build_coff(data, size) : build_elf(data, size);
  orx* abfd = orx_open_memory(coff ? "fuzz.obj" : "fuzz.o", coff ? "pe-i386" : "elf32-i386",
                              bytes.data(), bytes.size());
  if (!abfd) return 0;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    long bound = orx_symbol_table_bound(abfd);
    auto** symbols =
        bound > 0 ? static_cast<asymbol**>(std::malloc(static_cast<std::size_t>(bound))) : nullptr;
    long count = symbols ? orx_read_symbol_table(abfd, symbols) : -1;
    if (count >= 0) {
      for (long i = 0; i < count; ++i) {
        const char* file = nullptr;
        unsigned line = 0;
        (void)orx_find_symbol_line(abfd, symbols, symbols[i], &file, &line);
        if (file) (void)file[0];
      }
      for (asection* s = abfd->sections; s; s = s->next) {
        if (!(s->flags & SECT_ALLOC)) continue;
        for (orx_vma offset = 0; offset < s->size + 8; offset += 6) {
          const char* file = nullptr;
          const char* function = nullptr;
          unsigned line = 0;
          if (!orx_find_source_line(abfd, symbols, s, offset, &file, &function, &line, nullptr))
            continue;
          if (file) (void)file[0];
          if (function) (void)function[0];
          for (int step = 0; step < 64 && abfd->target->find_inliner(abfd, &file, &function, &line);
               ++step)
            if (function) (void)function[0];
        }
      }
    }
    std::free(symbols);
  }
  (void)orx_close(abfd);
  return 0;
}
