#include <windows.h>

#include "hoststat/options/options.h"

namespace px::options {

// Restricts the process to the lowest processor of its affinity mask.
void LimitToOneProcessor() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) {
    return;
  }
  SetProcessAffinityMask(GetCurrentProcess(), processMask & (~processMask + 1));
}

}  // namespace px::options
