#pragma once
// The pile-up detector: a fault for every second once the concurrency has stayed at or above
// 100 operations for a minute.

#include "afd/detector/detector.h"

namespace px::pile_up {

inline constexpr double kConcurrencyThreshold = 100;
inline constexpr int kUpdatesOverThreshold = 60;

class Detector : public detector::Detector {
 public:
  // A fault with severity c / 10 from the 60th consecutive update with c >= 100 on.
  std::optional<afd::Fault> Update(double throughput, double concurrency) override;

 private:
  int timeOverThreshold_ = 0;
};

}  // namespace px::pile_up
