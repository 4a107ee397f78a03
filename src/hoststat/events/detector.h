#pragma once
// What the event detectors share: the interface the detection task calls on every sample.

#include <chrono>

#include "core/telemetry/telemetry.h"

namespace px::hoststat::events {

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
