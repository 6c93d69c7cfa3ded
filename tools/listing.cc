// The listing pass of one object: read, add synthetic symbols, filter, order, emit.
#include "tools/listing.h"

#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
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
  asymbol* sym = orx_compact_to_symbol(sort_context.abfd, sort_context.dynamic, element, scratch);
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
  // The sort records number the elements in 32 bits; no table in memory comes near that.
  if (count > UINT32_MAX) xmalloc_failed(SIZE_MAX);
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

// Bytewise collation compares the first name_key_bytes of each name inside the record; only
// names that agree that far are read again. Most names differ within 24 bytes, and reading a
// name during the sort is a cache miss, as the names are visited in no useful order.
constexpr int name_key_bytes = 24;
constexpr int name_key_parts = name_key_bytes / 8;

struct sort_record {
  uint64_t name_key[name_key_parts];  // bytewise collation: the name's first bytes as
                                      // big-endian numbers, zero from its end on
  const char* name;                   // the name, or a copy of it that lives as long as the records
  orx_vma number;                     // the address, or the size when ordering by size
  uint32_t index;                     // the element's position in the array being ordered
  uint8_t kind;                       // name_kind
  uint8_t rank;  // by address: 0 undefined, 1 defined; size pass: marker and file tests
};

// Fills the record's name key; reads no byte after the name's terminator.
void set_name_key(sort_record& record) {
  const char* name = record.name;
  bool ended = false;
  for (uint64_t& part : record.name_key) {
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) {
      unsigned char c = ended ? 0 : static_cast<unsigned char>(*name++);
      ended = c == 0;
      key = key << 8 | c;
    }
    part = key;
  }
}

// Orders two records by name with the sign compare_symbol_names gives the names. Collation goes
// through strcoll on the names themselves: strxfrm keys do not always order names as strcoll
// does (in some locales names that differ only in punctuation come out the other way round).
int compare_record_names(const sort_record& a, const sort_record& b) {
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.kind != name_present) return 0;
  if (!bytewise_collation) return std::strcoll(a.name, b.name);
  // Equal key parts ending in a zero byte: both names ended inside them, at the same place.
  for (int i = 0; i < name_key_parts; ++i) {
    if (a.name_key[i] != b.name_key[i]) return a.name_key[i] < b.name_key[i] ? -1 : 1;
    if ((a.name_key[i] & 0xff) == 0) return 0;
  }
  return std::strcmp(a.name + name_key_bytes, b.name + name_key_bytes);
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
// is not a perfectly consistent order. Only the first half moves out to `buffer` (n/2 records)
// for the merge; the output never overtakes the unmerged part of the second half.
template <class Compare>
void merge_sort(sort_record* records, std::size_t n, sort_record* buffer, const Compare& compare) {
  if (n <= 1) return;
  std::size_t n1 = n / 2;
  std::size_t n2 = n - n1;
  merge_sort(records, n1, buffer, compare);
  merge_sort(records + n1, n2, buffer, compare);
  std::copy(records, records + n1, buffer);
  const sort_record* first = buffer;
  const sort_record* first_end = buffer + n1;
  const sort_record* second = records + n1;
  const sort_record* second_end = records + n;
  sort_record* out = records;
  while (first != first_end && second != second_end) {
    if (compare(*first, *second) <= 0)
      *out++ = *first++;
    else
      *out++ = *second++;
  }
  // What is left of the second half is already in place.
  std::copy(first, first_end, out);
}

// An array of records that is not zero-filled: every record is written before it is read.
struct record_array {
  explicit record_array(std::size_t n) : data(new sort_record[n]), size(n) {
    advise_huge_pages(data.get(), n * sizeof(sort_record));
  }
  sort_record& operator[](std::size_t i) { return data[i]; }
  const sort_record& operator[](std::size_t i) const { return data[i]; }
  std::unique_ptr<sort_record[]> data;
  std::size_t size;
};

// Sorts by `compare`, or by its negation when `descending`. `compare` is a function object, so
// that the merge calls it inline.
template <class Compare>
void sort_records(sort_record* records, std::size_t n, Compare compare, bool descending) {
  record_array buffer(n / 2);
  if (descending)
    merge_sort(records, n, buffer.data.get(),
               [&](const sort_record& a, const sort_record& b) { return -compare(a, b); });
  else
    merge_sort(records, n, buffer.data.get(), compare);
}

