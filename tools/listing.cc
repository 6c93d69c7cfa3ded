// The listing pass of one object: read, add synthetic symbols, filter, order, emit.
#include "tools/listing.h"

#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/xalloc.h"
#include "tools/annotate.h"
#include "tools/diagnostics.h"
#include "tools/json.h"
#include "tools/layouts.h"
#include "tools/output.h"
#include "tools/settings.h"
#include "tools/threads.h"

sort_context_record sort_context{};

namespace {

// How names are compared: bytewise, by strcoll with the primary-level collation keys deciding
// first where they can, or by strcoll alone.
enum class name_collation : uint8_t { bytewise, primary_keys, strcoll_only };
name_collation collation = name_collation::bytewise;

const orx_byte* element_at(void* base, std::size_t index, unsigned element_size) {
  return static_cast<const orx_byte*>(base) + index * element_size;
}

// The symbol record of a pointer-form element.
const asymbol* pointer_element(const void* element) {
  const asymbol* sym;
  std::memcpy(&sym, element, sizeof sym);
  return sym;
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
  json_no_symbols();  // --json: a record for the object, also under --quiet
}

void warn_lto(orx* abfd) {
  settings.lto_warning_pending = false;
  report_warning("%s: plugin needed to handle lto object", abfd->file_name);
}

// Whether the symbols of a listing may be looked at on several threads: the static symbols of
// ELF and COFF objects in the pointer form. What the filter and the layouts ask of them (flags,
// section, name, the vector's summary, the ELF size, type and version) only reads the symbol,
// its section and tables finished before the listing: these vectors have no special-symbol
// test, and a static symbol carries no version. Dynamic symbols are left to one thread, as the
// ELF version lookup gathers its needed-version names on first use.
bool symbols_read_side_by_side(orx* abfd, bool dynamic, bool pointers) {
  if (dynamic || !pointers) return false;
  orx_flavour flavour = orx_get_flavour(abfd);
  return flavour == orx_flavour_elf || flavour == orx_flavour_coff;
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

// Below this many symbols one thread filters them: starting threads costs more.
constexpr std::size_t parallel_filter_min = 1 << 15;

// The filter over a pointer-form array on every thread, for vectors whose symbols the filter
// only reads (see symbols_read_side_by_side): each thread marks the symbols of its range, and
// the kept ones are then compacted in order. A compiler marker anywhere gives the one warning
// the serial filter would have given on meeting it; nothing else is written while filtering.
std::size_t filter_pointers_side_by_side(orx* abfd, asymbol** symbols, std::size_t count) {
  std::unique_ptr<bool[]> keep(new bool[count]);
  bool look_for_marker = settings.lto_warning_pending;
  std::atomic<bool> marker_seen{false};
  for_each_range(count, parallel_filter_min, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      asymbol* sym = symbols[i];
      if (look_for_marker && is_lto_marker_name(sym->name))
        marker_seen.store(true, std::memory_order_relaxed);
      keep[i] = sym->section && keep_symbol(abfd, sym);
    }
  });
  if (marker_seen.load()) warn_lto(abfd);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (keep[i]) symbols[kept++] = symbols[i];
  return kept;
}

