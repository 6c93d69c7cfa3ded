// The DWARF queries: the per-descriptor cache and its life, the nearest line for a section
// offset or a symbol, the inliner chain, and the bias between DWARF and symbol addresses.
#include "orx/dwarf/dwarf2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t exact_after_queries = 100;

bool is_info_section(const asection* s) {
  return std::strcmp(s->name, ".debug_info") == 0 || std::strcmp(s->name, ".zdebug_info") == 0 ||
         std::strncmp(s->name, ".qrv.linkonce.wi.", 17) == 0;
}

void free_file(dwarf2_debug_file& f) {
  for (dwarf_buffer& b : f.sections) release_section_buffer(&b);
  delete f.abbrevs;
  delete f.variables_at;
  delete f.origins;
  std::free(f.unit_index);
  std::free(f.unscanned_no_ranges);
  std::free(f.untried_no_ranges);
}

// ---------------------------------------------------------------------------------------------
// The exact-name lookups of symbol queries. Once on, they take the records whose name equals the
// symbol's among the units entered so far, as name tables filled unit by unit would: a unit is
// entered when the lookups next run after its scan (the units waiting then newest first), or
// right after a symbol query tried it. Among equally good records the one entered first wins,
// and within a unit the one later in entry order.

hashval_t name_hash(const void* p) { return hash_string(*static_cast<const char* const*>(p)); }
bool name_eq(const void* entry, const void* key) {
  return std::strcmp(*static_cast<const char* const*>(entry),
                     *static_cast<const char* const*>(key)) == 0;
}

// Enters the scanned units that wait, newest first.
void enter_pending_units(dwarf2_debug* c) {
  comp_unit** pending = c->entry_pending;
  const uint64_t n = c->entry_pending_count;
  c->entry_pending_count = 0;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (!pending[i]->entered && !pending[i]->error) pending[kept++] = pending[i];
  std::sort(pending, pending + kept,
            [](const comp_unit* a, const comp_unit* b) { return a->read_index > b->read_index; });
  for (uint64_t i = 0; i < kept; ++i) {
    pending[i]->entered = true;
    pending[i]->entry_seq = c->entry_seq++;
  }
}

void enter_unit(dwarf2_debug* c, comp_unit* u) {
  if (!c->exact_lookups || u->entered || !u->scanned || u->error) return;
  u->entered = true;
  u->entry_seq = c->entry_seq++;
}

// Whether a record of unit `u` at entry order `order` comes before the best one so far (of unit
// `best_unit` at `best_order`) among records equally good otherwise.
bool entered_before(const comp_unit* u, uint64_t order, const comp_unit* best_unit,
                    uint64_t best_order) {
  if (u->entry_seq != best_unit->entry_seq) return u->entry_seq < best_unit->entry_seq;
  return order > best_order;
}

// The function named exactly as the symbol with the smallest range containing the address.
bool exact_function_lookup(dwarf2_debug* c, const char* name, orx_vma address, const char** file,
                           unsigned* line) {
  dwarf2_debug_file* f = &c->f;
  const uint64_t n =
      trie_units_at(f->cover, address, &c->cover_scratch, &c->cover_scratch_room, &c->cover_hint);
  const function_record* best = nullptr;
  const comp_unit* best_unit = nullptr;
  orx_vma best_size = 0;
  uint64_t best_order = 0;
  for (uint64_t i = 0; i < n; ++i) {
    comp_unit* u = c->cover_scratch[i];
    if (!u->entered || u->error) continue;
    for_functions_at(u, address, [&](const function_lookup& e) {
      const function_record* fn = e.function;
      if (!fn->name || !fn->file || std::strcmp(fn->name, name) != 0) return;
      orx_vma size = 0;
      if (!smallest_range_at(fn, address, &size)) return;
      if (!best || size < best_size ||
          (size == best_size && entered_before(u, e.order, best_unit, best_order))) {
        best = fn;
        best_unit = u;
        best_size = size;
        best_order = e.order;
      }
    });
  }
  if (!best) return false;
  *file = best->file;
  *line = best->line;
  return true;
}

