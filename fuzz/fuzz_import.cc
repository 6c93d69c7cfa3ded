// Fuzzes short import-library members and PE images: recognition with "pei-i386" (or, to check
// its refusals, "pe-i386"), chosen by the first input byte, of the rest of the input as a plain
// descriptor or as the only member of an archive; then the symbols with their summaries and
// native records, every section's contents and relocations, and "%pA"/"%pB" of the results.
// With bit 1 of the first byte the import member's signature (0, 0xffff, version 0) is put in
// front of the input, so that most inputs reach the member reader.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <algorithm>

#include "fuzz/quiet-reports.h"
#include "orx/internal.h"

namespace {

void exercise_object(orx* abfd) {
  format_text("%pB", abfd);
  for (asection* s = abfd->sections; s; s = s->next) {
    format_text("%pA", s);
    if (s->size != 0 && s->size < (1u << 16)) {
      std::vector<orx_byte> contents(s->size);
      (void)orx_read_section(abfd, s, contents.data(), 0, s->size);
    }
  }
  void* array = nullptr;
  unsigned element = 0;
  long count = orx_read_compact_symbols(abfd, false, &array, &element);
  auto** symbols = static_cast<asymbol**>(array);
  for (long i = 0; i < count; ++i) {
    orx_symbol_summary summary;
    orx_fill_symbol_summary(abfd, symbols[i], &summary);
    int storage_class;
    unsigned type;
    (void)orx_coff_symbol_native(symbols[i], &storage_class, &type);
    (void)orx_symbol_class_letter(abfd, symbols[i]);
  }
  for (asection* s = abfd->sections; s; s = s->next) {
    long bound = orx_reloc_table_bound(abfd, s);
    if (bound <= 0) continue;
    auto** relocs = static_cast<arelent**>(std::malloc(static_cast<std::size_t>(bound)));
    if (!relocs) continue;
    long n = orx_read_relocs(abfd, s, relocs, count > 0 ? symbols : nullptr);
    for (long i = 0; i < n; ++i) {
      volatile orx_vma sink = relocs[i]->addend + relocs[i]->address;
      (void)sink;
      if (relocs[i]->sym_ptr_ptr && *relocs[i]->sym_ptr_ptr) (void)(*relocs[i]->sym_ptr_ptr)->name;
    }
    std::free(relocs);
  }
  std::free(array);
  if (abfd->build_id) {
    volatile orx_byte sink = 0;
    for (orx_size_type i = 0; i < abfd->build_id->size; ++i) sink = sink ^ abfd->build_id->data[i];
  }
}

// The archive is read through caller-supplied callbacks over the input, since an in-memory
// descriptor cannot hold archive members.
struct span_stream {
  const uint8_t* data;
  size_t size;
};

void* open_span(orx*, void* arg) { return arg; }

file_ptr pread_span(orx*, void* stream, void* buffer, file_ptr count, file_ptr offset) {
  auto* s = static_cast<span_stream*>(stream);
  if (offset < 0 || static_cast<uint64_t>(offset) >= s->size) return 0;
  size_t n =
      std::min<uint64_t>(static_cast<uint64_t>(count), s->size - static_cast<uint64_t>(offset));
  std::memcpy(buffer, s->data + offset, n);
  return static_cast<file_ptr>(n);
}

int close_span(orx*, void*) { return 0; }

int stat_span(orx*, void* stream, struct stat* sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = static_cast<off_t>(static_cast<span_stream*>(stream)->size);
  return 0;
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
  const uint8_t mode = data[0];
  const char* target = (mode & 1) ? "pe-i386" : "pei-i386";
  std::vector<uint8_t> member;
  if (mode & 2) member.insert(member.end(), {0, 0, 0xff, 0xff, 0, 0});
  member.insert(member.end(), data + 1, data + size);

  std::vector<uint8_t> input;
  const bool as_archive = (mode & 4) != 0;
  if (as_archive) {
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", "imp.o/", "0", "0", "0",
                  "644", member.size());
    // Laid out with memcpy: g++ 12 misreads the bounds of inserts into a growing vector here.
    input.resize(8 + 60 + member.size() + (member.size() & 1), '\n');
    std::memcpy(input.data(), "!<arch>\n", 8);
    std::memcpy(input.data() + 8, header, 60);
    if (!member.empty()) std::memcpy(input.data() + 68, member.data(), member.size());
  } else {
    input = member;
  }

  span_stream stream{input.data(), input.size()};
  orx* abfd = as_archive ? orx_open_with_callbacks("fuzz.lib", target, open_span, &stream,
                                                   pread_span, close_span, stat_span)
                         : orx_open_memory("fuzz.lib", target, input.data(), input.size());
  if (!abfd) return 0;
  if (as_archive) {
    if (orx_recognize(abfd, orx_kind_archive, nullptr)) {
      for (orx* m = orx_next_archive_member(abfd, nullptr); m; m = orx_next_archive_member(abfd, m))
        if (orx_recognize(m, orx_kind_object, nullptr)) exercise_object(m);
    }
  } else if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    exercise_object(abfd);
  }
  (void)orx_close(abfd);
  return 0;
}
