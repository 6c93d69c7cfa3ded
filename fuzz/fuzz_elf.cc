// Fuzzes the 32-bit ELF reader: recognition (headers, section and program tables, notes, groups,
// the dynamic table rebuilt from PT_DYNAMIC), the static and dynamic symbol tables with their
// versions, static and dynamic relocations, synthetic PLT symbols and the section reporter.
//
// Odd-sized inputs are read with an explicit generic vector so that the generic reader sees i386
// files too; even-sized ones go through the full search.
#include <cstdint>
#include <cstdlib>

#include "orx/elf/elf.h"
#include "orx/orx.h"

namespace {

void quiet(const char*, va_list) {}

long read_table(orx* abfd, bool dynamic, asymbol*** out) {
  *out = nullptr;
  long bound = dynamic ? orx_dynamic_symbol_table_bound(abfd) : orx_symbol_table_bound(abfd);
  if (bound <= 0 || bound > (1L << 28)) return -1;
  auto** symbols = static_cast<asymbol**>(std::malloc(static_cast<std::size_t>(bound)));
  if (!symbols) return -1;
  long count =
      dynamic ? orx_read_dynamic_symbol_table(abfd, symbols) : orx_read_symbol_table(abfd, symbols);
  if (count < 0) {
    std::free(symbols);
    return -1;
  }
  *out = symbols;
  return count;
}

void exercise_symbols(orx* abfd, asymbol** symbols, long count) {
  for (long i = 0; i < count; ++i) {
    asymbol* s = symbols[i];
    orx_symbol_summary summary;
    orx_fill_symbol_summary(abfd, s, &summary);
    bool hidden;
    (void)orx_symbol_version_string(abfd, s, false, &hidden);
    (void)orx_symbol_version_string(abfd, s, true, &hidden);
    (void)orx_elf_symbol_size(s);
    (void)orx_elf_symbol_type(s);
  }
}

void exercise_relocs(orx* abfd, asymbol** symbols) {
  for (asection* s = abfd->sections; s; s = s->next) {
    orx_report("%pA", s);
    long bound = orx_reloc_table_bound(abfd, s);
    if (bound <= 0 || bound > (1L << 28)) continue;
    auto** relocs = static_cast<arelent**>(std::malloc(static_cast<std::size_t>(bound)));
    if (!relocs) continue;
    long n = orx_read_relocs(abfd, s, relocs, symbols);
    for (long i = 0; i < n; ++i)
      if (relocs[i]->sym_ptr_ptr && *relocs[i]->sym_ptr_ptr) (void)(*relocs[i]->sym_ptr_ptr)->name;
    std::free(relocs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet);
    return true;
  }();
  (void)started;
  const char* target = nullptr;
  if (size & 1) target = size > 5 && data[5] == 2 ? "elf32-big" : "elf32-little";
  orx* abfd = orx_open_memory("fuzz.elf", target, data, size);
  if (!abfd) return 0;
  if (orx_recognize(abfd, orx_kind_object, nullptr) && abfd->target->flavour == orx_flavour_elf) {
    asymbol** statics = nullptr;
    long static_count = read_table(abfd, false, &statics);
    if (static_count >= 0) exercise_symbols(abfd, statics, static_count);
    exercise_relocs(abfd, statics);

    asymbol** dynamic = nullptr;
    long dynamic_count = read_table(abfd, true, &dynamic);
    if (dynamic_count >= 0) {
      exercise_symbols(abfd, dynamic, dynamic_count);
      asymbol* synthetic = nullptr;
      long made = orx_make_synthetic_symbols(abfd, static_count > 0 ? static_count : 0, statics,
                                             dynamic_count, dynamic, &synthetic);
      for (long i = 0; i < made; ++i) (void)synthetic[i].name[0];
      std::free(synthetic);
    }
    std::free(statics);
    std::free(dynamic);
  }
  (void)orx_close(abfd);
  return 0;
}
