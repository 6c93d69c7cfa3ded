// Source lines of ELF files: the line slots of the ELF vectors, answered by the DWARF reader,
// and the enclosing function chosen from the ELF symbol table when DWARF names none.
#include <algorithm>
#include <cstdlib>

#include "orx/dwarf/dwarf2.h"
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"
#include "orx/elf/elf.h"

namespace {

dwarf2_debug** line_slot(orx* abfd) {
  elf_file_data* t = elf_tdata(abfd);
  return t ? &t->dwarf2_find_line_info : nullptr;
}

// One function candidate of the symbol table: its code offset and size in its section, and the
// file symbol that names its source.
struct function_candidate {
  const asection* section;
  orx_vma offset;
  orx_size_type size;
  uint64_t order;
  asymbol* symbol;
  const char* file;
  bool is_function;
  bool is_notype;
};

struct function_index {
  function_candidate* candidates;
  uint64_t count;
  asymbol** source;
};

void free_index(void* p) {
  auto* index = static_cast<function_index*>(p);
  std::free(index->candidates);
  std::free(index);
}

// The ELF vectors' function test: the code offset and size a symbol covers in `section` as a
// function, or size 0 when it is no function there.
orx_size_type function_extent(const asymbol* sym, orx_vma* offset) {
  if (sym->flags & (SYM_SECTION | SYM_FILE | SYM_OBJECT | SYM_THREAD_LOCAL | SYM_RELC | SYM_SRELC))
    return 0;
  unsigned char info = 0, other = 0;
  orx_size_type size = 0;
  (void)elf_symbol_info(sym, &info, &other, &size);
  *offset = sym->value;
  if (!(sym->flags & SYM_SYNTHETIC) && size != 0) return size;
  if ((sym->flags & SYM_LOCAL) && !(sym->flags & SYM_SYNTHETIC) &&
      elf_st_type(info) == stt_notype && (other & 3) == 2)
    return 0;
  return 1;
}

function_index* build_index(orx* abfd, asymbol** symbols) {
  auto* index = static_cast<function_index*>(orx_heap_alloc(sizeof(function_index)));
  if (!index) return nullptr;
  *index = {nullptr, 0, symbols};
  uint64_t n = 0;
  for (asymbol** p = symbols; *p; ++p) ++n;
  if (n == 0) return index;
  index->candidates =
      static_cast<function_candidate*>(orx_heap_alloc(n * sizeof(function_candidate)));
  if (!index->candidates) {
    std::free(index);
    return nullptr;
  }
  enum { nothing_seen, symbol_seen, file_after_symbol } state = nothing_seen;
  const char* current_file = nullptr;
  uint64_t count = 0;
  for (asymbol** p = symbols; *p; ++p) {
    asymbol* sym = *p;
    if (sym->flags & SYM_FILE) {
      current_file = sym->name;
      if (state == symbol_seen) state = file_after_symbol;
      continue;
    }
    if (state == nothing_seen) state = symbol_seen;
    if (!sym->section || sym->owner != abfd) continue;
    orx_vma offset = 0;
    orx_size_type size = function_extent(sym, &offset);
    if (size == 0) continue;
    const char* file = current_file && ((sym->flags & SYM_LOCAL) || state != file_after_symbol)
                           ? current_file
                           : nullptr;
    index->candidates[count] = {sym->section,
                                offset,
                                size,
                                count,
                                sym,
                                file,
                                (sym->flags & SYM_FUNCTION) != 0,
                                orx_elf_symbol_type(sym) == stt_notype};
    ++count;
  }
  index->count = count;
  std::sort(index->candidates, index->candidates + count,
            [](const function_candidate& a, const function_candidate& b) {
              if (a.section != b.section) return a.section < b.section;
              if (a.offset != b.offset) return a.offset < b.offset;
              return a.order < b.order;
            });
  return index;
}

// Whether candidate `c` is better than the current best `b` (both start at the same offset).
bool better(const function_candidate& c, const function_candidate& b, orx_vma offset) {
  if (b.offset + b.size <= offset) return c.size > b.size;
  if (c.offset + c.size <= offset) return false;
  if (c.is_function != b.is_function) return c.is_function;
  if (c.is_notype != b.is_notype) return !c.is_notype;
  return c.size < b.size;
}

}  // namespace

