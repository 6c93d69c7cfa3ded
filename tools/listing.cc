// The listing pass of one object: read, add synthetic symbols, filter, order, emit.
#include "tools/listing.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "support/xalloc.h"
#include "tools/annotate.h"
#include "tools/diagnostics.h"
#include "tools/layouts.h"
#include "tools/settings.h"

sort_context_record sort_context{};

namespace {

bool bytewise_collation = true;

const orx_byte* element_at(void* base, std::size_t index, unsigned element_size) {
  return static_cast<const orx_byte*>(base) + index * element_size;
}

// Turns a compact element into a symbol for the comparators; failure ends the run.
asymbol* symbol_for_sort(const void* element, asymbol* scratch) {
  asymbol* sym =
      orx_compact_to_symbol(sort_context.abfd, sort_context.dynamic, element, scratch);
  if (!sym) report_library_fatal(sort_context.abfd->file_name);
  return sym;
}

orx_vma symbol_address(const asymbol* sym) { return sym->section->address + sym->value; }

bool names_compiler_marker(const char* name) {
  return name && (std::strstr(name, "qrv_compiled") || std::strstr(name, "xvc2_compiled"));
}

bool looks_like_file_name(const asymbol* sym) {
  if (sym->flags & SYM_FILE) return true;
  const char* name = sym->name;
  if (!name) return false;
  std::size_t n = std::strlen(name);
  return n > 2 && name[n - 2] == '.' && (name[n - 1] == 'o' || name[n - 1] == 'a');
}

void warn_no_symbols(orx* abfd) {
  if (!settings.silence_no_symbols) report_warning("%s: no symbols", abfd->file_name);
}

void warn_lto(orx* abfd) {
  settings.lto_warning_pending = false;
  report_warning("%s: plugin needed to handle lto object", abfd->file_name);
}

// Whether the filter keeps `sym`.
bool keep_symbol(orx* abfd, asymbol* sym) {
  flagword flags = sym->flags;
  bool undefined = orx_is_und_section(sym->section);
  bool keep;
  if (settings.only_undefined)
    keep = undefined;
  else if (settings.globals_only)
    keep = (flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) || undefined ||
           orx_is_com_section(sym->section);
  else if (settings.drop_weak)
    keep = !(flags & SYM_WEAK);
  else
    keep = true;
  if (!keep) return false;

  if (!settings.show_debugging && (flags & SYM_DEBUGGING)) return false;
  if (settings.sort_order == sort_order_kind::by_size &&
      (orx_is_abs_section(sym->section) || undefined))
    return false;
  if (settings.only_defined && undefined) return false;
  if (orx_is_special_symbol(abfd, sym) && !settings.keep_special) return false;
  return true;
}

// Compacts the kept elements to the front of the array; returns their number.
std::size_t filter_symbols(orx* abfd, bool dynamic, void* base, std::size_t count,
                           unsigned element_size) {
  asymbol* scratch = orx_new_symbol(abfd);
  if (!scratch) report_library_fatal(abfd->file_name);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const orx_byte* element = element_at(base, i, element_size);
    asymbol* sym = orx_compact_to_symbol(abfd, dynamic, element, scratch);
    if (!sym) continue;
    if (settings.lto_warning_pending && is_lto_marker_name(sym->name)) warn_lto(abfd);
    if (!sym->section || !keep_symbol(abfd, sym)) continue;
    if (kept != i) {
      std::memcpy(static_cast<orx_byte*>(base) + kept * element_size, element, element_size);
    }
    ++kept;
  }
  return kept;
}

// The size a symbol is listed with under --size-sort.
orx_size_type computed_size(orx* abfd, const asymbol* current, const asymbol* next) {
  bool plain = !(current->flags & (SYM_SECTION | SYM_SYNTHETIC));
  if (plain && orx_get_flavour(abfd) == orx_flavour_elf) return orx_elf_symbol_size(current);
  if (plain && orx_is_com_section(current->section)) return current->value;
  if (next && next->section == current->section)
    return symbol_address(next) - symbol_address(current);
  return current->section->size - current->value;
}