constexpr auto by_record_names = [](const sort_record& a, const sort_record& b) {
  return compare_record_names(a, b);
};
constexpr auto by_record_addresses = [](const sort_record& a, const sort_record& b) {
  return compare_record_addresses(a, b);
};
constexpr auto by_record_sizes = [](const sort_record& a, const sort_record& b) {
  return compare_record_sizes(a, b);
};

// The names of one ordering. A name is used in place when it belongs to its symbol (the pointer
// form of the compact array); otherwise it is copied into one buffer, and while the buffer
// grows the copy is held as its offset in name_key[0]. finish() turns offsets into pointers and
// fills in the keys.
class name_keys {
 public:
  explicit name_keys(unsigned element_size) : copy_(element_size != sizeof(void*)) {}

  void set(sort_record& record, const char* name) {
    record.kind = !name ? name_absent : !*name ? name_empty : name_present;
    record.name = name;
    for (uint64_t& part : record.name_key) part = 0;
    if (record.kind != name_present) return;
    if (!copy_) {
      if (bytewise_collation) set_name_key(record);
      return;
    }
    record.name = nullptr;
    record.name_key[0] = buffer_.size();
    buffer_.insert(buffer_.end(), name, name + std::strlen(name) + 1);
  }

  void finish(record_array& records) {
    if (!copy_) return;
    for (std::size_t i = 0; i < records.size; ++i) {
      sort_record& record = records[i];
      if (record.kind != name_present) continue;
      record.name = buffer_.data() + record.name_key[0];
      record.name_key[0] = 0;
      if (bytewise_collation) set_name_key(record);
    }
  }

 private:
  bool copy_;
  std::vector<char> buffer_;
};

// Rearranges the elements into the order of `records`.
void apply_order(void* base, unsigned element_size, const record_array& records) {
  if (records.size == 0) return;
  std::unique_ptr<orx_byte[]> sorted(new orx_byte[records.size * element_size]);
  for (std::size_t i = 0; i < records.size; ++i)
    std::memcpy(sorted.get() + i * element_size, element_at(base, records[i].index, element_size),
                element_size);
  std::memcpy(base, sorted.get(), records.size * element_size);
}

// Sorts by name or by address, ascending or descending.
void sort_by_name_or_address(void* base, std::size_t count, unsigned element_size) {
  bool by_address = settings.sort_order == sort_order_kind::by_address;
  record_array records(count);
  name_keys keys(element_size);
  for (std::size_t i = 0; i < count; ++i) {
    const asymbol* sym = symbol_for_sort(element_at(base, i, element_size), sort_context.scratch_a);
    sort_record& record = records[i];
    record.index = static_cast<uint32_t>(i);
    keys.set(record, sym->name);
    bool defined = !by_address || !orx_is_und_section(sym->section);
    record.rank = defined ? 1 : 0;
    record.number = by_address && defined ? symbol_address(sym) : 0;
  }
  keys.finish(records);
  if (by_address)
    sort_records(records.data.get(), count, by_record_addresses, settings.descending);
  else
    sort_records(records.data.get(), count, by_record_names, settings.descending);
  apply_order(base, element_size, records);
}

// Sorts by the size pass and returns the sized entries (symbols of size 0 left out).
sized_symbol* size_pass(void* base, std::size_t count, unsigned element_size,
                        std::size_t* sized_count) {
  *sized_count = 0;
  if (count == 0) return nullptr;

  // First order: compare_for_size_pass. The section address only breaks ties of addresses, so
  // it is kept beside the records rather than in them.
  record_array records(count);
  std::unique_ptr<orx_vma[]> section_address(new orx_vma[count]);
  name_keys keys(element_size);
  for (std::size_t i = 0; i < count; ++i) {
    const asymbol* sym = symbol_for_sort(element_at(base, i, element_size), sort_context.scratch_a);
    sort_record& record = records[i];
    record.index = static_cast<uint32_t>(i);
    keys.set(record, sym->name);
    record.number = symbol_address(sym);
    section_address[i] = sym->section->address;
    record.rank = (names_compiler_marker(sym->name) ? 0 : 2) + (looks_like_file_name(sym) ? 0 : 1);
  }
  keys.finish(records);
  sort_records(
      records.data.get(), count,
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
      record.index = static_cast<uint32_t>(*sized_count);
      by_size.push_back(record);
      sized[(*sized_count)++] = {element_at(base, i, element_size), size};
    }
    current = next;
    which ^= 1;
  }

  // Final order: compare_by_size.
  sort_records(by_size.data(), by_size.size(), by_record_sizes, settings.descending);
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

