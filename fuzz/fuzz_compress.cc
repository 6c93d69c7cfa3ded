// Fuzzes the compressed debugging sections of ELF and COFF objects opened for decompressed
// contents: the set-up during recognition (ELF compression headers, ".zdebug" and legacy "ZLIB"
// headers), the compression info of every section, the full contents of every section (zlib and
// zstd), partial reads that must be refused, and the set-up done by hand on sections the reader
// left alone.
//
// The first input byte selects the reader: bit 0 clear, ELF (bit 1: the generic little- or
// big-endian vector instead of the full search); bit 0 set, "pe-i386".
#include <cstdint>
#include <cstdlib>

#include "fuzz/quiet-reports.h"
#include "orx/compress.h"
#include "orx/internal.h"

namespace {

void read_whole(orx* abfd, asection* s) {
  orx_byte* contents = nullptr;
  if (orx_malloc_and_get_section(abfd, s, &contents) && contents) {
    volatile orx_byte sink = contents[0] ^ contents[s->size - 1];
    (void)sink;
  }
  std::free(contents);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet_hook);
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const char* target = nullptr;
  if (data[0] & 1)
    target = "pe-i386";
  else if (data[0] & 2)
    target = size > 6 && data[6] == 2 ? "elf32-big" : "elf32-little";
  orx* abfd = orx_open_memory("fuzz.o", target, data + 1, size - 1);
  if (!abfd) return 0;
  abfd->flags |= FILE_DECOMPRESS;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    for (asection* s = abfd->sections; s; s = s->next) {
      format_text("%pA", s);
      int header;
      orx_size_type uncompressed;
      unsigned power;
      unsigned type;
      (void)orx_section_compression_info(abfd, s, &header, &uncompressed, &power, &type);
      (void)orx_compression_header_size(abfd, s);
      if (!(s->flags & SECT_HAS_CONTENTS)) continue;
      orx_byte head[16];
      if (s->size >= sizeof head) (void)orx_read_section(abfd, s, head, 0, sizeof head);
      read_whole(abfd, s);
      // A section the reader did not set up, set up by hand as a consumer might.
      if (s->compress_status == 0 && orx_section_is_compressed(abfd, s) &&
          orx_init_decompression(abfd, s))
        read_whole(abfd, s);
    }
  }
  (void)orx_close(abfd);
  return 0;
}
