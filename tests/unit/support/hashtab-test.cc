// The general open-addressing hash table: prime sizes, growth at three quarters, deleted slots
// marked and reused, entry release and lookups under many insertions and removals.
#include "support/hashtab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace {

// Trial division by every d with d*d <= n, so 9 is rejected at d = 3 and 7 passes once d reaches 3
// (9 > 7); 0 and 1 are not prime.
bool is_prime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// Entries are pointers to uint64_t keys.
hashval_t hash_key(const void* entry) { return hash_u64(*static_cast<const uint64_t*>(entry)); }
// The table stores the caller's pointer as the entry, and a lookup may pass a different pointer to
// an equal value, so keys are compared by the values they point at and never by address.
bool equal_keys(const void* entry, const void* key) {
  return *static_cast<const uint64_t*>(entry) == *static_cast<const uint64_t*>(key);
}
// Every key on one probe path.
hashval_t same_hash(const void*) { return 5; }

// In insert mode a null *slot means the key was absent and the slot is free for it; a slot already
// holding an equal entry is left as it is, so duplicates keep the first pointer. A null slot is
// returned unchanged so callers can assert on it.
void** insert(hash_table& table, const uint64_t* key) {
  void** slot = table.find_slot(key, true);
  if (slot != nullptr && *slot == nullptr) *slot = const_cast<uint64_t*>(key);
  return slot;
}

// Reset by the test that uses it; count_release both counts and deletes, so every entry of a table
// built with it must come from new uint64_t.
int released = 0;
void count_release(void* entry) {
  ++released;
  delete static_cast<uint64_t*>(entry);
}

}  // namespace

// Entry i must be prime, below 2^(i+3), and have no prime between it and that power: for i = 0 the
// power is 8 and the entry 7, for i = 2 it is 32 and 31.
TEST(HashTablePrimes, EachIsTheLargestPrimeBelowItsPowerOfTwo) {
  const uint32_t first[] = {7, 13, 31, 61, 127, 251, 509, 1021};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(hash_table_primes[i], first[i]);
  for (std::size_t i = 0; i < hash_table_prime_count; ++i) {
    uint64_t power = uint64_t{1} << (i + 3);
    uint64_t p = hash_table_primes[i];
    EXPECT_TRUE(is_prime(p)) << p;
    EXPECT_LT(p, power);
    // Every number after p up to power - 1 must be composite; this is what makes p the largest
    // such prime.
    for (uint64_t q = p + 1; q < power; ++q) EXPECT_FALSE(is_prime(q)) << q;
  }
}

// A request picks the first table prime that is at least the request: 8 passes 7 and lands on 13,
// and 1022 passes 1021 and lands on 2039, the prime below 2048.
TEST(HashTablePrimes, RequestedSizeRoundsUpToAPrime) {
  EXPECT_EQ(hash_table_size_for(0), 7u);
  EXPECT_EQ(hash_table_size_for(7), 7u);
  EXPECT_EQ(hash_table_size_for(8), 13u);
  EXPECT_EQ(hash_table_size_for(10), 13u);
  EXPECT_EQ(hash_table_size_for(1022), 2039u);
  hash_table table(hash_key, equal_keys);
  ASSERT_TRUE(table.create(10));
  EXPECT_EQ(table.size(), 13u);
}

// A table that was never created has size 0. A lookup, a non-inserting find_slot and a remove all
// report absence, and the size stays 0, so none of them allocate.
TEST(HashTable, LookupWithoutInsertOnAnEmptyTableAllocatesNothing) {
  hash_table table(hash_key, equal_keys);
  uint64_t key = 1;
  EXPECT_EQ(table.find(&key), nullptr);
  EXPECT_EQ(table.find_slot(&key, false), nullptr);
  EXPECT_FALSE(table.remove(&key));
  EXPECT_EQ(table.size(), 0u);
}

// Multiplying by 1000003 spreads the keys over the slots; the size is recorded after each
// insertion so every growth step can be checked.
TEST(HashTable, GrowsWhenThreeQuartersOfItsSlotsAreUsed) {
  hash_table table(hash_key, equal_keys);
  std::vector<uint64_t> keys(25);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = i * 1000003;
    ASSERT_NE(insert(table, &keys[i]), nullptr);
    sizes.push_back(table.size());
  }
  // 7 slots hold 6 entries; the 7th insertion rebuilds for twice the 6 live entries (13),
  // which holds 10; then 31, which holds 24; then 61.
  for (std::size_t n = 1; n <= 25; ++n) {
    // After n insertions: 7 up to 6 entries, 13 up to 10, 31 up to 24, and 61 beyond, which the
    // 25th insertion reaches.
    std::size_t expected = n <= 6 ? 7 : n <= 10 ? 13 : n <= 24 ? 31 : 61;
    EXPECT_EQ(sizes[n - 1], expected) << "after " << n << " insertions";
  }
  EXPECT_EQ(table.elements(), 25u);
  // find returns the very pointer that was inserted, so each key must still be at the address of
  // its own vector element after every rebuild.
  for (const uint64_t& k : keys) EXPECT_EQ(table.find(&k), &k);
}

// A second pointer to an equal value reaches the stored entry even in insert mode, and the element
// count stays at 1.
TEST(HashTable, FindSlotOfAPresentKeyReturnsItsEntry) {
  hash_table table(hash_key, equal_keys);
  uint64_t a = 42, same = 42;
  ASSERT_NE(insert(table, &a), nullptr);
  void** slot = table.find_slot(&same, true);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, &a);
  EXPECT_EQ(table.elements(), 1u);
}