asymbol* _orx_elf_function_by_symbols(dwarf2_debug* cache, orx* abfd, asymbol** symbols,
                                      asection* section, orx_vma offset, const char** file,
                                      const char** function) {
  if (!symbols || !section || !elf_is_elf_descriptor(abfd)) return nullptr;
  auto* index = static_cast<function_index*>(cache->function_index);
  if (index && index->source != symbols) {
    free_index(index);
    cache->function_index = index = nullptr;
  }
  if (!index) {
    index = build_index(abfd, symbols);
    if (!index) return nullptr;
    cache->function_index = index;
    cache->free_function_index = free_index;
  }
  const function_candidate* all = index->candidates;
  const uint64_t n = index->count;
  // The candidates of this section that start at or below the offset; the best one starts at
  // the highest such offset.
  const function_candidate* end = std::upper_bound(
      all, all + n, std::pair<const asection*, orx_vma>(section, offset),
      [](const std::pair<const asection*, orx_vma>& key, const function_candidate& c) {
        if (key.first != c.section) return key.first < c.section;
        return key.second < c.offset;
      });
  if (end == all || (end - 1)->section != section) return nullptr;
  const orx_vma start = (end - 1)->offset;
  const function_candidate* group = end - 1;
  while (group > all && (group - 1)->section == section && (group - 1)->offset == start) --group;
  const function_candidate* best = group;
  for (const function_candidate* c = group + 1; c < end; ++c)
    if (better(*c, *best, offset)) best = c;
  *file = best->file;
  *function = best->symbol->name;
  return best->symbol;
}

bool elf_find_source_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                          const char** file, const char** function, unsigned* line,
                          unsigned* discriminator) {
  dwarf2_debug** slot = line_slot(abfd);
  if (!slot) return false;
  // An offset into a section the program does not load (debugging information) is no address of
  // its code, whatever line a reader would find there.
  if (section && !(section->flags & SECT_ALLOC)) return false;
  const char* unused_function = nullptr;
  if (!function) function = &unused_function;
  if (dwarf_find_nearest_line(abfd, nullptr, symbols, nullptr, section, offset, file, function,
                              line, discriminator, dwarf_debug_sections, slot) != 0)
    return true;
  elf_file_data* t = elf_tdata(abfd);
  bool found = dwarf1_find_nearest_line(abfd, section, symbols, offset, file, function, line,
                                        &t->dwarf1_find_line_info);
  if (!found && !stab_find_nearest_line(abfd, symbols, section, offset, &found, file, function,
                                        line, &t->stab_find_line_info))
    return false;
  if (!found) return false;
  // The older formats may leave the function (or, for stabs, everything but the file) unnamed:
  // the symbol table names the function around the offset.
  if (!*function && *slot) {
    const char* sym_file = nullptr;
    const char* sym_name = nullptr;
    if (_orx_elf_function_by_symbols(*slot, abfd, symbols, section, offset, &sym_file, &sym_name)) {
      *function = sym_name;
      if (!*file) *file = sym_file;
    }
  }
  return true;
}

bool elf_find_source_line_alt(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                              const char** file, const char** function, unsigned* line,
                              unsigned* discriminator) {
  return elf_find_source_line(abfd, symbols, section, offset, file, function, line, discriminator);
}

bool elf_find_symbol_line(orx* abfd, asymbol** symbols, asymbol* symbol, const char** file,
                          unsigned* line) {
  dwarf2_debug** slot = line_slot(abfd);
  if (!slot) return false;
  return dwarf_find_nearest_line(abfd, nullptr, symbols, symbol, nullptr, 0, file, nullptr, line,
                                 nullptr, dwarf_debug_sections, slot) == 1;
}

bool elf_find_inliner(orx* abfd, const char** file, const char** function, unsigned* line) {
  dwarf2_debug** slot = line_slot(abfd);
  return slot && dwarf_find_inliner(slot, file, function, line);
}

bool elf_free_cached_data(orx* abfd) {
  if (abfd->pool && abfd->kind == orx_kind_object && elf_is_elf_descriptor(abfd)) {
    elf_file_data* t = elf_tdata(abfd);
    dwarf_cleanup(&t->dwarf2_find_line_info);
    dwarf1_cleanup(&t->dwarf1_find_line_info);
    stab_cleanup(&t->stab_find_line_info);
  }
  return orx_drop_cached_data(abfd);
}
