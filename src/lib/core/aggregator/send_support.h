#pragma once
// Pieces shared by the text and binary senders.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/telemetry/telemetry.h"

namespace px::aggregator {

// "agents.<agent>.metrics_sent.count" with the agent name scrubbed; empty when the agent name
// is empty (no self-metric then).
std::string selfMetricName(std::string_view agentName);

// Adds to a sample that has points the number of points it had, under `name` (type 'c').
void addSelfMetric(telemetry::Sample& s, const std::string& name);

// Lets a recurring error be logged at most once a minute: the first time, then only when more
// than 60 s have passed since the last time it let through.
class errorThrottle {
 public:
  bool Allow(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ <= std::chrono::seconds(60)) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Hears how the sender's writes go: an error when a write fails, no error when writes work
// again. Used to show the sender's state in its check-in entry.
using WriteReport = std::function<void(const Error& err)>;

// Turns the outcome of every write into the few reports worth making: the first success, the
// first failure after a success, and a success once no write has failed for a minute (so a
// failure stays visible until the next check-in even when the writes after it go through).
class writeOutcome {
 public:
  void SetReport(WriteReport report) { report_ = std::move(report); }
  void Note(const Error& err, std::chrono::steady_clock::time_point now) {
    if (!report_) return;
    if (!err.ok()) {
      lastFailure_ = now;
      if (!failing_) report_(err);
      failing_ = true;
      return;
    }
    if (reported_ && !failing_) return;
    if (failing_ && now - *lastFailure_ <= std::chrono::seconds(60)) return;
    reported_ = true;
    failing_ = false;
    report_(Error());
  }

 private:
  WriteReport report_;
  bool reported_ = false;  // a success was reported
  bool failing_ = false;   // the last report was a failure
  std::optional<std::chrono::steady_clock::time_point> lastFailure_;
};

}  // namespace px::aggregator
