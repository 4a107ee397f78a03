#pragma once
// The agent's collectors as data: one row each, in the order they start. Start-up runs the
// rows as paced robust tasks, and --once runs the same rows for its single pass, so a new
// collector is one row in collector_table.cpp (and a settings struct when it needs more than
// the host ID).

#include <functional>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/options/options.h"

namespace px::hoststat {

// Where a collector's samples go. The event detection task reads `samples` and hands every
// sample on to `samplesOut`; the detectors need memory, disk I/O and disk space readings.
enum class Queue { ThroughDetectors, StraightToSender };

// What enables a row: the agent's own metrics run in both modes, the host's only while
// disable-system-metrics is off.
enum class Enabled { Always, SystemMetricsOn };

// A collector's loop, its settings bound: reads on every tick until the tick queue is closed,
// writing to the given queue and reporting through the status entry.
using CollectorWork = std::function<void(chan::Chan<telemetry::Sample>& out,
                                         chan::Chan<polytick::Tick>& ticks, checkin::State& st)>;

struct CollectorRow {
  std::string statusName;    // its entry in the check-in table
  std::string subscription;  // its name at the ticker
  Queue queue;
  Enabled enabled;
  // Builds the loop with the collector's settings taken from the options.
  std::function<CollectorWork(const options::Options&)> fromOptions;

  bool EnabledBy(const options::Options& o) const {
    return enabled == Enabled::Always || !o.disableSystemMetrics;
  }
};

// Every collector, in start order: the rows enabled Always first.
const std::vector<CollectorRow>& CollectorTable();

}  // namespace px::hoststat
