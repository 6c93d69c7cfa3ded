// The listing pass of one object: read, add synthetic symbols, filter, order, emit.
#include "tools/listing.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// ---- ordering ---------------------------------------------------------------------------------
//
// Each order decodes what it compares once per symbol into a sort_record and sorts the records;
// no comparison turns an element into a symbol. The comparators below the anonymous namespace
// define the same orders one comparison at a time.

// How a name sorts: absent names first, then empty ones, then the rest by collation.
enum name_kind : uint8_t { name_absent = 0, name_empty = 1, name_present = 2 };

struct sort_record {
  uint64_t name_prefix;  // bytewise collation: the first 8 bytes of the name, big-endian, zero
                         // from its end on
  const char* name;      // the name, or a copy of it that lives as long as the records
  orx_vma number;        // the address, or the size when ordering by size
  std::size_t index;     // the element's position in the array being ordered
  uint8_t kind;          // name_kind
  uint8_t rank;          // by address: 0 undefined, 1 defined; size pass: marker and file tests
};

uint64_t name_prefix_of(const char* name) {
  uint64_t prefix = 0;
  bool ended = false;
  for (int i = 0; i < 8; ++i) {
    unsigned char c = ended ? 0 : static_cast<unsigned char>(name[i]);
    ended = c == 0;
    prefix = prefix << 8 | c;
  }
  return prefix;
}

// Orders two records by name with the sign compare_symbol_names gives the names. Collation goes
// through strcoll on the names themselves: strxfrm keys do not always order names as strcoll
// does (in some locales names that differ only in punctuation come out the other way round).
int compare_record_names(const sort_record& a, const sort_record& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.kind != name_present) return 0;
  if (!bytewise_collation) return std::strcoll(a.name, b.name);
  if (a.name_prefix != b.name_prefix) return a.name_prefix < b.name_prefix ? -1 : 1;
  // Equal prefixes ending in a zero byte: both names ended inside them, at the same place.
  if ((a.name_prefix & 0xff) == 0) return 0;
  return std::strcmp(a.name + 8, b.name + 8);
}

// compare_by_address on records: undefined symbols (rank 0, number 0) first, then by address.
int compare_record_addresses(const sort_record& a, const sort_record& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.number != b.number) return a.number < b.number ? -1 : 1;
  return compare_record_names(a, b);
}

// compare_by_size on records whose number is the size (ascending; descending negates it).
int compare_record_sizes(const sort_record& a, const sort_record& b) {
  if (a.number != b.number) return a.number < b.number ? -1 : 1;
  return compare_record_names(a, b);
}

// Top-down merge sort: the first n/2 records and the other n - n/2 are sorted, then merged
// taking the first half's record whenever compare gives <= 0. This is the merge the C library's
// qsort makes for arrays it can buffer, so the orders are those of qsort with the comparators
// below, ties included (equal symbols keep their table order), even where a locale's collation
// is not a perfectly consistent order.
template <class Compare>
void merge_sort(sort_record* records, std::size_t n, sort_record* buffer, const Compare& compare) {
  if (n <= 1) return;
  std::size_t n1 = n / 2;
  std::size_t n2 = n - n1;
  sort_record* first = records;
  sort_record* second = records + n1;
  merge_sort(first, n1, buffer, compare);
  merge_sort(second, n2, buffer, compare);
  sort_record* out = buffer;
  while (n1 > 0 && n2 > 0) {
    if (compare(*first, *second) <= 0) {
      *out++ = *first++;
      --n1;
    } else {
      *out++ = *second++;
      --n2;
    }
  }
  // What is left of the second half is already in place.
  std::copy(first, first + n1, out);
  std::copy(buffer, buffer + (n - n2), records);
}

// Sorts by `compare`, or by its negation when `descending`.
template <class Compare>
void sort_records(std::vector<sort_record>& records, Compare compare, bool descending) {
  std::vector<sort_record> buffer(records.size());
  if (descending)
    merge_sort(records.data(), records.size(), buffer.data(),
               [&](const sort_record& a, const sort_record& b) { return -compare(a, b); });
  else
    merge_sort(records.data(), records.size(), buffer.data(), compare);
}

// The names of one ordering. A name is used in place when it belongs to its symbol (the pointer
// form of the compact array); otherwise it is copied into one buffer, and while the buffer
// grows the copy is held as its offset in name_prefix. finish() turns offsets into pointers and
// fills in the prefixes.
class name_keys {
 public:
  explicit name_keys(unsigned element_size) : copy_(element_size != sizeof(void*)) {}

  void set(sort_record& record, const char* name) {
    record.kind = !name ? name_absent : !*name ? name_empty : name_present;
    record.name = name;
    record.name_prefix = 0;
    if (record.kind != name_present || !copy_) return;
    record.name = nullptr;
    record.name_prefix = buffer_.size();
    buffer_.insert(buffer_.end(), name, name + std::strlen(name) + 1);
  }