// Sorts by the size pass and returns the sized entries (symbols of size 0 left out).
sized_symbol* size_pass(void* base, std::size_t count, unsigned element_size,
                        std::size_t* sized_count) {
  *sized_count = 0;
  if (count == 0) return nullptr;
  std::qsort(base, count, element_size, compare_for_size_pass);

  sized_symbol* sized = static_cast<sized_symbol*>(xmalloc(count * sizeof(sized_symbol)));
  asymbol* scratch[2] = {sort_context.scratch_a, sort_context.scratch_b};
  int which = 0;
  asymbol* current = symbol_for_sort(element_at(base, 0, element_size), scratch[which]);
  for (std::size_t i = 0; i < count; ++i) {
    asymbol* next = nullptr;
    if (i + 1 < count)
      next = symbol_for_sort(element_at(base, i + 1, element_size), scratch[which ^ 1]);
    orx_size_type size = computed_size(sort_context.abfd, current, next);
    if (size != 0) sized[(*sized_count)++] = {element_at(base, i, element_size), size};
    current = next;
    which ^= 1;
  }
  std::qsort(sized, *sized_count, sizeof(sized_symbol), compare_by_size);
  return sized;
}

void order_symbols(orx* abfd, bool dynamic, void* base, std::size_t count, unsigned element_size,
                   sized_symbol** sized, std::size_t* sized_count) {
  sort_context.abfd = abfd;
  sort_context.dynamic = dynamic;
  sort_context.scratch_a = orx_new_symbol(abfd);
  sort_context.scratch_b = orx_new_symbol(abfd);
  if (!sort_context.scratch_a || !sort_context.scratch_b) report_library_fatal(abfd->file_name);

  if (settings.sort_order == sort_order_kind::by_size) {
    *sized = size_pass(base, count, element_size, sized_count);
    return;
  }
  using comparator = int (*)(const void*, const void*);
  static const comparator table[2][2] = {
      {compare_by_name, compare_by_name_reversed},
      {compare_by_address, compare_by_address_reversed},
  };
  comparator cmp =
      table[settings.sort_order == sort_order_kind::by_address][settings.descending ? 1 : 0];
  if (count > 1) std::qsort(base, count, element_size, cmp);
}

// Appends the synthetic symbols to a pointer-form array; returns the new count.
std::size_t add_synthetic_symbols(orx* abfd, bool dynamic, void** array, std::size_t count,
                                  asymbol** synthetic) {
  long made;
  if (dynamic) {
    made = orx_make_synthetic_symbols(abfd, 0, nullptr, static_cast<long>(count),
                                      static_cast<asymbol**>(*array), synthetic);
  } else {
    asymbol** dynamic_symbols = nullptr;
    long dynamic_count = 0;
    long bound = orx_dynamic_symbol_table_bound(abfd);
    if (bound > 0) {
      dynamic_symbols = static_cast<asymbol**>(xmalloc(static_cast<std::size_t>(bound)));
      dynamic_count = orx_read_dynamic_symbol_table(abfd, dynamic_symbols);
      if (dynamic_count < 0) dynamic_count = 0;
    }
    made = orx_make_synthetic_symbols(abfd, static_cast<long>(count),
                                      static_cast<asymbol**>(*array), dynamic_count,
                                      dynamic_symbols, synthetic);
    std::free(dynamic_symbols);
  }
  if (made <= 0 || !*synthetic) return count;

  std::size_t added = static_cast<std::size_t>(made);
  asymbol** grown = static_cast<asymbol**>(xrealloc(*array, (count + added + 1) * sizeof(asymbol*)));
  for (std::size_t i = 0; i < added; ++i) grown[count + i] = &(*synthetic)[i];
  grown[count + added] = nullptr;
  *array = grown;
  return count + added;
}

}  // namespace