// Compacts the kept elements to the front of the array; returns their number.
std::size_t filter_symbols(orx* abfd, bool dynamic, void* base, std::size_t count,
                           unsigned element_size) {
  if (count >= parallel_filter_min && listing_threads() > 1 &&
      symbols_read_side_by_side(abfd, dynamic, element_size == sizeof(void*)))
    return filter_pointers_side_by_side(abfd, static_cast<asymbol**>(base), count);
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
// Each order decodes what it compares once per symbol into a 16-byte sort_record (24 bytes for
// names under primary keys) and sorts the records; no comparison turns an element into a symbol.
// The records point at the symbols: in the pointer form the compact array holds them, otherwise one
// copy is made per element (see symbol_copies). While the records are sorted the array of symbol
// pointers is not needed, so it serves as the merge's buffer, and it is refilled from the sorted
// records: a big listing holds the symbols, their pointers and the records, nothing more. The
// comparators below the anonymous namespace define the same orders one comparison at a time.

// How a name sorts: absent names first, then empty ones, then the rest by collation.
enum name_kind : uint8_t { name_absent = 0, name_empty = 1, name_present = 2 };

name_kind kind_of(const char* name) {
  return !name ? name_absent : !*name ? name_empty : name_present;
}

// ---- collation keys ---------------------------------------------------------------------------
//
// strxfrm (GNU C library) writes a name's collation key level by level: the primary weights of
// all its characters, then a byte 1, then the secondary weights, and so on. Its keys do not
// always order names as strcoll does: names whose primary weights are all equal (they differ
// only in case, in accents or in the place of ignored punctuation such as '_', '$' or '.', or in
// invalid UTF-8) can come out the other way round at the later levels, in en_US.UTF-8, de_DE,
// sv_SE, da_DK and tr_TR alike. Where the primary weights differ, the keys and strcoll agreed
// in every measurement (millions of pairs of names built from mixed case, punctuation, digits,
// non-ASCII letters, combining marks and invalid UTF-8, in six locales): strcoll compares all
// primary weights before any other level. So the sort records keep the start of the primary
// weights, decide by them where they differ, and ask strcoll where they do not: every
// comparison has strcoll's sign, so the merge gives strcoll's order, ties included.
constexpr char primary_level_end = '\1';

// A growable buffer for strxfrm keys.
class primary_key_scratch {
 public:
  // The collation key of `name`, ending in a zero byte; valid until the next call.
  const char* key(const char* name) {
    std::size_t n = std::strxfrm(buffer_.get(), name, size_);
    if (n >= size_) {
      size_ = n + 1;
      buffer_.reset(static_cast<char*>(xmalloc(size_)));
      std::strxfrm(buffer_.get(), name, size_);
    }
    return buffer_.get();
  }

 private:
  std::size_t size_ = 256;
  std::unique_ptr<char, free_deleter> buffer_{static_cast<char*>(xmalloc(size_))};
};

// Whether the records can order by primary keys here: the keys have the layout described above,
// and a few names with different primary weights sort by them as strcoll sorts them.
bool primary_keys_usable() {
#ifdef __GLIBC__
  primary_key_scratch scratch;
  const char* key = scratch.key("a");
  if (key[0] == '\0' || key[0] == primary_level_end || !std::strchr(key, primary_level_end))
    return false;
  static const char* const probes[][2] = {
      {"a", "b"},      {"b", "A"}, {"a_b", "ab_"}, {"x9", "x10"}, {"_Z3foo", "_ZN3foo"},
      {"Sym", "sym_"}, {"a", "ab"}};
  for (const auto& probe : probes) {
    std::string a = scratch.key(probe[0]);
    std::string b = scratch.key(probe[1]);
    a.resize(a.find(primary_level_end));
    b.resize(b.find(primary_level_end));
    int by_keys = a.compare(b);
    int by_strcoll = std::strcoll(probe[0], probe[1]);
    if (by_keys != 0 && (by_keys < 0) != (by_strcoll < 0)) return false;
  }
  return true;
#else
  return false;
#endif
}

// The record of one symbol. A symbol's address is a multiple of 4, so its two low bits carry a
// tag: the name's kind in the name order, a rank in the others.
struct sort_record {
  uint64_t key;      // name order: the name's first key bytes; other orders: address or size
  uintptr_t tagged;  // the symbol's address with the tag
};
static_assert(sizeof(sort_record) == 2 * sizeof(asymbol*));
static_assert(alignof(asymbol) >= 4);
constexpr uintptr_t tag_mask = 3;

// The record of the name order under primary keys: primary weights take one to three bytes per
// character, so the key is twice as long.
struct collation_record {
  uint64_t key[2];
  uintptr_t tagged;
};

template <class Record>
Record make_record(const asymbol* sym, unsigned tag) {
  Record r{};
  r.tagged = reinterpret_cast<uintptr_t>(sym) | tag;
  return r;
}
sort_record make_record(uint64_t key, const asymbol* sym, unsigned tag) {
  sort_record r = make_record<sort_record>(sym, tag);
  r.key = key;
  return r;
}
template <class Record>
const asymbol* record_symbol(const Record& r) {
  return reinterpret_cast<const asymbol*>(r.tagged & ~tag_mask);
}
template <class Record>
unsigned record_tag(const Record& r) {
  return static_cast<unsigned>(r.tagged & tag_mask);
}

// The name order compares the first bytes of each name's key inside the record: under bytewise
// collation the name's own bytes, under primary keys the start of its primary weights. Only
// names whose keys agree that far are read again: reading a name during the sort is a cache
// miss, as the names are visited in no useful order.
//
// Packs the bytes of `key` before its first byte `end` or its terminator (as many as `words`
// hold) into them as big-endian numbers, zero after them.
void pack_name_key(const char* key, char end, uint64_t* words, int count) {
  bool ended = false;
  for (int w = 0; w < count; ++w) {
    uint64_t packed = 0;
    for (int i = 0; i < 8; ++i) {
      if (!ended) ended = *key == end || *key == '\0';
      packed = packed << 8 | (ended ? 0 : static_cast<unsigned char>(*key++));
    }
    words[w] = packed;
  }
}

// The name order's record under bytewise collation or strcoll alone (key zero).
sort_record name_record(const asymbol* sym) {
  name_kind kind = kind_of(sym->name);
  sort_record r = make_record(0, sym, kind);
  if (kind == name_present && collation == name_collation::bytewise)
    pack_name_key(sym->name, '\0', &r.key, 1);
  return r;
}

// The name order's record under primary keys.
collation_record name_record(const asymbol* sym, primary_key_scratch& scratch) {
  name_kind kind = kind_of(sym->name);
  auto r = make_record<collation_record>(sym, kind);
  if (kind == name_present) pack_name_key(scratch.key(sym->name), primary_level_end, r.key, 2);
  return r;
}

// Orders two records by name with the sign compare_symbol_names gives the names, under strcoll
// alone (the bytewise order sorts by the keys, see sort_bytewise_names).
int compare_record_names(const sort_record& a, const sort_record& b) {
  unsigned kind_a = record_tag(a);
  unsigned kind_b = record_tag(b);
  if (kind_a != kind_b) return kind_a < kind_b ? -1 : 1;
  if (kind_a != name_present) return 0;
  return std::strcoll(record_symbol(a)->name, record_symbol(b)->name);
}

int compare_record_names(const collation_record& a, const collation_record& b) {
  unsigned kind_a = record_tag(a);
  unsigned kind_b = record_tag(b);
  if (kind_a != kind_b) return kind_a < kind_b ? -1 : 1;
  if (kind_a != name_present) return 0;
  // Primary weights that differ: strcoll orders the names alike (see above).
  if (a.key[0] != b.key[0]) return a.key[0] < b.key[0] ? -1 : 1;
  if (a.key[1] != b.key[1]) return a.key[1] < b.key[1] ? -1 : 1;
  return std::strcoll(record_symbol(a)->name, record_symbol(b)->name);
}

// compare_by_address on records tagged 0 for undefined symbols (key 0) and 1 for defined ones.
int compare_record_addresses(const sort_record& a, const sort_record& b) {
  unsigned rank_a = record_tag(a);
  unsigned rank_b = record_tag(b);
  if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  return compare_symbol_names(record_symbol(a)->name, record_symbol(b)->name);
}

// compare_for_size_pass on records keyed by address and tagged with the marker and file tests.
int compare_record_size_pass(const sort_record& a, const sort_record& b) {
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  const asymbol* sym_a = record_symbol(a);
  const asymbol* sym_b = record_symbol(b);
  if (sym_a->section->address != sym_b->section->address)
    return sym_a->section->address < sym_b->section->address ? -1 : 1;
  unsigned rank_a = record_tag(a);
  unsigned rank_b = record_tag(b);
  if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
  return compare_symbol_names(sym_a->name, sym_b->name);
}

// compare_by_size on records keyed by size (ascending; descending negates it).
int compare_record_sizes(const sort_record& a, const sort_record& b) {
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  return compare_symbol_names(record_symbol(a)->name, record_symbol(b)->name);
}

// Top-down merge sort: the first n/2 records and the other n - n/2 are sorted, then merged
// taking the first half's record whenever compare gives <= 0. This is the merge the C library's
// qsort makes for arrays it can buffer, so the orders are those of qsort with the comparators
// below, ties included (equal symbols keep their table order), even where a locale's collation
// is not a perfectly consistent order. Only the first half moves out to `buffer` (n/2 records)
// for the merge; the output never overtakes the unmerged part of the second half.
//
// With more than one thread the two halves of a large array are sorted side by side, the second
// with the part of the buffer after the first's n1/2 records. Each half is sorted as it would be
// on one thread and the merge is the same, so the order is the same; the halves share nothing
// but the comparator, which only reads the records, the symbols, their names and the locale.
//
// A leaf policy may sort a range of up to Leaf::size records itself (returning true), in the
// order the merges would give it: any stable sort by the same comparator gives the same range.
constexpr std::size_t parallel_sort_min = 1 << 14;

// No leaves: the merges do all the work.
struct merged_leaves {
  static constexpr std::size_t size = 0;
  template <class Record>
  bool operator()(Record*, std::size_t) const {
    return false;
  }
};

template <class Record, class Compare, class Leaf = merged_leaves>
void merge_sort(Record* records, std::size_t n, Record* buffer, const Compare& compare,
                unsigned threads = 1, const Leaf& leaf = {}) {
  if (n <= 1) return;
  if (n <= Leaf::size && leaf(records, n)) return;
  std::size_t n1 = n / 2;
  std::size_t n2 = n - n1;
  if (threads > 1 && n >= parallel_sort_min) {
    run_side_by_side([&] { merge_sort(records, n1, buffer, compare, threads / 2, leaf); },
                     [&] {
                       merge_sort(records + n1, n2, buffer + n1 / 2, compare, threads - threads / 2,
                                  leaf);
                     });
  } else {
    merge_sort(records, n1, buffer, compare, 1, leaf);
    merge_sort(records + n1, n2, buffer, compare, 1, leaf);
  }
  std::copy(records, records + n1, buffer);
  const Record* first = buffer;
  const Record* first_end = buffer + n1;
  const Record* second = records + n1;
  const Record* second_end = records + n;
  Record* out = records;
  while (first != first_end && second != second_end) {
    if (compare(*first, *second) <= 0)
      *out++ = *first++;
    else
      *out++ = *second++;
  }
  // What is left of the second half is already in place.
  std::copy(first, first_end, out);
}

// The symbols being ordered, as an array of pointers that can lend its memory to the sort.
struct symbol_pointers {
  asymbol** symbols;
  std::size_t count;

  // Refills the first n pointers from sorted records.
  template <class Record>
  void refill(const Record* records, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) {
      const asymbol* sym = record_symbol(records[i]);
      std::memcpy(&symbols[i], &sym, sizeof sym);
    }
  }
};

