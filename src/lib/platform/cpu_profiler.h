#pragma once
// What a profile of the process needs from the system: CPU sampling of the whole process, and
// the memory map that lets the pprof reader find the functions behind the addresses.

#include <string>

#include "base/error.h"

namespace px::platform {

// False where the platform has no profiler (Windows): profiling is refused as a whole there.
bool ProfilingAvailable();

// The process's memory map, as pprof reads it after a profile (Linux's /proc/self/maps).
std::string ProcessMemoryMap();

// CPU sampling by the system's sampling profiler (libprofiler on Linux), loaded at the first
// start, so that a process that never profiles maps none of it. One sampling at a time.
Error StartCpuSampling();
// The samples since the start, in the pprof binary form; empty when none was started.
std::string StopCpuSampling();

}  // namespace px::platform
