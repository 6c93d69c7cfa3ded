// Searches inside one unit: the innermost function at an address (through a table sorted by
// start with running maximum ends), the line-table row, and the function or variable that a
// symbol names.
#include <algorithm>
#include <cstring>
#include <new>

#include "orx/dwarf/dwarf2.h"

namespace {

orx_vma range_size(const address_range* r) { return r->high - r->low; }

// Function extents closer than this to the previous ones of their unit join them in the cover
// trie: the trie only picks the units to search, so a wider extent costs a search that finds
// nothing at worst, and a unit's code usually lies in one piece.
constexpr orx_vma cover_gap = 4096;

// Enters the [low, high) extents of `count` records of `unit` into the cover trie, joining
// those closer than cover_gap; the records come sorted by start.
template <typename Record>
void cover_extents(comp_unit* unit, const Record* records, uint64_t count) {
  dwarf2_debug_file* file = unit->file;
  orx_vma low = 0, high = 0;
  bool open = false;
  for (uint64_t k = 0; k < count; ++k) {
    orx_vma l = records[k].low;
    orx_vma h = records[k].high;
    if (h <= l) continue;
    if (open && l >= low && (l <= high || l - high <= cover_gap)) {
      if (h > high) high = h;
      continue;
    }
    if (open) (void)trie_insert(file->abfd, &file->cover, unit, low, high);
    low = l;
    high = h;
    open = true;
  }
  if (open) (void)trie_insert(file->abfd, &file->cover, unit, low, high);
}

hashval_t address_hash(const void* p) { return hash_u64(*static_cast<const orx_vma*>(p)); }
bool address_eq(const void* entry, const void* key) {
  return *static_cast<const orx_vma*>(entry) == *static_cast<const orx_vma*>(key);
}

void index_variable(dwarf2_debug_file* file, variable_record* v) {
  if (!file->variables_at) {
    file->variables_at = new (std::nothrow) hash_table(address_hash, address_eq);
    if (!file->variables_at) return;
  }
  void** slot = file->variables_at->find_slot(&v->address, true);
  if (!slot) return;
  auto* entry = static_cast<variable_address*>(*slot);
  if (!entry) {
    entry = pool_new<variable_address>(file->abfd);
    if (!entry) {
      file->variables_at->clear_slot(slot);
      return;
    }
    entry->address = v->address;
    entry->first = v;
    *slot = entry;
  } else {
    entry->last->same_address = v;
  }
  entry->last = v;
}

bool build_variable_index(comp_unit* unit) {
  if (unit->variable_index_built) return true;
  unit->variable_index_built = true;
  uint64_t n = 0;
  for (variable_record* v = unit->variables; v; v = v->next)
    if (v->has_address && !v->on_stack && v->file && v->name) ++n;
  if (n == 0) return true;
  auto** index = pool_new_array<variable_record*>(unit->file->abfd, n);
  if (!index) return false;
  uint64_t i = 0;
  for (variable_record* v = unit->variables; v; v = v->next)
    if (v->has_address && !v->on_stack && v->file && v->name) index[i++] = v;
  std::stable_sort(index, index + n, [](const variable_record* a, const variable_record* b) {
    return a->address < b->address;
  });
  unit->variable_index = index;
  unit->variable_index_count = n;
  return true;
}

}  // namespace

// Builds the unit's function lookup table: one entry per function with ranges, sorted by start,
// then end, then entry order, with each end raised to the largest end so far.
bool build_function_lookup(comp_unit* unit) {
  if (unit->lookup_built) return unit->lookup != nullptr || unit->lookup_count == 0;
  unit->lookup_built = true;
  uint64_t n = 0;
  for (function_record* f = unit->functions; f; f = f->next)
    if (f->has_ranges) ++n;
  unit->lookup_count = 0;
  if (n == 0) return true;
  // Every entry is written below, so the pool block is not cleared first.
  auto* table = n <= SIZE_MAX / sizeof(function_lookup)
                    ? static_cast<function_lookup*>(
                          orx_pool_alloc(unit->file->abfd, n * sizeof(function_lookup)))
                    : nullptr;
  if (!table) return false;
  uint64_t i = 0;
  uint64_t order = unit->function_count;
  bool sorted = true;
  for (function_record* f = unit->functions; f; f = f->next) {
    --order;  // the list is newest first
    if (!f->has_ranges) continue;
    orx_vma low = f->ranges.low, high = f->ranges.high;
    for (const address_range* r = f->ranges.next; r; r = r->next) {
      if (r->low < low) low = r->low;
      if (r->high > high) high = r->high;
    }
    table[i++] = {low, high, order, f};
  }
  // Entry order, so that a unit whose functions come in address order needs no sort.
  std::reverse(table, table + n);
  auto before = [](const function_lookup& a, const function_lookup& b) {
    if (a.low != b.low) return a.low < b.low;
    if (a.high != b.high) return a.high < b.high;
    return a.order < b.order;
  };
  // Entries come in address order but for the inlined calls that start where their caller does
  // (they sort first): an insertion sort puts those few in place, and a table further from order
  // than that is sorted in full.
  uint64_t moves = 0;
  const uint64_t budget = 4 * n;
  for (uint64_t k = 1; k < n && sorted; ++k) {
    if (!before(table[k], table[k - 1])) continue;
    const function_lookup moving = table[k];
    uint64_t j = k;
    for (; j > 0 && before(moving, table[j - 1]) && moves <= budget; --j, ++moves)
      table[j] = table[j - 1];
    table[j] = moving;
    if (moves > budget) sorted = false;
  }
  if (!sorted) std::sort(table, table + n, before);
  for (uint64_t k = 1; k < n; ++k)
    if (table[k].high < table[k - 1].high) table[k].high = table[k - 1].high;
  unit->lookup = table;
  unit->lookup_count = n;
  return true;
}