// The merge's buffer for n records: the pointers' memory when n/2 records fit there, else a
// block of its own.
template <class Record>
class merge_buffer {
 public:
  merge_buffer(const symbol_pointers& pointers, std::size_t n) {
    if (n / 2 * sizeof(Record) <= pointers.count * sizeof(asymbol*)) {
      records_ = new (pointers.symbols) Record[n / 2];
    } else {
      own_.reset(new Record[n / 2]);
      records_ = own_.get();
    }
  }
  Record* get() const { return records_; }

 private:
  std::unique_ptr<Record[]> own_;
  Record* records_;
};

// Sorts n records by `compare`, or by its negation when `descending`, with `buffer` (n/2
// records). `compare` is a function object, so that the merge calls it inline.
template <class Record, class Compare>
void sort_records(Record* records, std::size_t n, Record* buffer, Compare compare, bool descending,
                  unsigned threads) {
  if (descending)
    merge_sort(
        records, n, buffer, [&](const Record& a, const Record& b) { return -compare(a, b); },
        threads);
  else
    merge_sort(records, n, buffer, compare, threads);
}

template <class Record, class Compare>
void sort_records(const symbol_pointers& pointers, Record* records, std::size_t n, Compare compare,
                  bool descending) {
  merge_buffer<Record> buffer(pointers, n);
  sort_records(records, n, buffer.get(), compare, descending, listing_threads());
}

