#pragma once
// Ticks the agent's tasks lost because they were still busy (Q = "agents.<agent>."):
//
//   Q + "dropped_ticks"              c  dropped ticks of the watched tickers since start
//   Q + "<subscriber>.dropped_ticks" g  dropped ticks of one subscription since start; only
//                                       for subscriptions that lost any, and only in a second
//                                       in which its ticker's total changed
//
// Paced by a timer of its own rather than by a subscription, so that it keeps reporting while
// the ticker's subscribers are the ones losing ticks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"

namespace px::sys {

// Blocks until the next timer tick and returns its time.
using WaitTick = std::function<polytick::Tick()>;

// A one-second timer on whole seconds that also wakes as soon as `ticker` stops.
WaitTick OneSecondTimer(std::shared_ptr<polytick::Ticker> ticker);

// Runs until every watched ticker has stopped.
void GetMissedMultiticks(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                         const std::string& agentName,
                         const std::vector<std::shared_ptr<polytick::Ticker>>& tickers,
                         const WaitTick& waitTick);

}  // namespace px::sys