// The variable at the address with the name, exactly (`exact`) or as a part of it; among several,
// the first entered (`exact`) or the first a walk over the units, newest first, meets.
bool variable_lookup(dwarf2_debug* c, const char* name, orx_vma address, bool exact,
                     const char** file, unsigned* line) {
  variable_address* entry = variables_at_address(&c->f, address);
  if (!entry) return false;
  const variable_record* best = nullptr;
  for (const variable_record* v = entry->first; v; v = v->same_address) {
    const comp_unit* u = v->unit;
    if (u->error) continue;
    if (exact ? !u->entered || std::strcmp(v->name, name) != 0 : !std::strstr(name, v->name))
      continue;
    if (!best) {
      best = v;
    } else if (exact) {
      if (entered_before(u, v->order, best->unit, best->order)) best = v;
    } else if (u->read_index != best->unit->read_index ? u->read_index > best->unit->read_index
                                                       : v->order > best->order) {
      best = v;
    }
  }
  if (!best) return false;
  *file = best->file;
  *line = best->line;
  return true;
}

bool range_contains(const address_range* r, bool has, orx_vma address) {
  if (!has) return false;
  for (; r; r = r->next)
    if (address >= r->low && address < r->high) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// The cache.

void free_cache(dwarf2_debug* c) {
  free_file(c->f);
  free_file(c->alt);
  std::free(c->placed);
  std::free(c->entry_pending);
  std::free(c->units_scratch);
  std::free(c->cover_scratch);
  std::free(c->symbols_at);
  if (c->function_index && c->free_function_index) c->free_function_index(c->function_index);
  std::free(c->debug_symbols);
  if (c->debug_file) (void)orx_close(c->debug_file);
  if (c->alt_file) (void)orx_close(c->alt_file);
  delete c;
}

// Temporary addresses for a relocatable object: info sections one after another from 0, and the
// allocated sections likewise in a second sequence, so that the addresses of different sections
// no longer collide. Computed once per cache; queries read them instead of section addresses.
bool place_sections(dwarf2_debug* c, orx* abfd) {
  unsigned qualifying = 0;
  for (asection* s = abfd->sections; s; s = s->next)
    if ((s->flags & SECT_ALLOC) || is_info_section(s)) ++qualifying;
  if (qualifying <= 1) return true;
  unsigned count = 0;
  for (asection* s = abfd->sections; s; s = s->next)
    if (s->ordinal + 1 > count) count = s->ordinal + 1;
  c->placed = static_cast<orx_vma*>(orx_heap_alloc(uint64_t{count ? count : 1} * sizeof(orx_vma)));
  if (!c->placed) return false;
  c->placed_count = count;
  orx_vma info_next = 0, alloc_next = 0;
  for (asection* s = abfd->sections; s; s = s->next) {
    orx_vma* next = is_info_section(s)        ? &info_next
                    : (s->flags & SECT_ALLOC) ? &alloc_next
                                              : nullptr;
    orx_vma address =
        s->output_section ? s->output_section->address + s->output_offset : s->address;
    if (next) {
      unsigned power = s->align_log2 < 63 ? s->align_log2 : 63;
      orx_vma align = orx_vma{1} << power;
      *next = (*next + align - 1) & ~(align - 1);
      address = *next;
      *next += s->size;
    }
    c->placed[s->ordinal] = address;
  }
  c->has_placement = true;
  return true;
}

}  // namespace

// Loads the info of `f` into one buffer: ".debug_info" (or its legacy compressed form) when it has
// contents, else every ".qrv.linkonce.wi." section one after another.
bool load_info(dwarf2_debug* c, dwarf2_debug_file* f) {
  orx* abfd = f->abfd;
  if (asection* standard = find_debug_section(abfd, dwarf_info);
      standard && (standard->flags & SECT_HAS_CONTENTS))
    return load_debug_section(f, dwarf_info, 0);
  auto is_linkonce = [](const asection* s) {
    return std::strncmp(s->name, ".qrv.linkonce.wi.", 17) == 0 && (s->flags & SECT_HAS_CONTENTS);
  };
  uint64_t total = 0;
  for (asection* s = abfd->sections; s; s = s->next) {
    if (!is_linkonce(s)) continue;
    // A size the file cannot hold fails here, before the buffer for all of them is allocated.
    if (orx_section_size_implausible(abfd, s)) return false;
    if (!checked_add(total, orx_section_read_limit(abfd, s), &total) || total > SIZE_MAX - 1) {
      orx_set_error(orx_err_out_of_memory);
      return false;
    }
  }
  if (total == 0) return false;
  auto* data = static_cast<orx_byte*>(orx_heap_alloc(total + 1));
  if (!data) return false;
  std::memset(data, 0, total + 1);
  uint64_t at = 0;
  for (asection* s = abfd->sections; s; s = s->next) {
    if (!is_linkonce(s)) continue;
    uint64_t size = orx_section_read_limit(abfd, s);
    if (!read_relocated_contents(abfd, s, data + at, f->symbols, c)) {
      std::free(data);
      return false;
    }
    at += size;
  }
  dwarf_buffer& b = f->sections[dwarf_info];
  b.data = data;
  b.size = at;
  b.loaded = true;
  return true;
}