// Sorts records larger than two pointers straight into the pointers: each half of the records
// is sorted with the pointers' memory as its merge buffer (a half needs a quarter of the
// records, which fits there), and the last merge writes each record's symbol into the pointers
// instead of moving records. The merges and their comparisons are those of merge_sort, so the
// order is the same; the records need no buffer of their own. The halves are sorted one after
// the other, as both buffers would not fit side by side, each still using every thread.
template <class Record, class Compare>
void sort_into_pointers(const symbol_pointers& pointers, Record* records, std::size_t n,
                        Compare compare, bool descending) {
  std::size_t n1 = n / 2;
  std::size_t n2 = n - n1;
  std::unique_ptr<Record[]> own;
  Record* buffer;
  if (n2 / 2 * sizeof(Record) <= n * sizeof(asymbol*)) {
    buffer = new (pointers.symbols) Record[n2 / 2];
  } else {
    own.reset(new Record[n2 / 2]);
    buffer = own.get();
  }
  unsigned threads = listing_threads();
  sort_records(records, n1, buffer, compare, descending, threads);
  sort_records(records + n1, n2, buffer, compare, descending, threads);
  const Record* first = records;
  const Record* second = records + n1;
  const Record* const first_end = second;
  const Record* const second_end = records + n;
  asymbol** out = pointers.symbols;
  auto put = [&out](const Record& r) {
    const asymbol* sym = record_symbol(r);
    std::memcpy(out++, &sym, sizeof sym);
  };
  while (first != first_end && second != second_end) {
    int order = compare(*first, *second);
    if ((descending ? -order : order) <= 0)
      put(*first++);
    else
      put(*second++);
  }
  while (first != first_end) put(*first++);
  while (second != second_end) put(*second++);
}

// ---- the bytewise name order ------------------------------------------------------------------
//
// Under bytewise collation strcmp orders distinct names totally, so the stable merge by
// compare_symbol_names gives the names in byte order and equal names in table order, and any
// stable sort by the same order gives the same array. The records are sorted by their eight key
// bytes alone, without reading a name; then each run of records whose keys are equal and full
// (the names go on past them) takes the names' next eight bytes as keys and is sorted again, and
// so on. A name is read again once for every eight bytes it shares with another, instead of at
// every comparison that the first eight bytes do not decide.

// Orders records by kind, then key bytes.
int compare_record_keys(const sort_record& a, const sort_record& b) {
  unsigned kind_a = record_tag(a);
  unsigned kind_b = record_tag(b);
  if (kind_a != kind_b) return kind_a < kind_b ? -1 : 1;
  if (a.key != b.key) return a.key < b.key ? -1 : 1;
  return 0;
}

