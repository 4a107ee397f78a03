#pragma once
// Sampling of the process's own C++ allocations (operator new and delete). Off by default;
// while off, an allocation costs one relaxed load more than malloc.

#include <cstdint>
#include <vector>

#include "hoststat/prof/pprof_format.h"

namespace px::prof::heap {

// Sets the mean number of bytes between samples (0: off) and returns the previous one.
// Turning it off forgets the live samples, so that frees are cheap again.
std::int64_t SetRate(std::int64_t rate);
// Per allocating stack: the sampled objects still live and all sampled so far.
std::vector<HeapRecord> Records();

}  // namespace px::prof::heap
