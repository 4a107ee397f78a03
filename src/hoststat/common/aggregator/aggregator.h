#pragma once
// The aggregator sender task: picks the first usable aggregator address from the configured
// list, then drains the sample queue into it as text lines or binary frames.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/aggregator/client.h"
#include "core/aggregator/sender.h"
#include "hoststat/checkin/state.h"

namespace px::common::aggregator {

// Makes the task's status handle under the given name (checkin::Start in the agent).
using StateFactory = std::function<std::shared_ptr<checkin::State>(const std::string& name)>;

// What choosing an address talks to. Tests replace the clock and the pause.
struct Probing {
  std::function<Result<std::unique_ptr<px::aggregator::Client>>(std::string_view address)>
      newClient;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;

  // Real clients (network "auto"), the steady clock and a real pause.
  static Probing Real();
};

// Tries the addresses in order: an address is usable when a client can be made for it and an
// empty write through it succeeds. A failing address is tried again every 300 ms while less
// than 4 s have passed since the start (the allowance is shared by all addresses); one whose
// platform has no such sockets is skipped at once. Logs the address chosen and every address
// given up. Empty when none is usable.
std::optional<std::string> chooseAddress(const std::vector<std::string>& addresses,
                                         const Probing& probing);

// The task body: registers the status entry "aggregator.SendToAggregator", chooses the address
// (none usable ends the agent through the fatal log "No valid aggregator URIs"), and runs the
// binary or text sender on it until the sample queue is closed and drained; the sender then
// puts one token into `done`. The status entry reads "Error" with the reason from a failed write
// until writes have gone through for a minute, "OK" otherwise, and is marked exited on every
// way out. `tap`, when given, sees every sample sent and is closed once the queue is drained.
void SendToAggregator(const std::vector<std::string>& addresses, bool binary,
                      const std::string& agentName,
                      std::shared_ptr<px::aggregator::SampleQueue> samples,
                      std::shared_ptr<px::aggregator::DoneQueue> done,
                      const StateFactory& startState, const Probing& probing = Probing::Real(),
                      sampletap::Tap* tap = nullptr);

}  // namespace px::common::aggregator
