#pragma once
// The dev sink as a peer of end-to-end tests: started on loopback with ephemeral ports, every
// point it receives printed on its standard output as
//   point <transport>/<form> host=<id> ts=<second> <name>=<value> type=<letter>
// and helpers to run the agent against it.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace px::testing {

class DevSink {
 public:
  explicit DevSink(const TempDir& dir);
  std::unique_ptr<Process> proc;
  std::string apiUri, udpAddress;
  static const std::string kToken;

  // The value of a point of the given second, waiting for it up to timeout.
  std::optional<double> PointAt(std::uint32_t ts, const std::string& name,
                                std::chrono::milliseconds timeout);
};

std::string AgentPath();

// Arguments for an agent reporting to the sink, with the cloud features off.
std::vector<std::string> AgentArgs(const DevSink& sink, const TempDir& dir,
                                   std::uint64_t host = 4242);

// An environment without this machine's configuration files or supervisor.
std::map<std::string, std::string> CleanAgentEnv();

}  // namespace px::testing
