// The GNU C library's allocator (Linux).

#include "platform/heap.h"

#include <malloc.h>

namespace px::platform {

void ConfigureForAgent() {
  // The threads take turns on one arena: none of them allocates in a tight loop, and extra
  // arenas each keep their own free pages.
  mallopt(M_ARENA_MAX, 1);
  // Fixed thresholds: the defaults move up after the first large block is freed, after which
  // every large read buffer lives in the heap and its pages stay there.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

bool ReturnFreePages() { return malloc_trim(0) == 1; }

}  // namespace px::platform
