#pragma once
// The real remote-write receivers as peers of end-to-end tests: VictoriaMetrics and Prometheus
// (with its remote-write receiver on), each started on its own free loopback port with a
// throw-away data directory, and read back through their own query APIs.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace httplib {
class Client;
}  // namespace httplib

namespace px::testing {

struct StoredSample {
  std::int64_t ms;
  double value;
};

class Tsdb {
 public:
  virtual ~Tsdb();
  // The URL the agent's --remote-write-url takes.
  std::string WriteUrl() const { return base_ + "/api/v1/write"; }
  std::string Base() const { return base_; }
  int Port() const { return port_; }
  // The raw samples of the series the selector names (one series expected), e.g.
  // os_cpu_util_ratio{host_id="7"}; empty when there is none yet.
  std::vector<StoredSample> Samples(const std::string& selector);
  // Waits until the series holds a sample at `ms`.
  std::optional<double> WaitFor(const std::string& selector, std::int64_t ms,
                                std::chrono::milliseconds timeout);
  std::string Transcript() { return proc_ ? proc_->Transcript() : ""; }
  virtual const char* Name() const = 0;

 protected:
  Tsdb();  // on a free loopback port
  // Starts the receiver `program` with `args` and waits up to `timeout` for its `readyPath` to
  // answer 200; throws when it does not.
  void start(const std::string& program, const std::vector<std::string>& args,
             const std::string& readyPath, std::chrono::milliseconds timeout);
  virtual std::vector<StoredSample> query(const std::string& selector) = 0;
  const int port_;
  const std::string base_;  // http://127.0.0.1:<port>
  // One kept-alive connection for the queries: polling must not leave hundreds of closed
  // connections on the receiver's port, which other tests read the busiest ports of.
  std::unique_ptr<httplib::Client> client_;

 private:
  bool waitReady(const std::string& path, std::chrono::milliseconds timeout);
  std::unique_ptr<Process> proc_;
};

// Null when /usr/bin/victoria-metrics is not installed.
std::unique_ptr<Tsdb> StartVictoriaMetrics(const TempDir& dir);
// Null when /usr/bin/prometheus is not installed.
std::unique_ptr<Tsdb> StartPrometheus(const TempDir& dir);

// The value of the point `name` in a sink line "point udp/... host=H ts=T name=value type=X".
std::optional<double> PointValue(const std::string& line, const std::string& name);

}  // namespace px::testing
