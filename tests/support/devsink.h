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

struct DevSinkOptions {
  std::string apiConfig = "{}";  // the configuration the API hands to agents
  bool everyPoint = true;        // print every point received
  bool rawBodies = false;        // print API bodies as sent (configuration reports are masked)
  bool unixListen = false;       // also take points on a local stream socket (unixPath)
  std::string profileDir;        // where uploaded profiles are saved; none when empty
  std::string name;              // prefix of its files in the test's directory, for two sinks
  bool faults = false;           // the API's answers switched by SetFault
  bool udpListen = true;         // take points on UDP, at udpPort (an ephemeral one when 0)
  int udpPort = 0;
  std::string unixPath;  // with unixListen: where (<dir>/aggr.sock when empty)
};

class DevSink {
 public:
  explicit DevSink(const TempDir& dir);
  DevSink(const TempDir& dir, const DevSinkOptions& options);
  std::unique_ptr<Process> proc;
  std::string apiUri, udpAddress;  // udpAddress empty without udpListen
  std::string unixPath;            // with unixListen
  static const std::string kToken;

  // With faults: the API answers every request with the fault `word` from now on ("500",
  // "garbage", "hang"); an empty word ends the fault.
  void SetFault(const std::string& word);

  // The value of a point of the given second, waiting for it up to timeout.
  std::optional<double> PointAt(std::uint32_t ts, const std::string& name,
                                std::chrono::milliseconds timeout);
  // The second of the first point that starts with `point` ("name=" for any value of it,
  // "name=12 " for that value), waiting for it up to timeout.
  std::optional<std::uint32_t> FirstTs(const std::string& point, std::chrono::milliseconds timeout);

 private:
  std::string faultFile_;  // with faults
};

std::string AgentPath();

// Arguments for an agent reporting to the sink, with the cloud features off and the file
// systems of other tests left out (OtherTestsMounts).
std::vector<std::string> AgentArgs(const DevSink& sink, const TempDir& dir,
                                   std::uint64_t host = 4242);

// The --ignore-mounts option that leaves out the scratch file systems other test programs
// mount under their own temporary directories (small ones, filled to draw disk-full events),
// while those under `own` stay in: tests run side by side, and an agent that saw another
// test's full disk would send events its own test does not expect.
std::string OtherTestsMounts(const TempDir& own);

// Sets the option `--name=value` in args, in place of the one given there if any.
void SetFlag(std::vector<std::string>& args, const std::string& name, const std::string& value);
// Removes the option `--name` from args, so that its default holds.
void DropFlag(std::vector<std::string>& args, const std::string& name);

// An environment without this machine's configuration files or supervisor.
std::map<std::string, std::string> CleanAgentEnv();

// Stops the agent with SIGINT; it must end with code 0 within `limit`. Returns how long the
// stop took.
std::chrono::steady_clock::duration StopAgent(
    Process& agent, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace px::testing
