// The descriptor pool: rounding, large blocks and release to a marker.
#include <gtest/gtest.h>

#include "orx/orx.h"

TEST(OrxPool, ReleaseFreesEverythingAfterTheMarkerOnly) {
  orx_pool pool;
  // This 24-byte block comes before the marker, so it must still be owned after the release.
  void* before = pool.alloc(24);
  void* marker = pool.alloc(1);
  // A request of 5000 bytes is served as a large block; releasing to the marker must free it along
  // with the small blocks made after it.
  void* large_after = pool.alloc(5000);
  void* small_after = pool.alloc(16);
  ASSERT_TRUE(before && marker && large_after && small_after);
  ASSERT_TRUE(pool.release(marker));
  EXPECT_TRUE(pool.owns(before));
  EXPECT_FALSE(pool.owns(large_after));
  // The marker becomes the next allocation point.
  EXPECT_EQ(pool.alloc(8), marker);
}

TEST(OrxPool, LargeBlockMadeBeforeTheMarkerSurvives) {
  orx_pool pool;
  (void)pool.alloc(8);
  void* large_before = pool.alloc(10000);
  void* marker = pool.alloc(1);
  void* many = nullptr;
  // 2000 blocks of 64 bytes force new chunks after the marker; releasing frees them, while the
  // 10000-byte block made before the marker survives.
  for (int i = 0; i < 2000; ++i) many = pool.alloc(64);  // spills into new chunks
  ASSERT_TRUE(pool.release(marker));
  EXPECT_TRUE(pool.owns(large_before));
  EXPECT_FALSE(pool.owns(many));
}

TEST(OrxPool, ReleaseToALargeBlockFreesItToo) {
  orx_pool pool;
  void* small = pool.alloc(8);
  void* large = pool.alloc(600);
  void* later = pool.alloc(8);
  // Releasing to the large block frees it too, and the next 8-byte allocation returns later's
  // address, so the small allocation point goes back to where it stood when large was made.
  ASSERT_TRUE(pool.release(large));
  EXPECT_TRUE(pool.owns(small));
  EXPECT_FALSE(pool.owns(large));
  EXPECT_EQ(pool.alloc(8), later);
}

TEST(OrxPool, ForeignPointerIsRefused) {
  orx_pool pool;
  (void)pool.alloc(8);
  int local = 0;
  EXPECT_FALSE(pool.release(&local));
}

TEST(OrxPool, HugeRequestFailsInsteadOfWrapping) {
  orx_pool pool;
  // Rounding such a size up would wrap around to a small number, so both requests must return null
  // instead.
  EXPECT_EQ(pool.alloc(SIZE_MAX - 3), nullptr);
  EXPECT_EQ(pool.alloc(SIZE_MAX - 40), nullptr);
}
