#include <execinfo.h>

#include "platform/stack.h"

namespace px::platform {

std::vector<std::uintptr_t> CaptureStack(int skip) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::vector<std::uintptr_t> out;
  for (int i = skip + 1; i < n; i++) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

}  // namespace px::platform
