#pragma once
// What the event detectors share: the interface the detection task calls on every sample and
// the clock they read when a sample carries no time.

#include <chrono>
#include <functional>

#include "core/telemetry/telemetry.h"

namespace px::hoststat::events {

using Clock = std::function<std::chrono::system_clock::time_point()>;
inline Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// The clock that measures how much time really passed, whatever the wall clock does.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
inline MonotonicClock SteadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

inline std::uint32_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

class Detector {
 public:
  virtual ~Detector() = default;
  // Examines the sample; may queue events and add points to it.
  virtual void detect(telemetry::Sample& s) = 0;
};

}  // namespace px::hoststat::events
