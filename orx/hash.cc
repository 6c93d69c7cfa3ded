// The library's chained string hash table: entries embed the caller's record, new entries go to
// the front of their bucket, and the bucket array grows through a fixed series of primes.
#include <cstdlib>
#include <cstring>

#include "orx/orx.h"

namespace {

// These are the bucket counts, tried in ascending order. grow takes the first one larger than the
// current count; when none is larger, the table stops growing.
constexpr unsigned hash_sizes[] = {
    31,       61,        127,       251,       509,        1021,       2039,
    4093,     8191,      16381,     32749,     65521,      131071,     262139,
    524287,   1048573,   2097143,   4194301,   8388593,    16777213,   33554393,
    67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647, 4294967291u};

// Each byte, and at the end the length, is added together with a copy shifted left 17 bits and
// then folded with a right-shifted xor. The length is returned so that lookup can copy the string
// without scanning it again.
uint64_t hash_of(const char* text, std::size_t* length) {
  uint64_t h = 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = 0;
  for (; s[n]; ++n) {
    unsigned c = s[n];
    h += c + (static_cast<uint64_t>(c) << 17);
    h ^= h >> 2;
  }
  uint32_t len_term = static_cast<uint32_t>(n) + (static_cast<uint32_t>(n) << 17);
  h += len_term;
  h ^= h >> 2;
  *length = n;
  return h;
}

void grow(orx_hash_table* table) {
  unsigned next = 0;
  for (unsigned size : hash_sizes)
    if (size > table->bucket_count) {
      next = size;
      break;
    }
  // When there is no larger size, or no memory for the new array, the table is frozen and keeps
  // its buckets, so lookups still work on longer chains.
  if (next == 0) {
    table->frozen = true;
    return;
  }
  auto** buckets = static_cast<orx_hash_entry**>(std::calloc(next, sizeof(orx_hash_entry*)));
  if (!buckets) {
    table->frozen = true;
    return;
  }
  for (unsigned i = 0; i < table->bucket_count; ++i) {
    orx_hash_entry* e = table->buckets[i];
    while (e) {
      // Move each run of equal hashes as a unit so their order is kept.
      orx_hash_entry* run_end = e;
      while (run_end->next && run_end->next->hash == e->hash) run_end = run_end->next;
      orx_hash_entry* rest = run_end->next;
      // All entries of a run share one hash and so land in one new bucket, where the run is pushed
      // on the front.
      unsigned slot = static_cast<unsigned>(e->hash % next);
      run_end->next = buckets[slot];
      buckets[slot] = e;
      e = rest;
    }
  }
  std::free(table->buckets);
  table->buckets = buckets;
  table->bucket_count = next;
}

orx_hash_entry* make_entry(orx_hash_table* table, const char* string, uint64_t hash) {
  // The constructor gets a null entry, so the default one allocates. string and hash are set
  // afterwards, whatever the constructor did with them.
  orx_hash_entry* e = table->constructor(nullptr, table, string);
  if (!e) return nullptr;
  e->string = string;
  e->hash = hash;
  return e;
}

void count_and_maybe_grow(orx_hash_table* table) {
  ++table->entry_count;
  // The table grows once entries exceed three quarters of the buckets: with 31 buckets the limit
  // is 23, so the 24th entry moves the table to 61.
  if (!table->frozen && table->entry_count > table->bucket_count * 3ull / 4) grow(table);
}

}  // namespace

uint64_t orx_hash_string(const char* text) {
  std::size_t n;
  return hash_of(text, &n);
}

orx_hash_entry* orx_hash_new_entry(orx_hash_entry* entry, orx_hash_table* table, const char*) {
  if (entry) return entry;
  // Entries come from the table's pool and are zeroed to entry_size, so the caller's record fields
  // start at zero.
  void* p = table->memory->alloc(table->entry_size);
  if (!p) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  std::memset(p, 0, table->entry_size);
  return static_cast<orx_hash_entry*>(p);
}

bool orx_hash_table_init(orx_hash_table* table, orx_hash_constructor constructor,
                         unsigned entry_size, unsigned bucket_count) {
  if (bucket_count == 0) bucket_count = orx_default_hash_size;
  table->memory = new (std::nothrow) orx_pool;
  table->buckets =
      static_cast<orx_hash_entry**>(std::calloc(bucket_count, sizeof(orx_hash_entry*)));
  if (!table->memory || !table->buckets) {
    delete table->memory;
    std::free(table->buckets);
    *table = orx_hash_table{};
    orx_set_error(orx_err_out_of_memory);
    return false;
  }
  table->constructor = constructor ? constructor : orx_hash_new_entry;
  table->bucket_count = bucket_count;
  table->entry_count = 0;
  table->entry_size = entry_size;
  table->frozen = false;
  return true;
}

void orx_hash_table_free(orx_hash_table* table) {
  // Deleting the pool releases every entry and every string that lookup copied.
  delete table->memory;
  std::free(table->buckets);
  *table = orx_hash_table{};
}

orx_hash_entry* orx_hash_lookup(orx_hash_table* table, const char* string, bool create, bool copy) {
  if (!table->buckets) return nullptr;
  std::size_t n;
  uint64_t h = hash_of(string, &n);
  unsigned slot = static_cast<unsigned>(h % table->bucket_count);
  for (orx_hash_entry* e = table->buckets[slot]; e; e = e->next)
    if (e->hash == h && std::strcmp(e->string, string) == 0) return e;
  if (!create) return nullptr;
  // Without copy, the entry points at the caller's string, which must stay valid while the entry
  // is used. With copy, the terminator is copied too.
  if (copy) {
    char* c = static_cast<char*>(table->memory->alloc(n + 1));
    if (!c) {
      orx_set_error(orx_err_out_of_memory);
      return nullptr;
    }
    std::memcpy(c, string, n + 1);
    string = c;
  }
  orx_hash_entry* e = make_entry(table, string, h);
  if (!e) return nullptr;
  e->next = table->buckets[slot];
  table->buckets[slot] = e;
  count_and_maybe_grow(table);
  return e;
}

orx_hash_entry* orx_hash_insert_after(orx_hash_table* table, orx_hash_entry* existing,
                                      const char* string) {
  // The new entry takes existing's hash, not one computed from string, and sits right after it, so
  // equal-hash entries stay together.
  orx_hash_entry* e = make_entry(table, string, existing->hash);
  if (!e) return nullptr;
  e->next = existing->next;
  existing->next = e;
  count_and_maybe_grow(table);
  return e;
}

void orx_hash_remove(orx_hash_table* table, const char* string, orx_hash_entry* entry) {
  if (!table->buckets) return;
  // Only the bucket of string's hash is searched, and entry is matched by address; if it is not
  // found there, the table is unchanged.
  unsigned slot = static_cast<unsigned>(orx_hash_string(string) % table->bucket_count);
  for (orx_hash_entry** link = &table->buckets[slot]; *link; link = &(*link)->next)
    if (*link == entry) {
      *link = entry->next;
      --table->entry_count;
      return;
    }
}

// Buckets are visited in index order and each chain front to back, stopping as soon as fn returns
// false.
void orx_hash_traverse(orx_hash_table* table, bool (*fn)(orx_hash_entry*, void*), void* arg) {
  for (unsigned i = 0; i < table->bucket_count; ++i)
    for (orx_hash_entry* e = table->buckets[i]; e; e = e->next)
      if (!fn(e, arg)) return;
}
