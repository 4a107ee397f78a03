/*
 * Records the calling thread's return addresses, innermost first, from at most 64 frames.
 */
#include "platform/stack.h"

#include <execinfo.h>

namespace px::platform {

Stack CaptureStack(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  Stack out;
  // The added 1 leaves out CaptureStack's own frame.
  for (int i = skip + 1; i < n; i++) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

}  // namespace px::platform
