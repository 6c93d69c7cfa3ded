// Fuzzes the i386 COFF object reader: recognition as a plain or big object (chosen by the first
// input byte), the symbol table with summaries and native records, the relocations of every
// section, "%pA" of every section, and the COFF source-line lookup.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/quiet-reports.h"
#include "orx/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The library is started and the report hook installed once per process, by the first input,
  // through a function-local static set by a lambda.
  static const bool started = [] {
    (void)orx_startup();
    orx_set_report_hook(quiet_hook);
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  // Bit 0 of the first byte picks the big-object form; the rest of the input, from byte one on, is
  // the object itself.
  const char* target = (data[0] & 1) ? "pe-bigobj-i386" : "pe-i386";
  orx* abfd = orx_open_memory("fuzz.obj", target, data + 1, size - 1);
  if (!abfd) return 0;
  if (orx_recognize(abfd, orx_kind_object, nullptr)) {
    for (asection* s = abfd->sections; s; s = s->next) format_text("%pA", s);
    void* array = nullptr;
    unsigned element = 0;
    // The symbol array comes back in `array` and is freed after the relocation loop; a count of
    // zero or less leaves the loop below empty.
    long count = orx_read_compact_symbols(abfd, false, &array, &element);
    auto** symbols = static_cast<asymbol**>(array);
    for (long i = 0; i < count; ++i) {
      asymbol* sym = symbols[i];
      orx_symbol_summary summary;
      orx_fill_symbol_summary(abfd, sym, &summary);
      int storage_class;
      unsigned type;
      (void)orx_coff_symbol_native(sym, &storage_class, &type);
      if (abfd->target->line_numbers_of) (void)abfd->target->line_numbers_of(abfd, sym);
      // Line lookup is limited to the first 64 symbols in sections this object owns; the second
      // probe, 0x20 past the symbol, usually lands mid-function.
      if (i < 64 && sym->section && sym->section->owner_file == abfd) {
        const char* file;
        const char* function;
        unsigned line;
        (void)orx_find_source_line(abfd, symbols, sym->section, sym->value, &file, &function, &line,
                                   nullptr);
        (void)orx_find_source_line(abfd, symbols, sym->section, sym->value + 0x20, &file, &function,
                                   &line, nullptr);
      }
    }
    for (asection* s = abfd->sections; s; s = s->next) {
      long bound = orx_reloc_table_bound(abfd, s);
      if (bound <= 0) continue;
      auto** relocs = static_cast<arelent**>(std::malloc(static_cast<std::size_t>(bound)));
      if (!relocs) continue;
      // The symbol table is passed only when reading it gave at least one symbol.
      long n = orx_read_relocs(abfd, s, relocs, count > 0 ? symbols : nullptr);
      for (long i = 0; i < n; ++i) {
        // The volatile store keeps the reads from being dropped, so the sanitizers still check
        // them.
        volatile orx_vma sink = relocs[i]->addend + relocs[i]->address;
        (void)sink;
        if (relocs[i]->sym_ptr_ptr && *relocs[i]->sym_ptr_ptr)
          (void)(*relocs[i]->sym_ptr_ptr)->name;
      }
      std::free(relocs);
    }
    std::free(array);
  }
  (void)orx_close(abfd);
  return 0;
}
