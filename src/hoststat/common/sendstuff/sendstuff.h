#pragma once
// Uploading host variables: sets of named texts arrive on a queue, wait a few seconds so that
// related variables travel together, and go to the API as one request. Failed sends are retried
// at a slow random period; callers that change variables all the time are kept from hammering
// the API.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"

namespace px::api_client {
class Client;
}

namespace px::common::sendstuff {

using Variables = std::map<std::string, std::string>;

// Runs until the queue is closed with nothing pending, or the tick stream ends. Reports
// through the task handle "SendVarsToAPI" and holds the ticker subscription of that name.
// A request the API holds does not hold the task: it leaves when the tick stream ends, and the
// request finishes on its own time limit (hence the shared client).
// `handled`, when set, is called after each set or tick has been dealt with (tests wait on it).
void SendVarsToAPI(chan::Chan<Variables>& queue, std::shared_ptr<api_client::Client> client,
                   std::uint64_t hostId, polytick::Ticker& ticker, bool onlyChangedValues,
                   const std::function<void()>& handled = {});

// The random source of the retry period (seeded once at start-up; tests may reseed it).
std::mt19937& Random();

}  // namespace px::common::sendstuff
