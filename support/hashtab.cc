// The general open-addressing hash table: double hashing over prime-sized slot arrays, with
// deleted slots marked and reused.
#include "support/hashtab.h"

#include <cstdlib>

// Every size is prime and at least 7. The probe step, 1 + hash % (size - 2), then lies between 1
// and size - 2 and is coprime to the size, so a probe sequence visits every slot.
const uint32_t hash_table_primes[hash_table_prime_count] = {
    7u,         13u,        31u,        61u,         127u,        251u,        509u,      1021u,
    2039u,      4093u,      8191u,      16381u,      32749u,      65521u,      131071u,   262139u,
    524287u,    1048573u,   2097143u,   4194301u,    8388593u,    16777213u,   33554393u, 67108859u,
    134217689u, 268435399u, 536870909u, 1073741789u, 2147483647u, 4294967291u,
};
static_assert(sizeof(hash_table_primes) / sizeof(hash_table_primes[0]) == 30);

// Returns the first prime not below n, so 0 gives 7 and 100 gives 127. Larger requests are clamped
// to the largest prime.
uint32_t hash_table_size_for(std::size_t n) {
  for (uint32_t p : hash_table_primes)
    if (p >= n) return p;
  return hash_table_primes[hash_table_prime_count - 1];
}

// 32-bit FNV-1a.
hashval_t hash_bytes(const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  hashval_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

// Uses the same FNV-1a steps as hash_bytes and stops at the terminating NUL, so a string hashes
// like its bytes without the terminator.
hashval_t hash_string(const char* text) {
  hashval_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

// A 64-bit finaliser folded to 32 bits, so that offsets and indices that differ only in their
// high or low bits still spread over the table.
hashval_t hash_u64(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdull;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ull;
  value ^= value >> 33;
  return static_cast<hashval_t>(value ^ (value >> 32));
}

// Entries go to the deleter before the slot array is freed, because release_all reads the slots.
hash_table::~hash_table() {
  release_all();
  std::free(slots_);
}

void hash_table::release_all() {
  if (del_ != nullptr)
    for (std::size_t i = 0; i < size_; ++i)
      if (is_entry(slots_[i])) del_(slots_[i]);
}

// The new array is allocated before the old entries are released, so an allocation failure leaves
// the table as it was. For example, create(10) gives 13 zeroed slots.
bool hash_table::create(std::size_t size) {
  uint32_t n = hash_table_size_for(size);
  void** slots = static_cast<void**>(std::calloc(n, sizeof(void*)));
  if (slots == nullptr) return false;
  release_all();
  std::free(slots_);
  slots_ = slots;
  size_ = n;
  used_ = 0;
  deleted_ = 0;
  return true;
}

// Probing skips deleted marks instead of stopping at them, because a key inserted before a
// deletion may lie further along. With 7 slots and hash 23, the probe starts at 2 with step 1 + 23
// % 5 = 4, visiting 2, 6, 3, 0, 4, 1, 5.
void* hash_table::find_with_hash(const void* key, hashval_t hash) const {
  if (size_ == 0) return nullptr;
  std::size_t index = hash % size_;
  const std::size_t step = 1 + hash % (size_ - 2);
  // The table always keeps an empty slot, so the probe ends.
  for (;;) {
    void* entry = slots_[index];
    if (entry == nullptr) return nullptr;
    if (entry != deleted_mark() && eq_(entry, key)) return entry;
    index += step;
    if (index >= size_) index -= size_;
  }
}

void** hash_table::find_slot_with_hash(const void* key, hashval_t hash, bool insert) {
  if (size_ != 0) {
    std::size_t index = hash % size_;
    const std::size_t step = 1 + hash % (size_ - 2);
    // The first deleted mark is remembered while the search goes on, since the key may still
    // appear further along. The mark is reused only after an empty slot proves the key absent.
    void** first_deleted = nullptr;
    for (;;) {
      void** slot = &slots_[index];
      if (*slot == nullptr) break;
      if (*slot == deleted_mark()) {
        if (first_deleted == nullptr) first_deleted = slot;
      } else if (eq_(*slot, key)) {
        return slot;
      }
      index += step;
      if (index >= size_) index -= size_;
    }
    if (!insert) return nullptr;
    // A deleted slot on the probe path is reused without growing the table.
    if (first_deleted != nullptr) {
      // used_ is left as it is because it already counts the deleted mark. The slot is returned
      // emptied, for the caller to fill.
      --deleted_;
      *first_deleted = nullptr;
      return first_deleted;
    }
  } else if (!insert) {
    return nullptr;
  }

  // used_ includes deleted marks, so the load check counts them too. With 13 slots, an insert
  // triggers a rebuild once used_ reaches 10, since 40 is at least 39. An empty table also goes
  // through rebuild to get its first size.
  if (size_ == 0 || used_ * 4 >= size_ * 3) {
    // Room for twice the live entries; rebuilding also clears the deleted marks.
    if (!rebuild(elements() * 2)) return nullptr;
    if (used_ + 1 >= size_) return nullptr;  // already at the largest size
  }
  // No key comparison is needed here. Every path that reaches this point has either searched the
  // whole probe sequence up to an empty slot or started from a fresh table.
  std::size_t index = hash % size_;
  const std::size_t step = 1 + hash % (size_ - 2);
  while (slots_[index] != nullptr) {
    index += step;
    if (index >= size_) index -= size_;
  }
  ++used_;
  return &slots_[index];
}

// Entries are moved, not released, so the deleter is not called. Deleted marks are dropped and
// subtracted from used_, and an allocation failure leaves the old array in place.
bool hash_table::rebuild(std::size_t min_size) {
  uint32_t n = hash_table_size_for(min_size);
  void** slots = static_cast<void**>(std::calloc(n, sizeof(void*)));
  if (slots == nullptr) return false;
  for (std::size_t i = 0; i < size_; ++i) {
    void* entry = slots_[i];
    if (!is_entry(entry)) continue;
    hashval_t hash = hash_(entry);
    std::size_t index = hash % n;
    const std::size_t step = 1 + hash % (n - 2);
    while (slots[index] != nullptr) {
      index += step;
      if (index >= n) index -= n;
    }
    slots[index] = entry;
  }
  std::free(slots_);
  slots_ = slots;
  size_ = n;
  used_ -= deleted_;
  deleted_ = 0;
  ++expansions_;
  return true;
}

bool hash_table::remove_with_hash(const void* key, hashval_t hash) {
  void** slot = find_slot_with_hash(key, hash, false);
  if (slot == nullptr) return false;
  clear_slot(slot);
  return true;
}

// Ignores pointers outside the array and slots that hold no entry. used_ keeps counting the new
// mark until the next rebuild.
void hash_table::clear_slot(void** slot) {
  if (slot < slots_ || slot >= slots_ + size_ || !is_entry(*slot)) return;
  if (del_ != nullptr) del_(*slot);
  *slot = deleted_mark();
  ++deleted_;
}

// Keeps the current size and array, releasing each entry and zeroing every slot.
void hash_table::empty() {
  release_all();
  for (std::size_t i = 0; i < size_; ++i) slots_[i] = nullptr;
  used_ = 0;
  deleted_ = 0;
}
