#pragma once
// The swap-rate detector: one event when the smoothed rate of pages swapped in or out climbs
// above 100 pages per second; the next needs the rate to fall below 10 first.

#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/stats/stats.h"
#include "core/telemetry/timeseries/timeseries.h"
#include "hoststat/events/detector.h"

namespace px::hoststat::events {

inline constexpr double kSwapHighMark = 100;  // pages per second: an event is due above it
inline constexpr double kSwapLowMark = 10;    // the episode ends below it

class highSwapRateDetector : public Detector {
 public:
  explicit highSwapRateDetector(chan::Chan<api_client::Event>& eventChan,
                                clock::Clock& clock = clock::Real());
  void detect(telemetry::Sample& s) override;

 private:
  timeseries::Deriver in_;
  timeseries::Deriver out_;
  stats::MovingStats inEwma_;
  stats::MovingStats outEwma_;
  bool active_ = false;
  chan::Chan<api_client::Event>& eventChan_;
  clock::Clock& clock_;  // dates the events
};

}  // namespace px::hoststat::events