bool has_info_section(orx* abfd) {
  for (asection* s = abfd->sections; s; s = s->next)
    if (is_info_section(s) && (s->flags & SECT_HAS_CONTENTS)) return true;
  return false;
}

namespace {

dwarf2_debug* load_stash(orx* abfd, asymbol** symbols, dwarf2_debug** slot, bool place) {
  dwarf2_debug* c = *slot;
  if (c && c->descriptor_id == abfd->id && c->section_count == abfd->section_count)
    return c->f.sections[dwarf_info].loaded ? c : nullptr;
  if (c) free_cache(c);
  c = new (std::nothrow) dwarf2_debug{};
  *slot = c;
  if (!c) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  c->abfd = abfd;
  c->descriptor_id = abfd->id;
  c->section_count = abfd->section_count;
  c->place_sections = place;
  c->f.abfd = abfd;
  c->f.symbols = symbols;
  c->f.cache = c;
  c->alt.cache = c;
  if (!has_info_section(abfd)) {
    if (!dwarf_use_separate_file(c, abfd)) return nullptr;
  } else if (place && !place_sections(c, abfd)) {
    return nullptr;
  }
  if (!load_info(c, &c->f)) return nullptr;
  return c;
}

// A symbol of this descriptor at exactly `offset` of `section`, not a section symbol: a global
// one when there is one, else the last local one.
struct symbol_at {
  const asection* section;
  orx_vma value;
  uint64_t order;
  asymbol* symbol;
};

asymbol* symbol_at_offset(dwarf2_debug* c, asymbol** symbols, asection* section, orx_vma offset) {
  if (!symbols) return nullptr;
  if (c->symbols_at_source != symbols) {
    std::free(c->symbols_at);
    c->symbols_at = nullptr;
    c->symbols_at_count = 0;
    c->symbols_at_source = symbols;
    uint64_t n = 0;
    for (asymbol** p = symbols; *p; ++p)
      if ((*p)->owner == c->abfd && (*p)->section && !((*p)->flags & SYM_SECTION)) ++n;
    if (n == 0) return nullptr;
    auto* index = static_cast<symbol_at*>(orx_heap_alloc(n * sizeof(symbol_at)));
    if (!index) return nullptr;
    uint64_t i = 0;
    for (asymbol** p = symbols; *p; ++p)
      if ((*p)->owner == c->abfd && (*p)->section && !((*p)->flags & SYM_SECTION))
        index[i] = {(*p)->section, (*p)->value, i, *p}, ++i;
    std::sort(index, index + n, [](const symbol_at& a, const symbol_at& b) {
      if (a.section != b.section) return a.section < b.section;
      if (a.value != b.value) return a.value < b.value;
      return a.order < b.order;
    });
    c->symbols_at = index;
    c->symbols_at_count = n;
  }
  auto* index = static_cast<symbol_at*>(c->symbols_at);
  const uint64_t n = c->symbols_at_count;
  symbol_at key{section, offset, 0, nullptr};
  symbol_at* it =
      std::lower_bound(index, index + n, key, [](const symbol_at& a, const symbol_at& b) {
        if (a.section != b.section) return a.section < b.section;
        return a.value < b.value;
      });
  asymbol* local = nullptr;
  for (; it != index + n && it->section == section && it->value == offset; ++it) {
    if (it->symbol->flags & SYM_GLOBAL) return it->symbol;
    local = it->symbol;
  }
  return local;
}

// The units read so far that may hold the address: those whose ranges contain it, then those
// without ranges, newest first. A unit without ranges can only answer where its functions (or, for
// an address query, its line sequences) lie, which the cover trie knows once the unit is scanned
// (and its line program run): the units without ranges not prepared that way yet are prepared
// first, all of them, so that no query walks the units that cannot answer.
template <typename F>
bool for_units_at(dwarf2_debug* c, orx_vma address, bool address_mode, F&& try_unit) {
  dwarf2_debug_file* f = &c->f;
  uint64_t n =
      trie_units_at(f->trie, address, &c->units_scratch, &c->units_scratch_room, &c->units_hint);
  // The trie may grow while units are tried; the scratch copy stays valid until the next call.
  comp_unit** units = c->units_scratch;
  for (uint64_t i = 0; i < n; ++i)
    if (try_unit(units[i])) return true;
  comp_unit**& pending = address_mode ? f->untried_no_ranges : f->unscanned_no_ranges;
  uint64_t& count = address_mode ? f->untried_no_ranges_count : f->unscanned_no_ranges_count;
  // Newest first, as a walk over the list of units without ranges meets them (units that this
  // reads join the list and are prepared as well).
  while (count > 0) {
    comp_unit* u = pending[--count];
    if (u->has_ranges) continue;
    if (!address_mode)
      (void)unit_ensure_scanned(u);
    else if (!u->address_tried)
      (void)prepare_for_address(u);
  }
  n = trie_units_at(f->cover, address, &c->cover_scratch, &c->cover_scratch_room, &c->cover_hint);
  units = c->cover_scratch;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (!units[i]->has_ranges && !units[i]->error) units[kept++] = units[i];
  std::sort(units, units + kept,
            [](const comp_unit* a, const comp_unit* b) { return a->read_index > b->read_index; });
  for (uint64_t i = 0; i < kept; ++i)
    if (try_unit(units[i])) return true;
  return false;
}

// Reads further units one by one and tries each; units read by the tries themselves (entries
// that refer into later units) are tried as well.
template <typename F>
bool for_new_units(dwarf2_debug* c, F&& try_unit) {
  dwarf2_debug_file* f = &c->f;
  uint64_t next = f->unit_index_count;
  for (;;) {
    if (next >= f->unit_index_count && !stash_comp_unit(f)) return false;
    while (next < f->unit_index_count) {
      comp_unit* u = f->unit_index[next++];
      if (try_unit(u)) return true;
    }
  }
}

}  // namespace

