#pragma once
// One sampling pass, for an administrator's smoke test and to see what the agent would send:
// every enabled collector reads the host twice, a second apart (rates need two readings), and
// the points of the second reading go to standard output in the aggregator's text wire form,
// sorted by name. Nothing is sent anywhere, no lock or log file is taken.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/options/options.h"

namespace px::hoststat {

// One collector of the pass: its status name and its loop over a tick queue.
struct OnceCollector {
  std::string statusName;
  std::function<void(chan::Chan<telemetry::Sample>&, chan::Chan<polytick::Tick>&, checkin::State&)>
      work;
};

// What the pass prints: the aggregator's text lines, or the page a Prometheus scraper would
// get (the text format 0.0.4).
enum class OnceFormat { kText, kPrometheus };

// Runs the pass with the collectors these options enable and prints it in the format of
// `format`; returns once every collector has ended.
void RunOnce(const options::Options& o, std::ostream& out);

// Runs the pass with the given collectors. A collector may end before its ticks (one that has
// nothing to read on this platform, or whose set-up failed).
void RunPass(const std::vector<OnceCollector>& collectors, std::ostream& out,
             OnceFormat format = OnceFormat::kText);

}  // namespace px::hoststat