constexpr auto by_record_keys = [](const sort_record& a, const sort_record& b) {
  return compare_record_keys(a, b);
};

// Leaves sorted by kind, then key (descending: the reverse), equal records kept in their order:
// a least-significant-digit radix sort, one stable counting pass per digit of the key and a last
// one by kind, skipping the digits that every record of the leaf shares. Merging ranges this size
// would cost about sixteen comparisons per record; the passes cost a few moves each, and a leaf and
// its scratch copy stay in the processor's caches. Ranges under radix_min records (the runs of
// equal keys that are sorted again, mostly) are merged: the counts would cost more than the
// records.
template <bool Descending>
struct radix_leaves {
  static constexpr std::size_t size = 1 << 16;
  static constexpr std::size_t radix_min = 1 << 10;
  // Eleven-bit digits: six passes over the key, with counts that stay in the cache.
  static constexpr unsigned digit_bits = 11;
  static constexpr unsigned radix = 1u << digit_bits;
  static constexpr unsigned key_digits = (64 + digit_bits - 1) / digit_bits;
  // Descending flips every bit of the key and the kind.
  static constexpr uint64_t key_flip = Descending ? ~uint64_t{0} : 0;
  static constexpr unsigned tag_flip = Descending ? tag_mask : 0;

  static unsigned key_digit(const sort_record& r, unsigned shift) {
    return static_cast<unsigned>(((r.key ^ key_flip) >> shift) & (radix - 1));
  }
  static unsigned tag_digit(const sort_record& r) { return record_tag(r) ^ tag_flip; }

  bool operator()(sort_record* records, std::size_t n) const {
    if (n < radix_min) return false;
    // The scratch copy and the counts of each thread, kept for its next leaf.
    thread_local std::unique_ptr<sort_record[]> scratch;
    thread_local std::unique_ptr<uint32_t[]> count_block;
    if (!scratch) scratch.reset(new sort_record[size]);
    if (!count_block) count_block.reset(new uint32_t[(key_digits + 1) * radix]);
    // Digit d < key_digits is bits [11d, 11d + 11) of the key; the last one is the kind.
    uint32_t* const counts = count_block.get();
    std::fill(counts, counts + (key_digits + 1) * radix, 0);
    for (std::size_t i = 0; i < n; ++i) {
      uint64_t key = records[i].key ^ key_flip;
#pragma GCC unroll 6
      for (unsigned d = 0; d < key_digits; ++d, key >>= digit_bits)
        ++counts[d * radix + (key & (radix - 1))];
      ++counts[key_digits * radix + tag_digit(records[i])];
    }
    sort_record* from = records;
    sort_record* to = scratch.get();
    auto pass = [n, &from, &to](uint32_t* count, unsigned first_digit, auto digit_of) {
      if (count[first_digit] == n) return;  // every record has this digit
      uint32_t position = 0;
      for (uint32_t& c : std::span(count, radix)) position += std::exchange(c, position);
      const sort_record* source = from;
      sort_record* target = to;
      for (std::size_t i = 0; i < n; ++i) target[count[digit_of(source[i])]++] = source[i];
      std::swap(from, to);
    };
    for (unsigned d = 0; d < key_digits; ++d) {
      const unsigned shift = d * digit_bits;
      pass(counts + d * radix, key_digit(records[0], shift),
           [shift](const sort_record& r) { return key_digit(r, shift); });
    }
    pass(counts + key_digits * radix, tag_digit(records[0]),
         [](const sort_record& r) { return tag_digit(r); });
    if (from != records) std::copy(from, from + n, records);
    return true;
  }
};

// Sorts records by kind, then key, as merge_sort with compare_record_keys (or its negation) does.
void sort_by_keys(sort_record* records, std::size_t n, sort_record* buffer, bool descending,
                  unsigned threads) {
  if (descending)
    merge_sort(
        records, n, buffer,
        [](const sort_record& a, const sort_record& b) { return -compare_record_keys(a, b); },
        threads, radix_leaves<true>{});
  else
    merge_sort(records, n, buffer, by_record_keys, threads, radix_leaves<false>{});
}

// A run of records whose names agree in their first `depth` key words, of which the records
// from `next` on are still to be looked at for runs that agree further.
struct name_run {
  std::size_t next;
  std::size_t end;
  std::size_t depth;
};

// The end of the run of records equal to records[begin] by kind and key.
std::size_t equal_keys_end(const sort_record* records, std::size_t begin, std::size_t end) {
  std::size_t i = begin + 1;
  while (i < end && compare_record_keys(records[begin], records[i]) == 0) ++i;
  return i;
}

// Whether the names of records equal by key go on past the key: present and all eight bytes used.
bool names_go_on(const sort_record& r) {
  return record_tag(r) == name_present && (r.key & 0xff) != 0;
}

