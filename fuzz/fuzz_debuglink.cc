// Fuzzes the separate-debug-file readers: the debug link (".qrv_debuglink"), the alternate link
// (".qrv_debugaltlink") and the build-identifier note (".note.qrv.build-id", read by the ELF
// reader's note parser during recognition and by the build-identifier lookup), carried by a small
// i386 ELF object or a COFF object, then the three searches for the files they name. The file
// and the search directories lie under a directory that does not exist, so no search can reach a
// real file.
//
// Input: a flags byte (bit 0: COFF instead of ELF; bit 1: the note as SHT_NOTE, otherwise as
// plain data; bit 2: notes aligned to 8), then the contents of the three sections in the order
// above, each as a 16-bit little-endian length and that many bytes (cut at the end of the input).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/quiet-reports.h"
#include "orx/debuglink.h"
#include "orx/orx.h"
#include "tests/lib/coff-builder.h"
#include "tests/lib/elf-builder.h"

namespace {

constexpr const char* section_names[] = {".qrv_debuglink", ".qrv_debugaltlink",
                                         ".note.qrv.build-id"};
constexpr uint32_t sht_note = 7;

struct pieces {
  uint8_t flags = 0;
  std::string contents[3];
};

pieces split(const uint8_t* data, std::size_t size) {
  pieces p;
  std::size_t pos = 0;
  if (size > 0) p.flags = data[pos++];
  for (std::string& s : p.contents) {
    std::size_t n = 0;
    if (size - pos >= 2) {
      n = data[pos] | (data[pos + 1] << 8);
      pos += 2;
    } else {
      pos = size;
    }
    if (n > size - pos) n = size - pos;
    s.assign(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
  }
  return p;
}

std::string build_elf(const pieces& p) {
  using namespace elf_builder;
  file f;
  section text{
      ".text", sht_progbits, shf_alloc | shf_execinstr, 0, std::string(0x20, '\x90'), 16, 0, 0};
  const uint16_t text_index = f.add(text);
  for (int i = 0; i < 3; ++i) {
    section s{section_names[i], sht_progbits, 0, 0, p.contents[i], 4, 0, 0};
    if (i == 2) {
      if (p.flags & 2) s.type = sht_note;
      s.flags = shf_alloc;
      s.align = (p.flags & 4) ? 8 : 4;
    }
    f.add(s);
  }
  f.symbols.push_back({"main", 0, 0x20, stt_func, stb_global, text_index});
  return f.bytes();
}

std::string build_coff(const pieces& p) {
  using namespace coff_test;
  coff_builder b;
  b.sections.push_back({.name = ".text", .characteristics = 0x60500020, .data = bytes(0x20, 0x90)});
  for (int i = 0; i < 3; ++i)
    b.sections.push_back({.name = section_names[i],
                          .characteristics = 0x42100040,
                          .data = bytes(p.contents[i].begin(), p.contents[i].end())});
  b.symbols.push_back({.name = "_main", .value = 0, .section = 1, .type = 0x20});
  const bytes data = b.build();
  return std::string(data.begin(), data.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet_hook);
    (void)_orx_set_system_debug_dir("/nonexistent-orx-fuzz/system");
    return true;
  }();
  (void)started;
  const pieces p = split(data, size);
  const std::string bytes = (p.flags & 1) ? build_coff(p) : build_elf(p);
  orx* abfd =
      orx_open_memory("/nonexistent-orx-fuzz/objects/fuzz.o", nullptr, bytes.data(), bytes.size());
  if (!abfd) return 0;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    uint32_t crc = 0;
    if (char* name = orx_read_debuglink(abfd, &crc)) {
      format_text("%s", name);
      std::free(name);
    }
    orx_size_type id_length = 0;
    orx_byte* id = nullptr;
    if (char* name = orx_read_debugaltlink(abfd, &id_length, &id)) {
      format_text("%s", name);
      volatile orx_byte sink = id_length ? id[0] ^ id[id_length - 1] : 0;
      (void)sink;
      std::free(name);
      std::free(id);
    }
    if (const struct orx_build_id* build_id = orx_build_id(abfd)) {
      volatile orx_byte sink = 0;
      for (orx_size_type i = 0; i < build_id->size; ++i) sink = sink ^ build_id->data[i];
    }
    const char* global = "/nonexistent-orx-fuzz/global";
    std::free(orx_locate_debuglink_file(abfd, global));
    std::free(orx_locate_debugaltlink_file(abfd, global));
    std::free(orx_locate_build_id_file(abfd, global));
  }
  (void)orx_close(abfd);
  return 0;
}
