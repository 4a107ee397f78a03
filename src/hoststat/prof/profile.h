#pragma once
// Profiling uploads of the agent itself: one profile of the requested kind per interval, sent
// to the API.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hoststat/prof/profiler.h"

namespace px::api_client {
class Client;
}

namespace px::prof {

// Profiles the process as `option` ("<kind>/<interval>") asks, uploading through the client.
// Returns only with an error: a bad option, no profiler on this platform, or a CPU profile
// that cannot be started.
Error Profile(api_client::Client& client, std::uint64_t host, std::string_view agent,
              std::string_view option);

// What the loop needs from outside, so that tests drive it without the clock or the network.
struct LoopDeps {
  Profiler* profiler = nullptr;
  // Waits one interval; false ends the loop (only tests do that).
  std::function<bool(std::chrono::nanoseconds)> sleep;
  std::function<Error(std::string_view kind, const std::string& bytes)> upload;
};

// The loop behind Profile. Every setting it changed is back when it returns.
Error Run(std::string_view option, const LoopDeps& deps);

}  // namespace px::prof
