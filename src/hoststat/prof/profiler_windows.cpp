// No profiler on Windows: profiling ends with one clear error, logged once by the caller.

#include "hoststat/prof/profiler.h"

namespace px::prof {

Result<std::unique_ptr<Profiler>> NewPlatformProfiler() {
  return Error("profiling is not available on this platform");
}

}  // namespace px::prof
