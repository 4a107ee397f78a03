#pragma once
// The event detection task: the only reader of `samples`. It runs the disk-full, swap-rate and
// disk-stall detectors over every sample, hands the sample on to `samplesOut`, and has the
// detectors' events delivered to the API by the event sender.

#include <chrono>
#include <cstdint>

#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/events/detector.h"
#include "hoststat/events/disk_full.h"
#include "hoststat/events/sender.h"

namespace px::hoststat::events {

// Capacity of the queue between the detectors and the event sender.
inline constexpr std::size_t kEventQueueCapacity = 10;

struct DetectSettings {
  DiskFullSettings diskFull;  // also gives the host ID of stall events
  bool disableDiskFaultDetection = false;
  SenderSettings sender;
  clock::Clock* clock = &clock::Real();
};

// Returns when `samples` is closed and drained and every event has been dealt with. The faults
// queue receives stall episodes as they open (the fault tracker's inbound queue).
void detectEvents(chan::Chan<api_client::Event>& faults, chan::Chan<telemetry::Sample>& samples,
                  chan::Chan<telemetry::Sample>& samplesOut, checkin::State& st,
                  const DetectSettings& settings);

}  // namespace px::hoststat::events
