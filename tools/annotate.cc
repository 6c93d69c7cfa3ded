// Source-line annotation (-l): a defined symbol is looked up by its own location, an undefined
// one through the first relocation in the file that refers to it. The symbols and relocations
// are read once per descriptor and kept in its user_data until its listing ends.
#include "tools/annotate.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/output.h"

namespace {

// A relocation that refers to an undefined symbol, by its place in section and relocation order.
struct reference {
  uint32_t section;
  uint64_t reloc;
};

struct reference_key {
  std::string_view name;
  orx_vma value;
  bool operator==(const reference_key&) const = default;
};

struct reference_key_hash {
  std::size_t operator()(const reference_key& k) const noexcept {
    return std::hash<std::string_view>()(k.name) ^ (k.value * 0x9e3779b97f4a7c15ull);
  }
};

struct line_cache {
  asection** cached_sections = nullptr;
  arelent*** cached_relocs = nullptr;
  int64_t* cached_reloc_counts = nullptr;
  asymbol** cached_symbols = nullptr;
  int64_t cached_symbol_count = 0;
  uint32_t cached_section_count = 0;
  // Every relocation against an undefined symbol, by the symbol's name and value, in section
  // and relocation order: the first qualifying relocation is the first of its list.
  std::unordered_map<reference_key, std::vector<reference>, reference_key_hash> references;
};

line_cache* cache_of(orx* abfd) {
  if (!abfd->user_data) abfd->user_data = new line_cache();
  return static_cast<line_cache*>(abfd->user_data);
}

void read_symbols(orx* abfd, line_cache* cache) {
  long bound = orx_symbol_table_bound(abfd);
  if (bound <= 0) {
    cache->cached_symbol_count = -1;
    return;
  }
  cache->cached_symbols = static_cast<asymbol**>(xmalloc(static_cast<std::size_t>(bound)));
  cache->cached_symbol_count = orx_read_symbol_table(abfd, cache->cached_symbols);
}

void read_relocations(orx* abfd, line_cache* cache) {
  const uint32_t count = abfd->section_count;
  cache->cached_section_count = count;
  cache->cached_sections = static_cast<asection**>(xcalloc(count ? count : 1, sizeof(asection*)));
  cache->cached_relocs = static_cast<arelent***>(xcalloc(count ? count : 1, sizeof(arelent**)));
  cache->cached_reloc_counts = static_cast<int64_t*>(xcalloc(count ? count : 1, sizeof(int64_t)));
  uint32_t i = 0;
  for (asection* s = abfd->sections; s && i < count; s = s->next, ++i) {
    cache->cached_sections[i] = s;
    if (!(s->flags & SECT_RELOC)) continue;
    long bound = orx_reloc_table_bound(abfd, s);
    if (bound <= 0) continue;
    cache->cached_relocs[i] = static_cast<arelent**>(xmalloc(static_cast<std::size_t>(bound)));
    cache->cached_reloc_counts[i] =
        orx_read_relocs(abfd, s, cache->cached_relocs[i], cache->cached_symbols);
  }
  for (uint32_t k = 0; k < i; ++k) {
    // A reference from a section that is not loaded (debugging information) has no place in the
    // program's code: its offset is no code address, and a line found there would belong to
    // whatever code shares the address. Such references are skipped.
    if (!(cache->cached_sections[k]->flags & SECT_ALLOC)) continue;
    for (int64_t r = 0; r < cache->cached_reloc_counts[k]; ++r) {
      const arelent* rel = cache->cached_relocs[k][r];
      if (!rel->sym_ptr_ptr || !*rel->sym_ptr_ptr) continue;
      const asymbol* target = *rel->sym_ptr_ptr;
      if (!target->name || !orx_is_und_section(target->section)) continue;
      cache->references[{target->name, target->value}].push_back({k, static_cast<uint64_t>(r)});
    }
  }
}

void print_annotation(const char* file, unsigned line) {
  // One write of "\t%s:%u": the tab, the name and the number go out together.
  char number[24];
  const std::size_t digits = format_unsigned(number, line, 10, 1);
  const std::size_t length = std::strlen(file);
  char text[256];
  if (length + digits + 2 <= sizeof text) {
    text[0] = '\t';
    std::memcpy(text + 1, file, length);
    text[length + 1] = ':';
    std::memcpy(text + length + 2, number, digits);
    out_bytes(text, length + digits + 2);
    return;
  }
  out_char('\t');
  out_bytes(file, length);
  out_char(':');
  out_bytes(number, digits);
}

bool find_undefined(orx* abfd, line_cache* cache, asymbol* symbol, const char** file,
                    unsigned* line) {
  if (!cache->cached_sections) read_relocations(abfd, cache);
  auto it = cache->references.find({symbol->name, symbol->value});
  if (it == cache->references.end()) return false;
  for (const reference& ref : it->second) {
    asection* section = cache->cached_sections[ref.section];
    const arelent* rel = cache->cached_relocs[ref.section][ref.reloc];
    const char* function = nullptr;
    *file = nullptr;
    *line = 0;
    if (orx_find_source_line(abfd, cache->cached_symbols, section, rel->address, file, &function,
                             line, nullptr) &&
        *file)
      return true;
  }
  return false;
}

bool find_defined(orx* abfd, line_cache* cache, asymbol* symbol, const char** file,
                  unsigned* line) {
  if (!symbol->section || symbol->section->owner_file != abfd) return false;
  *file = nullptr;
  *line = 0;
  if (orx_find_symbol_line(abfd, cache->cached_symbols, symbol, file, line))
    return *file && *line != 0;
  const char* function = nullptr;
  return orx_find_source_line(abfd, cache->cached_symbols, symbol->section, symbol->value, file,
                              &function, line, nullptr) &&
         *file && *line != 0;
}

}  // namespace

bool find_symbol_source(orx* abfd, asymbol* symbol, const char** file, unsigned* line) {
  line_cache* cache = cache_of(abfd);
  if (!cache->cached_symbols && cache->cached_symbol_count == 0) read_symbols(abfd, cache);
  if (cache->cached_symbol_count <= 0) return false;
  if (orx_is_und_section(symbol->section)) return find_undefined(abfd, cache, symbol, file, line);
  return find_defined(abfd, cache, symbol, file, line);
}

void annotate_symbol(orx* abfd, asymbol* symbol) {
  const char* file = nullptr;
  unsigned line = 0;
  if (find_symbol_source(abfd, symbol, &file, &line)) print_annotation(file, line);
}

void release_line_cache(orx* abfd) {
  auto* cache = static_cast<line_cache*>(abfd->user_data);
  if (!cache) return;
  for (uint32_t i = 0; i < cache->cached_section_count; ++i) std::free(cache->cached_relocs[i]);
  std::free(cache->cached_reloc_counts);
  std::free(cache->cached_relocs);
  std::free(cache->cached_sections);
  std::free(cache->cached_symbols);
  delete cache;
  abfd->user_data = nullptr;
}
