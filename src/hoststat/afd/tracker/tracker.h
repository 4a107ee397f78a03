#pragma once
// The fault tracker: the family's agents on one host tell each other about faults through
// files in a shared directory. This agent's faults are written there as
// "<agent>-<UUID>.fault" (under a ".tmp" name first, then renamed, so a reader never sees half
// a file); every other agent's fresh fault file is read once, handed on and acknowledged, and
// any other agent's fault file is removed once it has been seen for more than 5 seconds, which
// tells its writer that it was noticed. This agent's own files are left for the others.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/polytick/polytick.h"
#include "hoststat/checkin/state.h"

namespace px::tracker {

// How long another agent's fault file stays after this agent has first seen it.
inline constexpr std::chrono::seconds kFaultFileLinger{5};

class Tracker {
 public:
  using Instant = std::chrono::system_clock::time_point;
  using Steady = std::chrono::steady_clock::time_point;

  std::string NotifyDir;               // the shared directory
  std::chrono::nanoseconds Interlude;  // how old a fault may be and still count
  std::string FaultFileName;           // this agent's file names, "%s" standing for the UUID
  std::uint64_t Host = 0;
  std::string AgentName;                 // a file whose name contains it is this agent's own
  clock::Clock* Clock = &clock::Real();  // its monotonic time ages the faults seen

  // Starts the recording task (on the first subscription, writing what `inbound` brings) and
  // the watching task (on the second, handing other agents' faults to `outbound`), each under
  // the robust runner. Either ending ends the other at its next step.
  void Start(std::shared_ptr<polytick::Subscriber> first,
             std::shared_ptr<polytick::Subscriber> second,
             std::shared_ptr<chan::Chan<api_client::Event>> inbound,
             std::shared_ptr<chan::Chan<api_client::Event>> outbound);
  // Cuts off the watching task's subscription (and so ends both tasks).
  void Stop();

  // The recording task's loop, until ticks or inbound closes.
  void recordFaults(chan::Chan<polytick::Tick>& ticks, chan::Chan<api_client::Event>& inbound,
                    checkin::State& st);
  // Writes e as this agent's fault file unless it started more than Interlude before lastTick.
  void recordFault(const api_client::Event& e, Instant lastTick);

  // The watching task's loop, one scan per tick until ticks closes.
  void detectFaults(chan::Chan<polytick::Tick>& ticks, chan::Chan<api_client::Event>& outbound,
                    checkin::State& st);
  // One look at the shared directory at instant cur, which the monotonic clock reads as
  // `steady`: files' ages are wall-clock matters, the linger is measured on the monotonic clock
  // so that a clock set back or ahead neither keeps a file nor removes it early.
  void scan(Instant cur, Steady steady, chan::Chan<api_client::Event>& outbound,
            checkin::State& st);

  // How many other agents' fault files are remembered as examined.
  std::size_t FaultsSeenCount() const { return FaultsSeen.size(); }

 private:
  // Other agents' fault files examined, with the monotonic instant each was first seen; a name
  // leaves it when its file is removed, here or by anyone else. Only the watching task
  // touches it.
  std::map<std::string, Steady> FaultsSeen;
  // The directory could not be listed at the last tick: the warning was given for this outage.
  // Only the watching task touches it.
  bool listingFails_ = false;
  std::shared_ptr<polytick::Subscriber> subs_;
};

// A record's text with member names, for log lines: api_client.Event{Start:1, UUID:"x", ...}.
std::string GoString(const api_client::Event& e);

}  // namespace px::tracker