// Sorts the records of one run by the names' key word at `depth`, which every name of the run
// reaches: each of its earlier words was full.
void sort_run_at_depth(sort_record* records, std::size_t n, std::size_t depth, sort_record* buffer,
                       bool descending) {
  for (std::size_t i = 0; i < n; ++i)
    pack_name_key(record_symbol(records[i])->name + depth * sizeof(uint64_t), '\0', &records[i].key,
                  1);
  sort_by_keys(records, n, buffer, descending, 1);
}

// Sorts the records by name, bytewise. The runs still to be refined are kept on a stack rather
// than in recursion, as names can be long; a run that ends where its enclosing run ends
// replaces it, so the stack only holds runs with records after them.
void sort_bytewise_names(const symbol_pointers& pointers, sort_record* records, std::size_t n,
                         bool descending) {
  merge_buffer<sort_record> buffer(pointers, n);
  sort_by_keys(records, n, buffer.get(), descending, listing_threads());
  std::vector<name_run> runs{{0, n, 0}};
  while (!runs.empty()) {
    name_run& run = runs.back();
    if (run.next == run.end) {
      runs.pop_back();
      continue;
    }
    std::size_t begin = run.next;
    std::size_t end = equal_keys_end(records, begin, run.end);
    run.next = end;
    if (end - begin < 2 || !names_go_on(records[begin])) continue;
    name_run inner{begin, end, run.depth + 1};
    sort_run_at_depth(records + begin, end - begin, inner.depth, buffer.get(), descending);
    if (end == run.end)
      run = inner;
    else
      runs.push_back(inner);
  }
}

// Below this many records one thread fills them: starting threads costs more.
constexpr std::size_t parallel_fill_min = 1 << 14;

// Makes one record per symbol with make(sym, scratch), over several threads for many symbols:
// making a record only reads the symbol, its name and its section, and writes the record (each
// thread has its own key scratch).
template <class Make>
auto make_records(const symbol_pointers& pointers, const Make& make) {
  using Record = decltype(make(nullptr, std::declval<primary_key_scratch&>()));
  std::unique_ptr<Record[]> records(new Record[pointers.count]);
  advise_huge_pages(records.get(), pointers.count * sizeof(Record));
  for_each_range(pointers.count, parallel_fill_min, [&](std::size_t begin, std::size_t end) {
    primary_key_scratch scratch;
    for (std::size_t i = begin; i < end; ++i) records[i] = make(pointers.symbols[i], scratch);
  });
  return records;
}

constexpr auto by_record_names = [](const auto& a, const auto& b) {
  return compare_record_names(a, b);
};
constexpr auto by_record_addresses = [](const sort_record& a, const sort_record& b) {
  return compare_record_addresses(a, b);
};
constexpr auto by_record_size_pass = [](const sort_record& a, const sort_record& b) {
  return compare_record_size_pass(a, b);
};
constexpr auto by_record_sizes = [](const sort_record& a, const sort_record& b) {
  return compare_record_sizes(a, b);
};

// Sorts the symbols by name or by address, ascending or descending.
void sort_by_name_or_address(const symbol_pointers& pointers) {
  std::size_t n = pointers.count;
  bool descending = settings.descending;
  if (settings.sort_order == sort_order_kind::by_address) {
    auto records = make_records(pointers, [](const asymbol* sym, primary_key_scratch&) {
      bool defined = !orx_is_und_section(sym->section);
      return make_record(defined ? symbol_address(sym) : 0, sym, defined ? 1 : 0);
    });
    sort_records(pointers, records.get(), n, by_record_addresses, descending);
    pointers.refill(records.get(), n);
  } else if (collation == name_collation::primary_keys) {
    auto records = make_records(pointers, [](const asymbol* sym, primary_key_scratch& scratch) {
      return name_record(sym, scratch);
    });
    sort_into_pointers(pointers, records.get(), n, by_record_names, descending);
  } else {
    auto records = make_records(
        pointers, [](const asymbol* sym, primary_key_scratch&) { return name_record(sym); });
    if (collation == name_collation::bytewise)
      sort_bytewise_names(pointers, records.get(), n, descending);
    else
      sort_records(pointers, records.get(), n, by_record_names, descending);
    pointers.refill(records.get(), n);
  }
}