  void finish(std::vector<sort_record>& records) {
    for (sort_record& record : records) {
      if (record.kind != name_present) continue;
      if (!record.name) record.name = buffer_.data() + record.name_prefix;
      record.name_prefix = bytewise_collation ? name_prefix_of(record.name) : 0;
    }
  }

 private:
  bool copy_;
  std::vector<char> buffer_;
};

// Rearranges the elements into the order of `records`.
void apply_order(void* base, unsigned element_size, const std::vector<sort_record>& records) {
  std::vector<orx_byte> sorted(records.size() * element_size);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::memcpy(sorted.data() + i * element_size, element_at(base, records[i].index, element_size),
                element_size);
  if (!sorted.empty()) std::memcpy(base, sorted.data(), sorted.size());
}

// Sorts by name or by address, ascending or descending.
void sort_by_name_or_address(void* base, std::size_t count, unsigned element_size) {
  bool by_address = settings.sort_order == sort_order_kind::by_address;
  std::vector<sort_record> records(count);
  name_keys keys(element_size);
  for (std::size_t i = 0; i < count; ++i) {
    const asymbol* sym = symbol_for_sort(element_at(base, i, element_size), sort_context.scratch_a);
    sort_record& record = records[i];
    record.index = i;
    keys.set(record, sym->name);
    bool defined = !by_address || !orx_is_und_section(sym->section);
    record.rank = defined ? 1 : 0;
    record.number = by_address && defined ? symbol_address(sym) : 0;
  }
  keys.finish(records);
  if (by_address)
    sort_records(records, compare_record_addresses, settings.descending);
  else
    sort_records(records, compare_record_names, settings.descending);
  apply_order(base, element_size, records);
}

// Sorts by the size pass and returns the sized entries (symbols of size 0 left out).
sized_symbol* size_pass(void* base, std::size_t count, unsigned element_size,
                        std::size_t* sized_count) {
  *sized_count = 0;
  if (count == 0) return nullptr;

  // First order: compare_for_size_pass. The section address only breaks ties of addresses, so
  // it is kept beside the records rather than in them.
  std::vector<sort_record> records(count);
  std::vector<orx_vma> section_address(count);
  name_keys keys(element_size);
  for (std::size_t i = 0; i < count; ++i) {
    const asymbol* sym = symbol_for_sort(element_at(base, i, element_size), sort_context.scratch_a);
    sort_record& record = records[i];
    record.index = i;
    keys.set(record, sym->name);
    record.number = symbol_address(sym);
    section_address[i] = sym->section->address;
    record.rank = (names_compiler_marker(sym->name) ? 0 : 2) + (looks_like_file_name(sym) ? 0 : 1);
  }
  keys.finish(records);
  sort_records(
      records,
      [&](const sort_record& a, const sort_record& b) {
        if (a.number != b.number) return a.number < b.number ? -1 : 1;
        orx_vma section_a = section_address[a.index];
        orx_vma section_b = section_address[b.index];
        if (section_a != section_b) return section_a < section_b ? -1 : 1;
        if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
        return compare_record_names(a, b);
      },
      false);
  apply_order(base, element_size, records);

  // Sizes from neighbours in that order; records[i] now describes element i.
  sized_symbol* sized = static_cast<sized_symbol*>(xmalloc(count * sizeof(sized_symbol)));
  std::vector<sort_record> by_size;
  by_size.reserve(count);
  asymbol* scratch[2] = {sort_context.scratch_a, sort_context.scratch_b};
  int which = 0;
  asymbol* current = symbol_for_sort(element_at(base, 0, element_size), scratch[which]);
  for (std::size_t i = 0; i < count; ++i) {
    asymbol* next = nullptr;
    if (i + 1 < count)
      next = symbol_for_sort(element_at(base, i + 1, element_size), scratch[which ^ 1]);
    orx_size_type size = computed_size(sort_context.abfd, current, next);
    if (size != 0) {
      sort_record record = records[i];
      record.number = size;
      record.index = *sized_count;
      by_size.push_back(record);
      sized[(*sized_count)++] = {element_at(base, i, element_size), size};
    }
    current = next;
    which ^= 1;
  }

  // Final order: compare_by_size.
  sort_records(by_size, compare_record_sizes, settings.descending);
  std::vector<sized_symbol> ordered(by_size.size());
  for (std::size_t i = 0; i < by_size.size(); ++i) ordered[i] = sized[by_size[i].index];
  std::copy(ordered.begin(), ordered.end(), sized);
  return sized;
}

void order_symbols(orx* abfd, bool dynamic, void* base, std::size_t count, unsigned element_size,
                   sized_symbol** sized, std::size_t* sized_count) {
  sort_context.abfd = abfd;
  sort_context.dynamic = dynamic;
  sort_context.scratch_a = orx_new_symbol(abfd);
  sort_context.scratch_b = orx_new_symbol(abfd);
  if (!sort_context.scratch_a || !sort_context.scratch_b) report_library_fatal(abfd->file_name);

  if (settings.sort_order == sort_order_kind::by_size)
    *sized = size_pass(base, count, element_size, sized_count);
  else if (count > 1)
    sort_by_name_or_address(base, count, element_size);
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
