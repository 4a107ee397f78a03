#include <windows.h>

#include "hoststat/options/options.h"

namespace px::options {

// Restricts the process (all its threads) to one processor of its affinity mask: the one this
// thread runs on now, else the lowest.
void LimitToOneProcessor() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0) {
    return;
  }
  DWORD_PTR chosen = processMask & (~processMask + 1);
  const DWORD current = GetCurrentProcessorNumber();
  if (current < sizeof(DWORD_PTR) * 8 && (processMask & (DWORD_PTR{1} << current)) != 0) {
    chosen = DWORD_PTR{1} << current;
  }
  SetProcessAffinityMask(GetCurrentProcess(), chosen);
}

}  // namespace px::options
