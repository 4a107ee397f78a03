#include "platform/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace px::platform {
namespace {

// The sanitizers bring allocators of their own, which take none of these settings.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PX_OWN_ALLOCATOR 0
#else
#define PX_OWN_ALLOCATOR 1
#endif

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A peak of small blocks, freed except for one block in every 64 KiB: the allocator can trim
// nothing from the top, and only a walk of its free lists gives the pages back.
TEST(Heap, FreePagesOfAPassingPeakGoBack) {
  if (!PX_OWN_ALLOCATOR) GTEST_SKIP() << "a sanitizer's allocator is in use";
  ConfigureForAgent();
  std::vector<void*> blocks;
  for (int i = 0; i < 32 * 1024; ++i) {  // 32 MiB in 1 KiB blocks, every page touched
    void* p = std::malloc(1000);
    static_cast<volatile char*>(p)[0] = 1;
    static_cast<volatile char*>(p)[999] = 1;
    blocks.push_back(p);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 64 != 63) std::free(blocks[i]);
  }
  const long before = residentKiB();
  EXPECT_TRUE(ReturnFreePages());
  const long after = residentKiB();
  EXPECT_LT(after, before - 16 * 1024) << "before " << before << " KiB, after " << after << " KiB";
  for (std::size_t i = 63; i < blocks.size(); i += 64) std::free(blocks[i]);
}

// After a large block is freed, the next one of that size is still mapped on its own (the
// default threshold would have moved above it and put it in the heap for good).
TEST(Heap, LargeBlocksStayMappedAfterOneIsFreed) {
  if (!PX_OWN_ALLOCATOR) GTEST_SKIP() << "a sanitizer's allocator is in use";
  ConfigureForAgent();
  void* volatile first = std::malloc(1 << 20);  // volatile: the pair must not be optimised out
  const std::size_t mappedWithFirst = mallinfo2().hblkhd;
  std::free(first);
  EXPECT_LT(mallinfo2().hblkhd, mappedWithFirst);  // unmapped at once
  void* volatile second = std::malloc(1 << 20);
  EXPECT_GE(mallinfo2().hblkhd, std::size_t{1} << 20);
  std::free(second);
}

}  // namespace
}  // namespace px::platform
