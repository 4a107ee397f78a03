// No profiler on Windows: profiling ends with one clear error, logged once by the caller.

#include "platform/cpu_profiler.h"

namespace px::platform {

bool ProfilingAvailable() { return false; }
std::string ProcessMemoryMap() { return ""; }
Error StartCpuSampling() { return Error("profiling is not available on this platform"); }
std::string StopCpuSampling() { return ""; }

}  // namespace px::platform