void cover_scanned_unit(comp_unit* unit) {
  if (unit->covered) return;
  unit->covered = true;
  if (build_function_lookup(unit) && unit->lookup_count > 0) {
    // The raised ends never decrease, so the extents arrive sorted by start with growing ends.
    cover_extents(unit, unit->lookup, unit->lookup_count);
  }
  for (variable_record* v = unit->variables; v; v = v->next)
    if (v->has_address && !v->on_stack && v->file && v->name) index_variable(unit->file, v);
}

namespace {

// A unit without ranges answers address queries from its line sequences as well (those that no
// end_sequence closed, which gave it no range).
void cover_unit_rows(comp_unit* unit) {
  if (unit->rows_covered || unit->has_ranges || !unit->lines) return;
  unit->rows_covered = true;
  cover_extents(unit, unit->lines->sequences, unit->lines->sequence_count);
}

}  // namespace

variable_address* variables_at_address(dwarf2_debug_file* file, orx_vma address) {
  if (!file->variables_at) return nullptr;
  return static_cast<variable_address*>(file->variables_at->find(&address));
}

bool smallest_range_at(const function_record* f, orx_vma address, orx_vma* size) {
  bool found = false;
  for (const address_range* r = &f->ranges; r; r = r->next) {
    if (address >= r->low && address < r->high && (!found || range_size(r) < *size)) {
      *size = range_size(r);
      found = true;
    }
  }
  return found;
}

bool prepare_for_address(comp_unit* unit) {
  unit->address_tried = true;
  if (!unit_ensure_scanned(unit)) return false;
  if (!decode_line_rows(unit, unit->lines)) {
    unit->error = true;
    return false;
  }
  cover_unit_rows(unit);
  return true;
}

bool comp_unit_find_nearest_line(comp_unit* unit, orx_vma address, const char** file,
                                 function_record** function, unsigned* line,
                                 unsigned* discriminator) {
  if (!unit_ensure_scanned(unit)) return false;
  function_record* best = nullptr;
  orx_vma best_size = 0;
  uint64_t best_order = 0;
  for_functions_at(unit, address, [&](const function_lookup& e) {
    orx_vma size = 0;
    if (!smallest_range_at(e.function, address, &size)) return;
    if (!best || size < best_size || (size == best_size && e.order > best_order)) {
      best = e.function;
      best_size = size;
      best_order = e.order;
    }
  });
  *function = best;
  if (!prepare_for_address(unit)) return false;
  bool row = find_row_for_address(unit->lines, address, file, line, discriminator);
  return row || best != nullptr;
}

bool comp_unit_find_symbol_line(comp_unit* unit, asymbol* symbol, orx_vma address,
                                const char** file, unsigned* line) {
  if (!unit_ensure_scanned(unit)) return false;
  const char* name = symbol->name ? symbol->name : "";
  if (symbol->flags & SYM_FUNCTION) {
    const function_record* best = nullptr;
    orx_vma best_size = 0;
    uint64_t best_order = 0;
    for_functions_at(unit, address, [&](const function_lookup& e) {
      const function_record* f = e.function;
      if (!f->file || !f->name || !std::strstr(name, f->name)) return;
      orx_vma size = 0;
      if (!smallest_range_at(f, address, &size)) return;
      if (!best || size < best_size || (size == best_size && e.order > best_order)) {
        best = f;
        best_size = size;
        best_order = e.order;
      }
    });
    if (!best) return false;
    *file = best->file;
    *line = best->line;
    return true;
  }
  if (!build_variable_index(unit)) return false;
  variable_record** index = unit->variable_index;
  const uint64_t n = unit->variable_index_count;
  variable_record** it =
      std::lower_bound(index, index + n, address,
                       [](const variable_record* v, orx_vma a) { return v->address < a; });
  for (; it != index + n && (*it)->address == address; ++it) {
    if (std::strstr(name, (*it)->name)) {
      *file = (*it)->file;
      *line = (*it)->line;
      return true;
    }
  }
  return false;
}
