#pragma once
// The calling thread's stack as return addresses, innermost first.

#include <cstdint>
#include <vector>

namespace px::platform {

using Stack = std::vector<std::uintptr_t>;

// A stack and how many times something happened at it.
struct StackCount {
  Stack stack;
  std::uint64_t count = 0;
};

// Leaves out the `skip` innermost frames (CaptureStack's own frame is never included).
Stack CaptureStack(int skip);

}  // namespace px::platform
