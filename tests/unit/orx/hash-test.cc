// The library's chained string hash table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orx/orx.h"

TEST(OrxHashTable, GrowsThroughThePrimesAndKeepsEveryEntry) {
  orx_hash_table t;
  // The table starts with 13 buckets and must grow several times to hold 5000 entries.
  ASSERT_TRUE(orx_hash_table_init(&t, nullptr, sizeof(orx_hash_entry), 13));
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("name" + std::to_string(i));
  // Each name is looked up with creation requested, so each call adds a new entry and must not
  // return null.
  for (auto& n : names) ASSERT_NE(orx_hash_lookup(&t, n.c_str(), true, true), nullptr);
  EXPECT_EQ(t.entry_count, 5000u);
  EXPECT_EQ(t.bucket_count, 8191u);  // 13 -> 31 -> ... -> 8191 once 3/4 of 4093 is passed
  for (auto& n : names) {
    orx_hash_entry* e = orx_hash_lookup(&t, n.c_str(), false, false);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->string, n.c_str());
  }
  EXPECT_EQ(orx_hash_lookup(&t, "absent", false, false), nullptr);
  orx_hash_table_free(&t);
}

// A second ".text" entry is linked right after the first; the 200 inserts that follow force the
// table to grow, and the link must survive the rehash.
TEST(OrxHashTable, EntriesInsertedAfterKeepTheirOrderThroughGrowth) {
  orx_hash_table t;
  ASSERT_TRUE(orx_hash_table_init(&t, nullptr, sizeof(orx_hash_entry), 13));
  orx_hash_entry* first = orx_hash_lookup(&t, ".text", true, false);
  orx_hash_entry* second = orx_hash_insert_after(&t, first, ".text");
  for (int i = 0; i < 200; ++i) {
    std::string n = "s" + std::to_string(i);
    ASSERT_NE(orx_hash_lookup(&t, n.c_str(), true, true), nullptr);
  }
  // A lookup by name still returns the first entry, with the inserted duplicate reached only
  // through its next link.
  EXPECT_EQ(orx_hash_lookup(&t, ".text", false, false), first);
  EXPECT_EQ(first->next, second);
  orx_hash_table_free(&t);
}

TEST(OrxHashTable, HashFollowsTheByteAndLengthMixing) {
  // h = 0; for 'a' (97): h += 97 + (97 << 17); h ^= h >> 2; then the length term 1 + (1 << 17).
  uint64_t h = 97 + (97ull << 17);
  h ^= h >> 2;
  // The length term is added after all bytes are mixed, followed by one more shift-and-xor step.
  h += 1 + (1u << 17);
  h ^= h >> 2;
  EXPECT_EQ(orx_hash_string("a"), h);
}
