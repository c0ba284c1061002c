#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "video/HeapTrim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KT_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_OWN_ALLOCATOR 1
#endif
#endif

namespace kt {
namespace {

constexpr std::size_t kMB = 1u << 20;

// What a finished clip leaves: many blocks freed below one that stays, so that the heap cannot
// shrink from its top and keeps them all resident.
TEST(HeapTrim, GivesFreedHeapBackOnlyPastItsBound) {
#if !defined(__GLIBC__) || defined(KT_OWN_ALLOCATOR)
  GTEST_SKIP() << "glibc's own heap only";
#else
  // The program's settings: blocks below 1 MB come from the heap, and freeing them gives back
  // nothing by itself.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  constexpr std::size_t kBlock = 512 << 10;
  std::vector<char*> blocks;
  for (int i = 0; i < 160; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), i, kBlock);
  }
  auto* pin = static_cast<char*>(std::malloc(64));
  std::memset(pin, 1, 64);
  const std::size_t before = HeapTrim::KeptBytes();
  for (char* b : blocks) std::free(b);
  const std::size_t freed = HeapTrim::KeptBytes();
  EXPECT_GT(freed, before + 64 * kMB);

  HeapTrim generous(256 * kMB);
  EXPECT_FALSE(generous.Check());
  EXPECT_GT(HeapTrim::KeptBytes(), before + 64 * kMB);

  HeapTrim bounded(16 * kMB);
  EXPECT_TRUE(bounded.Check());
  EXPECT_LT(HeapTrim::KeptBytes(), before + 16 * kMB);
  EXPECT_FALSE(bounded.Check());
  std::free(pin);
#endif
}

}  // namespace
}  // namespace kt
