// The general open-addressing hash table: entries are caller-owned pointers found by double
// hashing in a table whose size is always one of a fixed list of primes.
#pragma once

#include <cstddef>
#include <cstdint>

using hashval_t = uint32_t;

// The table sizes: the largest prime below each power of two from 2^3 to 2^32.
inline constexpr std::size_t hash_table_prime_count = 30;
extern const uint32_t hash_table_primes[hash_table_prime_count];

// The smallest table size that holds `n` slots (the largest prime when `n` exceeds it).
uint32_t hash_table_size_for(std::size_t n);

// Hashes for common keys.
hashval_t hash_bytes(const void* data, std::size_t size);
hashval_t hash_string(const char* text);
hashval_t hash_u64(uint64_t value);

// Entries are non-null pointers. A slot holds nothing, a deleted mark or an entry. The table
// grows (or is rebuilt without its deleted marks) once three quarters of its slots are used.
// Allocation failures never throw: find_slot returns null and the table stays as it was.
class hash_table {
 public:
  // The hash of an entry; lookups hash their key with the same function unless they pass the
  // hash themselves.
  using hash_fn = hashval_t (*)(const void* entry);
  // Whether a stored entry matches a lookup key.
  using eq_fn = bool (*)(const void* entry, const void* key);
  // Releases an entry when it is removed or the table is emptied or destroyed (optional).
  using del_fn = void (*)(void* entry);

  hash_table(hash_fn hash, eq_fn eq, del_fn del = nullptr) : hash_(hash), eq_(eq), del_(del) {}
  hash_table(const hash_table&) = delete;
  hash_table& operator=(const hash_table&) = delete;
  ~hash_table();

  // Allocates room for at least `size` slots (rounded up to a prime); discards current entries.
  // Without it the first insertion allocates the smallest size.
  [[nodiscard]] bool create(std::size_t size);

  void* find(const void* key) const { return find_with_hash(key, hash_(key)); }
  void* find_with_hash(const void* key, hashval_t hash) const;

  // The slot of the entry matching `key`. Without `insert`, null when there is none. With
  // `insert`, an empty slot (*slot == nullptr) when there is none, which the caller must fill
  // with a non-null entry at once; null only when growing the table failed.
  void** find_slot(const void* key, bool insert) {
    return find_slot_with_hash(key, hash_(key), insert);
  }
  void** find_slot_with_hash(const void* key, hashval_t hash, bool insert);

  // Removes the entry matching `key` (releasing it); false when there is none.
  bool remove(const void* key) { return remove_with_hash(key, hash_(key)); }
  bool remove_with_hash(const void* key, hashval_t hash);
  // Removes the entry in a slot returned by find_slot (releasing it).
  void clear_slot(void** slot);

  // Removes and releases every entry, keeping the current size.
  void empty();

  // Calls fn(entry) for every entry until it returns false. The table must not change meanwhile.
  template <typename F>
  void traverse(F&& fn) const {
    for (std::size_t i = 0; i < size_; ++i)
      if (is_entry(slots_[i]) && !fn(slots_[i])) return;
  }

  std::size_t elements() const { return used_ - deleted_; }
  std::size_t size() const { return size_; }
  // Deleted marks currently in the table (they count as used until the next rebuild).
  std::size_t deleted() const { return deleted_; }
  // Rebuilds made so far (growth, or clearing out deleted marks).
  std::size_t expansions() const { return expansions_; }

 private:
  static void* deleted_mark() { return reinterpret_cast<void*>(uintptr_t{1}); }
  static bool is_entry(const void* p) { return p != nullptr && p != deleted_mark(); }
  [[nodiscard]] bool rebuild(std::size_t min_size);
  void release_all();

  hash_fn hash_;
  eq_fn eq_;
  del_fn del_;
  void** slots_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;     // entries plus deleted marks
  std::size_t deleted_ = 0;  // deleted marks
  std::size_t expansions_ = 0;
};