// The size pass: sorts the symbols by compare_for_size_pass, works out each one's size from its
// neighbour, and orders the symbols of nonzero size by compare_by_size. Returns the sized
// entries; their elements are element_at(k) for the k-th pointer after the pass.
// symbol_at(i, scratch) is the symbol at position i of the first order as the vector gives it,
// since a symbol's size may need the vector's own record.
template <class SymbolAt, class ElementAt>
sized_symbol* size_pass(const symbol_pointers& pointers, const SymbolAt& symbol_at,
                        const ElementAt& element_at, std::size_t* sized_count) {
  std::size_t count = pointers.count;
  *sized_count = 0;
  if (count == 0) return nullptr;
  {
    auto records = make_records(pointers, [](const asymbol* sym, primary_key_scratch&) {
      unsigned rank =
          (names_compiler_marker(sym->name) ? 0 : 2) + (looks_like_file_name(sym) ? 0 : 1);
      return make_record(symbol_address(sym), sym, rank);
    });
    sort_records(pointers, records.get(), count, by_record_size_pass, false);
    pointers.refill(records.get(), count);
  }

  // Sizes from neighbours in that order.
  std::unique_ptr<sort_record[]> by_size(new sort_record[count]);
  std::size_t sized = 0;
  asymbol* scratch[2] = {sort_context.scratch_a, sort_context.scratch_b};
  int which = 0;
  const asymbol* current = symbol_at(0, scratch[which]);
  for (std::size_t i = 0; i < count; ++i) {
    const asymbol* next = i + 1 < count ? symbol_at(i + 1, scratch[which ^ 1]) : nullptr;
    orx_size_type size = computed_size(sort_context.abfd, current, next);
    if (size != 0) by_size[sized++] = make_record(size, pointers.symbols[i], 0);
    current = next;
    which ^= 1;
  }

  // Final order: compare_by_size.
  sort_records(pointers, by_size.get(), sized, by_record_sizes, settings.descending);
  pointers.refill(by_size.get(), sized);
  auto* entries = static_cast<sized_symbol*>(xmalloc(count * sizeof(sized_symbol)));
  for (std::size_t k = 0; k < sized; ++k) entries[k] = {element_at(k), by_size[k].key};
  *sized_count = sized;
  return entries;
}

// Elements other than symbol pointers turn into symbols one at a time, in the vector's scratch
// record; the orders need them all at once, so each is copied once, with its name.
class symbol_copies {
 public:
  symbol_copies(void* base, std::size_t count, unsigned element_size)
      : symbols_(count), pointers_(count) {
    constexpr std::size_t no_name = SIZE_MAX;
    std::vector<std::size_t> name_at(count, no_name);
    for (std::size_t i = 0; i < count; ++i) {
      const asymbol* sym =
          symbol_for_sort(element_at(base, i, element_size), sort_context.scratch_a);
      symbols_[i] = *sym;
      if (!sym->name) continue;
      name_at[i] = names_.size();
      names_.insert(names_.end(), sym->name, sym->name + std::strlen(sym->name) + 1);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (name_at[i] != no_name) symbols_[i].name = names_.data() + name_at[i];
      pointers_[i] = &symbols_[i];
    }
  }

  symbol_pointers pointers() { return {pointers_.data(), pointers_.size()}; }
  // The position in the array of the element that `sym` copies.
  std::size_t index_of(const asymbol* sym) const {
    return static_cast<std::size_t>(sym - symbols_.data());
  }

 private:
  std::vector<asymbol> symbols_;
  std::vector<char> names_;
  std::vector<asymbol*> pointers_;
};

// Rearranges elements other than pointers into the order of their copies' pointers.
void apply_copy_order(void* base, std::size_t count, unsigned element_size,
                      const symbol_copies& copies, const symbol_pointers& pointers) {
  std::unique_ptr<orx_byte[]> sorted(new orx_byte[count * element_size]);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(sorted.get() + i * element_size,
                element_at(base, copies.index_of(pointers.symbols[i]), element_size), element_size);
  std::memcpy(base, sorted.get(), count * element_size);
}