void choose_name_collation() {
  const char* name = std::setlocale(LC_COLLATE, nullptr);
  bytewise_collation = !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

int compare_symbol_names(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  return bytewise_collation ? std::strcmp(a, b) : std::strcoll(a, b);
}

bool is_lto_marker_name(const char* name) {
  return name && (std::strcmp(name, "__qrv_lto_slim") == 0 ||
                  std::strcmp(name, "___qrv_lto_slim") == 0);
}

int compare_by_name(const void* a, const void* b) {
  const asymbol* sa = symbol_for_sort(a, sort_context.scratch_a);
  const asymbol* sb = symbol_for_sort(b, sort_context.scratch_b);
  return compare_symbol_names(sa->name, sb->name);
}

int compare_by_name_reversed(const void* a, const void* b) { return -compare_by_name(a, b); }

int compare_by_address(const void* a, const void* b) {
  const asymbol* sa = symbol_for_sort(a, sort_context.scratch_a);
  const asymbol* sb = symbol_for_sort(b, sort_context.scratch_b);
  bool undefined_a = orx_is_und_section(sa->section);
  bool undefined_b = orx_is_und_section(sb->section);
  if (undefined_a) return undefined_b ? compare_by_name(a, b) : -1;
  if (undefined_b) return 1;
  orx_vma address_a = symbol_address(sa);
  orx_vma address_b = symbol_address(sb);
  if (address_a != address_b) return address_a < address_b ? -1 : 1;
  return compare_by_name(a, b);
}

int compare_by_address_reversed(const void* a, const void* b) { return -compare_by_address(a, b); }

int compare_for_size_pass(const void* a, const void* b) {
  const asymbol* sa = symbol_for_sort(a, sort_context.scratch_a);
  const asymbol* sb = symbol_for_sort(b, sort_context.scratch_b);
  orx_vma address_a = symbol_address(sa);
  orx_vma address_b = symbol_address(sb);
  if (address_a != address_b) return address_a < address_b ? -1 : 1;
  if (sa->section->address != sb->section->address)
    return sa->section->address < sb->section->address ? -1 : 1;
  bool marker_a = names_compiler_marker(sa->name);
  bool marker_b = names_compiler_marker(sb->name);
  if (marker_a != marker_b) return marker_a ? -1 : 1;
  bool file_a = looks_like_file_name(sa);
  bool file_b = looks_like_file_name(sb);
  if (file_a != file_b) return file_a ? -1 : 1;
  return compare_by_name(a, b);
}

int compare_by_size(const void* a, const void* b) {
  const sized_symbol* sa = static_cast<const sized_symbol*>(a);
  const sized_symbol* sb = static_cast<const sized_symbol*>(b);
  if (sa->size != sb->size) {
    bool smaller = sa->size < sb->size;
    return smaller != settings.descending ? -1 : 1;
  }
  return settings.descending ? compare_by_name_reversed(sa->element, sb->element)
                             : compare_by_name(sa->element, sb->element);
}

void list_object_symbols(orx* abfd, orx* archive) {
  bool dynamic = settings.use_dynamic_table;
  if (!dynamic && !(abfd->flags & FILE_HAS_SYMBOLS)) {
    warn_no_symbols(abfd);
    return;
  }

  void* array = nullptr;
  unsigned element_size = 0;
  long read = orx_read_compact_symbols(abfd, dynamic, &array, &element_size);
  if (read <= 0 || !array || element_size == 0) {
    std::free(array);
    warn_no_symbols(abfd);
    return;
  }
  std::size_t count = static_cast<std::size_t>(read);

  asymbol* synthetic = nullptr;
  if (settings.add_synthetic && element_size == sizeof(void*))
    count = add_synthetic_symbols(abfd, dynamic, &array, count, &synthetic);

  if (abfd->lto_kind == orx_lto_slim) warn_lto(abfd);

  count = filter_symbols(abfd, dynamic, array, count, element_size);

  sized_symbol* sized = nullptr;
  std::size_t sized_count = 0;
  if (settings.sort_order != sort_order_kind::unsorted)
    order_symbols(abfd, dynamic, array, count, element_size, &sized, &sized_count);

  asymbol* scratch = orx_new_symbol(abfd);
  if (!scratch) report_library_fatal(abfd->file_name);
  if (settings.sort_order == sort_order_kind::by_size) {
    for (std::size_t i = 0; i < sized_count; ++i) {
      asymbol* sym = orx_compact_to_symbol(abfd, dynamic, sized[i].element, scratch);
      if (!sym) report_library_fatal(abfd->file_name);
      emit_symbol(abfd, sym, sized[i].size, archive);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      asymbol* sym = orx_compact_to_symbol(abfd, dynamic, element_at(array, i, element_size),
                                           scratch);
      if (!sym) report_library_fatal(abfd->file_name);
      emit_symbol(abfd, sym, 0, archive);
    }
  }

  release_line_cache(abfd);
  std::free(synthetic);
  std::free(array);
  std::free(sized);
}
