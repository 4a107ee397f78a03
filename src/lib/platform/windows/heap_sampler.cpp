// No heap sampler on Windows (profiling is not available on it): the allocator is the runtime's.

#include "platform/heap_sampler.h"

namespace px::platform {

std::int64_t SetHeapSampleRate(std::int64_t) { return 0; }
std::vector<HeapRecord> HeapSampleRecords() { return {}; }

}  // namespace px::platform
