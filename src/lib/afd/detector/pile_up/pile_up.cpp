/*
 * Counts consecutive updates at or above the threshold, ignoring throughput, and reports once the
 * count is full.
 */
#include "afd/detector/pile_up/pile_up.h"

#include "base/format.h"

namespace px::pile_up {

std::optional<afd::Fault> Detector::Update(double, double c) {
  if (!(c >= kConcurrencyThreshold)) {  // NaN resets too
    timeOverThreshold_ = 0;
    return std::nullopt;
  }
  // Stops at 60, so a long pile-up cannot overflow the counter.
  if (timeOverThreshold_ < kUpdatesOverThreshold) timeOverThreshold_++;
  if (timeOverThreshold_ < kUpdatesOverThreshold) return std::nullopt;
  return afd::Fault{"pile-up", 0, c / 10, Sprintf("%s {c: %f}", "pile-up", c)};
}

}  // namespace px::pile_up