void dwarf_cleanup(dwarf2_debug** slot) {
  if (*slot) free_cache(*slot);
  *slot = nullptr;
}

int dwarf_find_nearest_line(orx* abfd, const char* alt_filename, asymbol** symbols, asymbol* symbol,
                            asection* section, orx_vma offset, const char** file,
                            const char** function, unsigned* line, unsigned* discriminator,
                            const dwarf_section_name_table& names, dwarf2_debug** slot) {
  (void)alt_filename;
  (void)names;
  *file = nullptr;
  if (function) *function = nullptr;
  *line = 0;
  if (discriminator) *discriminator = 0;
  const bool place = !(abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC));
  dwarf2_debug* c = load_stash(abfd, symbols, slot, place);
  if (!c) return 0;
  if (symbol) {
    section = symbol->section;
    offset = symbol->value;
  } else if (section && !(section->flags & SECT_CODE)) {
    symbol = symbol_at_offset(c, symbols, section, offset);
  }
  // Only sections the program loads have addresses of its code or data; an offset into any other
  // (a debugging section) would be looked up at an address that code shares.
  if (!section || !(section->flags & SECT_ALLOC)) return 0;
  const orx_vma address = offset + dwarf_section_address(c, section);
  c->inliner = nullptr;

  const char* found_file = nullptr;
  unsigned found_line = 0;
  unsigned found_discriminator = 0;
  function_record* found_function = nullptr;
  bool found = false;

  if (symbol) {
    ++c->symbol_queries;
    if (c->symbol_queries > exact_after_queries) c->exact_lookups = true;
    const bool is_function = symbol->flags & SYM_FUNCTION;
    auto try_symbol = [&](comp_unit* u) {
      if (u->error) return false;
      bool hit = comp_unit_find_symbol_line(u, symbol, address, &found_file, &found_line);
      enter_unit(c, u);
      return hit;
    };
    if (c->exact_lookups && symbol->name) {
      enter_pending_units(c);
      found = is_function
                  ? exact_function_lookup(c, symbol->name, address, &found_file, &found_line)
                  : variable_lookup(c, symbol->name, address, true, &found_file, &found_line);
    }
    if (!found) {
      if (is_function) {
        found = for_units_at(c, address, false, try_symbol);
      } else {
        scan_read_units(&c->f);
        found = variable_lookup(c, symbol->name ? symbol->name : "", address, false, &found_file,
                                &found_line);
      }
    }
    if (!found) {
      found = for_new_units(c, [&](comp_unit* u) {
        if (is_function && u->has_ranges && !range_contains(&u->ranges, true, address) && u->lines)
          return false;
        return try_symbol(u);
      });
    }
    if (!found) return 0;
    *file = found_file;
    *line = found_line;
    return 1;
  }

  auto try_address = [&](comp_unit* u) {
    if (u->error) return false;
    const char* f = nullptr;
    unsigned l = 0, d = 0;
    function_record* fn = nullptr;
    if (!comp_unit_find_nearest_line(u, address, &f, &fn, &l, &d)) return false;
    found_file = f;
    found_line = l;
    found_discriminator = d;
    found_function = fn;
    return true;
  };
  found = for_units_at(c, address, true, try_address);
  if (!found) {
    found = for_new_units(c, [&](comp_unit* u) {
      if (u->has_ranges && !range_contains(&u->ranges, true, address) && u->lines) return false;
      return try_address(u);
    });
  }

  int result = found ? 1 : 0;
  if (found_function && found_function->tag == 0x1d /* inlined subroutine */)
    c->inliner = found_function;
  if (found) {
    *file = found_file;
    *line = found_line;
    if (discriminator) *discriminator = found_discriminator;
  }
  if (function) {
    if (found_function && found_function->is_linkage) {
      *function = found_function->name;
    } else if (abfd->target->flavour == orx_flavour_elf) {
      const char* sym_file = nullptr;
      const char* sym_name = nullptr;
      asymbol* sym =
          _orx_elf_function_by_symbols(c, abfd, symbols, section, offset, &sym_file, &sym_name);
      if (sym) {
        if (!*file) *file = sym_file;
        if (result == 0) result = 2;
        if (found_function) {
          if (found_function->has_ranges &&
              sym->value + dwarf_section_address(c, sym->section) == found_function->ranges.low)
            found_function->name = sym->name;
          found_function->is_linkage = true;
          *function = found_function->name;
        } else {
          *function = sym_name;
        }
      } else if (found_function) {
        *function = found_function->name;
      }
    } else if (found_function) {
      *function = found_function->name;
    }
  }
  return result;
}

