#pragma once
// Sampling of the process's own C++ allocations (operator new and delete, replaced in the
// program that links the sampler), for heap profiles. Off by default; while off, an
// allocation costs one relaxed load more than malloc. Where the platform has no sampler
// (Windows), the rate stays 0 and there are no records.

#include <cstdint>
#include <vector>

#include "platform/stack.h"

namespace px::platform {

struct HeapRecord {
  Stack stack;
  std::uint64_t inuseObjects = 0, inuseBytes = 0, allocObjects = 0, allocBytes = 0;
};

// Sets the mean number of bytes between samples (0: off) and returns the previous one.
// Turning it off forgets the live samples, so that frees are cheap again.
std::int64_t SetHeapSampleRate(std::int64_t rate);
// Per allocating stack: the sampled objects still live and all sampled so far.
std::vector<HeapRecord> HeapSampleRecords();

}  // namespace px::platform
