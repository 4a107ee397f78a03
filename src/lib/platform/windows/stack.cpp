/*
 * Records the calling thread's return addresses, at most 64, leaving out its own frame and `skip`
 * callers above it.
 */
#include "platform/stack.h"

#include <windows.h>

namespace px::platform {

Stack CaptureStack(int skip) {
  void* frames[64];
  USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 64, frames, nullptr);
  Stack out;
  for (USHORT i = 0; i < n; i++) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

}  // namespace px::platform
