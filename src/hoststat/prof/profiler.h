#pragma once
// The platform's profiler: process-wide set-up of a kind, CPU sampling into bytes, and the
// current profile of the other kinds, each in a form the pprof reader opens.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::prof {

class Profiler {
 public:
  virtual ~Profiler() = default;
  // Turns on what the kind records (sampling rates); Undo puts the previous settings back.
  virtual void Apply(std::string_view kind) = 0;
  virtual void Undo(std::string_view kind) = 0;
  // CPU sampling of the whole process, from StartCpu until StopCpu, which returns the profile.
  virtual Error StartCpu() = 0;
  virtual std::string StopCpu() = 0;
  // The current profile of any kind but "cpu".
  virtual std::string Write(std::string_view kind) = 0;
};

// This platform's profiler, or the error that says there is none.
Result<std::unique_ptr<Profiler>> NewPlatformProfiler();

}  // namespace px::prof