// After sorting, the symbols are visited in no useful memory order, and each symbol line first
// waits for its symbol record, then for its name and section. In the pointer form the records
// ahead are known, so they are fetched early: the record `far` lines ahead, then its name and
// section `near` lines ahead, by which time the record has arrived.
constexpr std::size_t prefetch_far = 16;
constexpr std::size_t prefetch_near = 8;

void prefetch_symbol(const asymbol* sym) { __builtin_prefetch(sym); }

void prefetch_symbol_fields(const asymbol* sym) {
  __builtin_prefetch(sym->name);
  __builtin_prefetch(sym->section);
}

// The symbol record of a pointer-form element.
const asymbol* pointer_element(const void* element) {
  const asymbol* sym;
  std::memcpy(&sym, element, sizeof sym);
  return sym;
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
    made =
        orx_make_synthetic_symbols(abfd, static_cast<long>(count), static_cast<asymbol**>(*array),
                                   dynamic_count, dynamic_symbols, synthetic);
    std::free(dynamic_symbols);
  }
  if (made <= 0 || !*synthetic) return count;

  std::size_t added = static_cast<std::size_t>(made);
  asymbol** grown =
      static_cast<asymbol**>(xrealloc(*array, (count + added + 1) * sizeof(asymbol*)));
  for (std::size_t i = 0; i < added; ++i) grown[count + i] = &(*synthetic)[i];
  grown[count + added] = nullptr;
  *array = grown;
  return count + added;
}

}  // namespace

void choose_name_collation() {
  const char* name = std::setlocale(LC_COLLATE, nullptr);
  bytewise_collation = !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
#ifdef __GLIBC__
  // In the GNU C library, a locale without collation rules (such as C.UTF-8) has strcoll
  // compare with strcmp.
  if (!bytewise_collation)
    bytewise_collation =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nl_langinfo(_NL_COLLATE_NRULES))) == 0;
#endif
}

int compare_symbol_names(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  return bytewise_collation ? std::strcmp(a, b) : std::strcoll(a, b);
}

bool is_lto_marker_name(const char* name) {
  // Both spellings begin with two underscores; most names do not.
  if (!name || name[0] != '_' || name[1] != '_') return false;
  return std::strcmp(name, "__qrv_lto_slim") == 0 || std::strcmp(name, "___qrv_lto_slim") == 0;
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
  // Every element left after filtering turned into a symbol, so in the pointer form every
  // element is a symbol record.
  bool pointers = element_size == sizeof(void*);
  if (settings.sort_order == sort_order_kind::by_size) {
    for (std::size_t i = 0; i < sized_count; ++i) {
      if (pointers) {
        if (i + prefetch_far < sized_count)
          prefetch_symbol(pointer_element(sized[i + prefetch_far].element));
        if (i + prefetch_near < sized_count)
          prefetch_symbol_fields(pointer_element(sized[i + prefetch_near].element));
      }
      asymbol* sym = orx_compact_to_symbol(abfd, dynamic, sized[i].element, scratch);
      if (!sym) report_library_fatal(abfd->file_name);
      emit_symbol(abfd, sym, sized[i].size, archive);
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      if (pointers) {
        if (i + prefetch_far < count)
          prefetch_symbol(pointer_element(element_at(array, i + prefetch_far, element_size)));
        if (i + prefetch_near < count)
          prefetch_symbol_fields(
              pointer_element(element_at(array, i + prefetch_near, element_size)));
      }
      asymbol* sym =
          orx_compact_to_symbol(abfd, dynamic, element_at(array, i, element_size), scratch);
      if (!sym) report_library_fatal(abfd->file_name);
      emit_symbol(abfd, sym, 0, archive);
    }
  }

  release_line_cache(abfd);
  std::free(synthetic);
  std::free(array);
  std::free(sized);
}
