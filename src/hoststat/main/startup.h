#pragma once
// Start-up of the agent: options, lock, queues, ticker, signal handling, check-in, and the
// long-running tasks; then the start-up task parks for good.

#include <functional>
#include <memory>
#include <string>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/sampletap/sample_tap.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/remotewrite/task.h"
#include "hoststat/signals/signals.h"

namespace px::hoststat {

// Runs start-up steps in order and never returns.
[[noreturn]] void Startup();

// The objects that the shutdown routine drains, in order.
struct Pipeline {
  std::shared_ptr<polytick::Ticker> oneSec;
  std::shared_ptr<chan::Chan<telemetry::Sample>> samples;
  std::shared_ptr<chan::Chan<telemetry::Sample>> samplesOut;
  std::shared_ptr<chan::Chan<chan::Unit>> detectEventsExited;
  std::shared_ptr<chan::Chan<chan::Unit>> sendToAggrExited;
  // Every sample the aggregator sender sends, for the other outputs (the scrape endpoint).
  std::shared_ptr<sampletap::Tap> tap;
  // Remote write's delivery of what it holds once the aggregator sender has ended.
  std::shared_ptr<remotewrite::Drain> remoteWrite;
};

// Stops the ticker and waits until every paced task has left, then drains the two sample
// queues through their readers, then lets remote write deliver what it holds (for at most
// kRemoteWriteDrainBudget from the start of the routine). Updates progress before each wait.
// True when all completed.
bool Shutdown(const Pipeline& p, signals::Progress& progress);

// What a stop that ran out of time leaves behind: the readings still in the two queues.
std::string UndeliveredReadings(const Pipeline& p);

}  // namespace px::hoststat
