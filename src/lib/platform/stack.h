#pragma once
// The calling thread's stack as return addresses, innermost first.

#include <cstdint>
#include <vector>

namespace px::platform {

// Leaves out the `skip` innermost frames (CaptureStack's own frame is never included).
std::vector<std::uintptr_t> CaptureStack(int skip);

}  // namespace px::platform
