#pragma once
// The fault registry of one monitored object (a disk, say): a named set of detectors whose
// answers become fault episodes. An episode is an Event that opens when a detector first
// reports, grows by one in Duration (keeping the highest severity as Score) for every further
// report, and closes with the first update that brings no report. The owner takes new and
// closed episodes after each update and forwards them to queues with a bounded wait.
//
// A detector name is a kind, optionally followed by ":" and a config name: "stall:disk",
// "stall", "pile-up".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "afd/detector/detector.h"
#include "api-client/records.h"
#include "base/error.h"
#include "core/chan/chan.h"

namespace px::afd {

// Most episodes kept in each of the new and closed lists between two takes.
inline constexpr std::size_t kMaxPendingFaults = 15;
// Longest that one ForwardFaults call may wait, shared out among its events.
inline constexpr std::chrono::milliseconds kForwardBudget{500};

class FaultDetector {
 public:
  // Replaces the detectors with fresh ones made from the names; on the first unknown name
  // returns its error and leaves the registry as it was.
  Error Register(const std::vector<std::string>& names);
  // Adds a detector built elsewhere under the name (replacing one of that name).
  void Add(const std::string& name, std::unique_ptr<detector::Detector> d) {
    detectors_[name] = std::move(d);
  }

  // Feeds every detector; true when any of them reported a fault. `second` is the Start of an
  // episode opened now.
  bool AddObservation(double throughput, double concurrency, std::uint32_t second);
  // The same for a second in which `inFlight` requests were outstanding throughout and none
  // completed (Detector::Stuck).
  bool AddStuck(double inFlight, std::uint32_t second);
  // Closes every open episode, for an object that is gone: they join the closed ones.
  void EndAll();

  // Episodes opened, and episodes closed, since the last take.
  std::vector<api_client::Event> TakeUnrecordedFaults() { return std::exchange(unrecorded_, {}); }
  std::vector<api_client::Event> TakeEndedFaults() { return std::exchange(ended_, {}); }
  // Whether a take would give anything (lets owners skip work on quiet seconds).
  bool HasUnrecordedFaults() const { return !unrecorded_.empty(); }
  bool HasEndedFaults() const { return !ended_.empty(); }

  // Fills each event and puts a copy on the queue, waiting at most 500 ms over all of them
  // (the share of each: 500 ms / their number). One that does not fit in its share is logged
  // ("unable to send fault event <UUID> to <destination>") and dropped. True when all went.
  static bool ForwardFaults(std::vector<api_client::Event> list,
                            chan::Chan<api_client::Event>& queue, const std::string& destination,
                            const std::function<void(api_client::Event&)>& fill);

 private:
  // Opens, extends or closes the episode of `name` by the detector's answer; true on a fault.
  bool record(const std::string& name, std::optional<Fault> f, std::uint32_t second);

  std::map<std::string, std::unique_ptr<detector::Detector>> detectors_;
  std::map<std::string, api_client::Event> ongoing_;
  std::vector<api_client::Event> unrecorded_;
  std::vector<api_client::Event> ended_;
};

// (kind, config) of a detector name: two pieces around one ":", else (the whole name, "").
std::pair<std::string, std::string> splitDetectorAndConfigNames(const std::string& name);

// A detector for the name, or "afd: unknown detector \"<name>\"".
Result<std::unique_ptr<detector::Detector>> createDetector(const std::string& name);

// A new episode for the fault: Start, a fresh UUID, Duration and Score from the fault.
api_client::Event generateEvent(const Fault& f, std::uint32_t second);

}  // namespace px::afd