void order_symbols(orx* abfd, bool dynamic, void* base, std::size_t count, unsigned element_size,
                   sized_symbol** sized, std::size_t* sized_count) {
  sort_context.abfd = abfd;
  sort_context.dynamic = dynamic;
  sort_context.scratch_a = orx_new_symbol(abfd);
  sort_context.scratch_b = orx_new_symbol(abfd);
  if (!sort_context.scratch_a || !sort_context.scratch_b) report_library_fatal(abfd->file_name);

  bool by_size = settings.sort_order == sort_order_kind::by_size;
  if (!by_size && count <= 1) return;
  if (element_size == sizeof(void*)) {
    symbol_pointers pointers{static_cast<asymbol**>(base), count};
    if (by_size)
      *sized = size_pass(
          pointers, [&](std::size_t i, asymbol*) { return pointers.symbols[i]; },
          [&](std::size_t k) { return element_at(base, k, element_size); }, sized_count);
    else
      sort_by_name_or_address(pointers);
    return;
  }

  symbol_copies copies(base, count, element_size);
  symbol_pointers pointers = copies.pointers();
  auto original = [&](std::size_t i) {
    return element_at(base, copies.index_of(pointers.symbols[i]), element_size);
  };
  if (by_size) {
    *sized = size_pass(
        pointers,
        [&](std::size_t i, asymbol* scratch) -> const asymbol* {
          return symbol_for_sort(original(i), scratch);
        },
        original, sized_count);
  } else {
    sort_by_name_or_address(pointers);
    apply_copy_order(base, count, element_size, copies, pointers);
  }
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

// ---- emission ---------------------------------------------------------------------------------
//
// Lines can be rendered on several threads where rendering only reads (see
// symbols_read_side_by_side): in a text layout without demangling (the demanglers keep state of
// their own), character conversion (one process-wide buffer) or source lines (the line reader
// builds its tables as it answers). Nothing on that path reports a diagnostic. Each thread
// renders whole blocks of lines into buffers of its own, and the blocks are written in order,
// so the output is the same byte for byte.
bool lines_render_side_by_side(orx* abfd, bool dynamic, bool pointers) {
  return symbols_read_side_by_side(abfd, dynamic, pointers) && !settings.json_output &&
         !settings.annotate_lines && !settings.demangle_names &&
         settings.unicode_mode == unicode_mode_kind::default_mode;
}

constexpr std::size_t emit_block_lines = 1 << 13;
// Below this many lines one thread renders them: starting threads, and writing each line twice,
// cost more than a second thread saves (measured at 100,000 lines).
constexpr std::size_t parallel_emit_min = 1 << 17;

// Writes lines 0 to count - 1 with line(i, scratch), where scratch is a symbol record of the
// calling thread's own for the vector's conversion of an element.
template <class Line>
void emit_lines(orx* abfd, std::size_t count, bool side_by_side, const Line& line) {
  std::size_t threads = side_by_side && count >= parallel_emit_min ? listing_threads() : 1;
  std::vector<asymbol*> scratch(threads);
  for (asymbol*& s : scratch) {
    s = orx_new_symbol(abfd);
    if (!s) report_library_fatal(abfd->file_name);
  }
  if (threads < 2) {
    for (std::size_t i = 0; i < count; ++i) line(i, scratch[0]);
    return;
  }
  std::vector<std::string> blocks(threads);
  const std::size_t round_lines = threads * emit_block_lines;
  for (std::size_t begin = 0; begin < count; begin += round_lines) {
    std::size_t end = std::min(count, begin + round_lines);
    std::size_t block_count = (end - begin + emit_block_lines - 1) / emit_block_lines;
    for_each_range(block_count, 2, [&](std::size_t first, std::size_t last) {
      for (std::size_t b = first; b < last; ++b) {
        std::size_t lo = begin + b * emit_block_lines;
        std::size_t hi = std::min(end, lo + emit_block_lines);
        blocks[b].clear();
        out_capture = &blocks[b];
        for (std::size_t i = lo; i < hi; ++i) line(i, scratch[b]);
        out_capture = nullptr;
      }
    });
    for (std::size_t b = 0; b < block_count; ++b) out_bytes(blocks[b].data(), blocks[b].size());
  }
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
  bool bytewise = !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
#ifdef __GLIBC__
  // In the GNU C library, a locale without collation rules (such as C.UTF-8) has strcoll
  // compare with strcmp.
  if (!bytewise)
    bytewise =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nl_langinfo(_NL_COLLATE_NRULES))) == 0;
#endif
  if (bytewise)
    collation = name_collation::bytewise;
  else
    collation = primary_keys_usable() ? name_collation::primary_keys : name_collation::strcoll_only;
}

int compare_symbol_names(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  return collation == name_collation::bytewise ? std::strcmp(a, b) : std::strcoll(a, b);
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

  // Every element left after filtering turned into a symbol, so in the pointer form every
  // element is a symbol record.
  bool pointers = element_size == sizeof(void*);
  bool side_by_side = lines_render_side_by_side(abfd, dynamic, pointers);
  if (settings.sort_order == sort_order_kind::by_size) {
    emit_lines(abfd, sized_count, side_by_side, [&](std::size_t i, asymbol* scratch) {
      if (pointers) {
        if (i + prefetch_far < sized_count)
          prefetch_symbol(pointer_element(sized[i + prefetch_far].element));
        if (i + prefetch_near < sized_count)
          prefetch_symbol_fields(pointer_element(sized[i + prefetch_near].element));
      }
      asymbol* sym = orx_compact_to_symbol(abfd, dynamic, sized[i].element, scratch);
      if (!sym) report_library_fatal(abfd->file_name);
      emit_symbol(abfd, sym, sized[i].size, archive);
    });
  } else {
    emit_lines(abfd, count, side_by_side, [&](std::size_t i, asymbol* scratch) {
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
    });
  }

  release_line_cache(abfd);
  std::free(synthetic);
  std::free(array);
  std::free(sized);
}