bool dwarf_find_inliner(dwarf2_debug** slot, const char** file, const char** function,
                        unsigned* line) {
  dwarf2_debug* c = *slot;
  if (!c || !c->inliner) return false;
  function_record* f = c->inliner;
  if (!f->caller) return false;
  *file = f->call_file;
  *line = f->call_line;
  *function = f->caller->name;
  c->inliner = f->caller;
  return true;
}

int64_t dwarf_symbol_bias(asymbol** symbols, dwarf2_debug** slot) {
  dwarf2_debug* c = *slot;
  if (!c || !symbols) return 0;
  // Function symbols by name; the name comes first in each record so that a pointer to a name
  // pointer serves as a lookup key.
  struct named_symbol {
    const char* name;
    const asymbol* symbol;
  };
  uint64_t count = 0;
  for (asymbol** p = symbols; *p; ++p) ++count;
  unique_free_ptr<named_symbol> records(
      static_cast<named_symbol*>(orx_heap_alloc((count ? count : 1) * sizeof(named_symbol))));
  hash_table names(name_hash, name_eq);
  if (!records || !names.create(10)) return 0;
  uint64_t used = 0;
  for (asymbol** p = symbols; *p; ++p) {
    const asymbol* s = *p;
    if (!(s->flags & SYM_FUNCTION) || !s->section || !s->name) continue;
    named_symbol* record = &records.get()[used];
    *record = {s->name, s};
    void** found = names.find_slot(record, true);
    if (!found) return 0;
    if (!*found) {
      *found = record;
      ++used;
    }
  }
  for (comp_unit* u = c->f.units; u; u = u->next) {
    if (!unit_ensure_scanned(u)) continue;
    for (function_record* f = u->functions; f; f = f->next) {
      if (!f->name || !f->has_ranges || f->ranges.low == 0) continue;
      auto* found = static_cast<const named_symbol*>(names.find(&f->name));
      if (!found) continue;
      const asymbol* s = found->symbol;
      return static_cast<int64_t>(f->ranges.low - (s->value + s->section->address));
    }
  }
  return 0;
}