// same_hash sends every key down one probe path, so y is placed after x on that path.
TEST(HashTable, DeletedSlotIsReusedAndDoesNotHideLaterEntries) {
  hash_table table(same_hash, equal_keys);
  uint64_t x = 1, y = 2, z = 3;
  void** slot_x = insert(table, &x);
  void** slot_y = insert(table, &y);
  ASSERT_TRUE(slot_x && slot_y);
  ASSERT_NE(slot_x, slot_y);

  // Removal leaves a deleted marker, counted by deleted(), and not an empty slot; an empty slot
  // there would end y's probe early.
  ASSERT_TRUE(table.remove(&x));
  EXPECT_EQ(table.deleted(), 1u);
  EXPECT_EQ(table.elements(), 1u);
  // y lies beyond x's deleted slot on the same probe path and is still found.
  EXPECT_EQ(table.find(&y), &y);
  EXPECT_EQ(table.find(&x), nullptr);

  // A new key on that path takes the first deleted slot.
  EXPECT_EQ(insert(table, &z), slot_x);
  EXPECT_EQ(table.deleted(), 0u);
  EXPECT_EQ(table.elements(), 2u);
  EXPECT_EQ(table.find(&z), &z);
  EXPECT_EQ(table.find(&y), &y);
}

// At most one entry is live at a time. The size stays at the initial 7 however many deleted
// markers the removals leave, because growth follows the live entries (see the 7 to 13 step
// above).
TEST(HashTable, InsertRemoveCyclesDoNotGrowTheTable) {
  hash_table table(hash_key, equal_keys);
  std::vector<uint64_t> keys(1000);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i] = i + 1;
    ASSERT_NE(insert(table, &keys[i]), nullptr);
    ASSERT_TRUE(table.remove(&keys[i]));
  }
  EXPECT_EQ(table.size(), 7u);
  EXPECT_EQ(table.elements(), 0u);
}

// Each path that drops an entry calls the release function exactly once: remove gives 1,
// clear_slot gives 2, empty releases the other 18 for 20, and the destructor releases the 5
// inserted afterwards for 25.
TEST(HashTable, ReleasesEntriesOnRemovalEmptyingAndDestruction) {
  released = 0;
  {
    hash_table table(hash_key, equal_keys, count_release);
    for (uint64_t k = 1; k <= 20; ++k) ASSERT_NE(insert(table, new uint64_t(k)), nullptr);
    uint64_t key = 3;
    ASSERT_TRUE(table.remove(&key));
    EXPECT_EQ(released, 1);
    key = 4;
    // Key 4 is present, so the non-inserting find_slot returns its occupied slot, which clear_slot
    // releases and empties.
    table.clear_slot(table.find_slot(&key, false));
    EXPECT_EQ(released, 2);
    EXPECT_EQ(table.elements(), 18u);
    table.empty();
    EXPECT_EQ(released, 20);
    EXPECT_EQ(table.elements(), 0u);
    for (uint64_t k = 1; k <= 5; ++k) ASSERT_NE(insert(table, new uint64_t(k)), nullptr);
  }
  EXPECT_EQ(released, 25);
}

// The callback's return value decides whether the walk goes on; the removed 30 must not be
// visited.
TEST(HashTable, TraverseVisitsEveryLiveEntryUntilTold) {
  hash_table table(hash_key, equal_keys);
  std::vector<uint64_t> keys = {10, 20, 30, 40, 50};
  for (const uint64_t& k : keys) ASSERT_NE(insert(table, &k), nullptr);
  ASSERT_TRUE(table.remove(&keys[2]));
  uint64_t sum = 0;
  table.traverse([&](void* e) {
    sum += *static_cast<uint64_t*>(e);
    return true;
  });
  EXPECT_EQ(sum, 10u + 20 + 40 + 50);
  int visited = 0;
  // The first call returns true (1 < 2) and the second returns false (2 < 2 fails), so the walk
  // stops after exactly two entries.
  table.traverse([&](void*) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

// The fixed seed 7 makes the run repeatable. Keys fall in [0, 200000) with many repeats, and every
// third step removes a key rather than inserting one.
TEST(HashTable, AgreesWithAReferenceSetUnderManyChanges) {
  hash_table table(hash_key, equal_keys);
  std::mt19937_64 random(7);
  std::vector<uint64_t> keys(50000);
  for (auto& k : keys) k = random() % 200000;
  std::unordered_set<uint64_t> reference;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i % 3 == 2) {
      bool removed = table.remove(&keys[i]);
      // remove must report true only when the key was present, which is exactly when the reference
      // set erases one element.
      EXPECT_EQ(removed, reference.erase(keys[i]) == 1);
    } else {
      ASSERT_NE(insert(table, &keys[i]), nullptr);
      reference.insert(keys[i]);
    }
  }
  EXPECT_EQ(table.elements(), reference.size());
  // Every seventh value is probed, covering both keys that are present and keys that are absent.
  for (uint64_t probe = 0; probe < 200000; probe += 7) {
    void* found = table.find(&probe);
    EXPECT_EQ(found != nullptr, reference.count(probe) == 1) << probe;
    if (found != nullptr) {
      // The entry found may be an earlier vector element with the same value; only the value is
      // checked.
      EXPECT_EQ(*static_cast<uint64_t*>(found), probe);
    }
  }
  // After 50000 mixed changes the table still has a free slot, so growth has kept up.
  EXPECT_LT(table.elements(), table.size());
}

// hash_string must equal hash_bytes over the length without the terminator, and hash_u64 must
// depend on the high 32 bits.
TEST(HashTable, StringHashesSpreadAndAgree) {
  EXPECT_EQ(hash_string("abc"), hash_bytes("abc", 3));
  EXPECT_NE(hash_string("abc"), hash_string("abd"));
  EXPECT_NE(hash_u64(1), hash_u64(uint64_t{1} << 32));
}
