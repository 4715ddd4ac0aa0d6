// Global memory handles through the exports outside callers use.
#include <gtest/gtest.h>

#include "baseutil.h"

namespace {

TEST(GlobalMemory, ZeroedBlockLockUnlockFree) {
  void* handle = global_alloc(100);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(global_size(handle), 100u);
  unsigned char* p = static_cast<unsigned char*>(global_lock(handle));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  p[99] = 7;
  EXPECT_EQ(global_lock(handle), p);  // a second lock gives the same block
  EXPECT_EQ(global_unlock(handle), 1);
  EXPECT_EQ(global_unlock(handle), 0);
  EXPECT_EQ(global_unlock(handle), 0);  // never below zero
  EXPECT_EQ(static_cast<unsigned char*>(global_lock(handle))[99], 7);
  EXPECT_EQ(global_free(handle), nullptr);
  EXPECT_EQ(global_lock(nullptr), nullptr);
  EXPECT_EQ(global_size(nullptr), 0u);
}

}  // namespace
