// Searches inside one unit: the innermost function at an address (through a table sorted by
// start with running maximum ends), the line-table row, and the function or variable that a
// symbol names.
#include <algorithm>
#include <cstring>

#include "orx/dwarf/dwarf2.h"

namespace {

orx_vma range_size(const address_range* r) { return r->high - r->low; }

// Builds the unit's function lookup table: one entry per function with ranges, sorted by start,
// then end, then entry order, with each end raised to the largest end so far.
bool build_lookup(comp_unit* unit) {
  if (unit->lookup_built) return unit->lookup != nullptr || unit->lookup_count == 0;
  unit->lookup_built = true;
  uint64_t n = 0;
  for (function_record* f = unit->functions; f; f = f->next)
    if (f->has_ranges) ++n;
  unit->lookup_count = 0;
  if (n == 0) return true;
  auto* table = pool_new_array<function_lookup>(unit->file->abfd, n);
  if (!table) return false;
  uint64_t i = 0;
  uint64_t order = unit->function_count;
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
  std::sort(table, table + n, [](const function_lookup& a, const function_lookup& b) {
    if (a.low != b.low) return a.low < b.low;
    if (a.high != b.high) return a.high < b.high;
    return a.order < b.order;
  });
  for (uint64_t k = 1; k < n; ++k)
    if (table[k].high < table[k - 1].high) table[k].high = table[k - 1].high;
  unit->lookup = table;
  unit->lookup_count = n;
  return true;
}

// Calls fn(entry) for every lookup entry whose extent may contain the address.
template <typename F>
void for_functions_at(comp_unit* unit, orx_vma address, F&& fn) {
  if (!build_lookup(unit) || unit->lookup_count == 0) return;
  const function_lookup* t = unit->lookup;
  const uint64_t n = unit->lookup_count;
  if (address >= t[n - 1].high) return;
  const function_lookup* it = std::upper_bound(
      t, t + n, address, [](orx_vma a, const function_lookup& e) { return a < e.high; });
  for (; it != t + n && it->low <= address; ++it) fn(*it);
}

// The smallest range of `f` containing the address, or 0 when none does.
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
  if (!decode_line_rows(unit, unit->lines)) {
    unit->error = true;
    return false;
  }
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
