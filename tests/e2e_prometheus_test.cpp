// The built agent's scrape endpoint against the real Prometheus (Debian's prometheus package):
// Prometheus scrapes the agent every second on loopback, and what its query API returns for one
// second is what the agent sent to the dev sink for that second. The sink prints each point it
// receives as a text line; the agent sends binary frames, the wire form that carries each
// sample's second (text lines carry none).

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "support/devsink.h"
#include "support/eventually.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// How often a wait looks again: each look scrapes or queries over HTTP.
constexpr auto kPoll = 250ms;

constexpr char kPrometheus[] = "/usr/bin/prometheus";

// One series as Prometheus stored it: second -> value.
using Stored = std::map<std::int64_t, double>;

class PrometheusQuery {
 public:
  explicit PrometheusQuery(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(5s);
    client_.set_read_timeout(20s);
  }
  // The raw samples of the last `window` of the one series `selector` names; empty while
  // Prometheus has none (or on any failure: callers wait for a condition).
  Stored Range(const std::string& selector, const std::string& window = "2m") {
    const httplib::Params params = {{"query", selector + "[" + window + "]"}};
    auto r = client_.Get("/api/v1/query", params, httplib::Headers{});
    Stored out;
    if (!r || r->status != 200) return out;
    const auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded() || j.value("status", "") != "success") return out;
    const auto& result = j["data"]["result"];
    if (!result.is_array() || result.size() != 1) return out;
    for (const nlohmann::json& v : result[0]["values"]) {
      const double t = v.at(0);
      const std::string value = v.at(1);
      out[static_cast<std::int64_t>(std::llround(t))] = std::stod(value);
    }
    return out;
  }

 private:
  httplib::Client client_;
};

// The component of a per-disk or per-interface point seen on the sink's stream, e.g. the
// disk of "os.disk.<disk>.write_tput".
std::optional<std::string> componentSeen(Process& sink, const std::string& prefix,
                                         const std::string& suffix) {
  const std::regex re(" " + std::regex_replace(prefix, std::regex(R"(\.)"), R"(\.)") +
                      "([a-z0-9_]+)\\." + suffix + "=");
  if (!sink.WaitForStdout("." + suffix + "=", 30s)) return std::nullopt;
  for (const std::string& l : sink.StdoutLines()) {
    std::smatch m;
    if (std::regex_search(l, m, re) && m[1] != "socket") return m[1];
  }
  return std::nullopt;
}

TEST(Prometheus, ScrapesTheAgentAndStoresWhatTheAggregatorGot) {
  if (!std::filesystem::exists(kPrometheus)) {
    GTEST_SKIP() << kPrometheus << " is missing (Debian package prometheus): not tested";
  }
  TempDir dir, tsdb;
  DevSink sink(dir);
  const int agentPort = FreePort();
  std::vector<std::string> args = AgentArgs(sink, dir);
  SetFlag(args, "prometheus-listen", "127.0.0.1:" + std::to_string(agentPort));
  Process agent(AgentPath(), args, CleanAgentEnv());
  ASSERT_TRUE(agent.WaitForStderr("Serving Prometheus metrics at http://127.0.0.1:", 30s))
      << agent.Transcript();

  const int promPort = FreePort();
  const std::string config = dir.Path() + "/prometheus.yml";
  std::ofstream(config) << "global:\n"
                           "  scrape_interval: 1s\n"
                           "  scrape_timeout: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: hoststat\n"
                           "    static_configs:\n"
                           "      - targets: ['127.0.0.1:"
                        << agentPort << "']\n";
  Process prometheus(kPrometheus, {"--config.file=" + config, "--storage.tsdb.path=" + tsdb.Path(),
                                   "--web.listen-address=127.0.0.1:" + std::to_string(promPort)});
  ASSERT_TRUE(prometheus.WaitForStderr("Server is ready to receive web requests", 60s))
      << prometheus.Transcript();

  const auto disk = componentSeen(*sink.proc, "os.disk.", "write_tput");
  const auto iface = componentSeen(*sink.proc, "os.net.", "rx_bytes");
  ASSERT_TRUE(disk) << "no per-disk point on this machine\n" << sink.proc->Transcript();
  ASSERT_TRUE(iface) << "no network interface but loopback on this machine";

  struct Pair {
    std::string point;     // on the text stream
    std::string selector;  // in Prometheus
    double scale;          // from the point's unit to the series' unit
  };
  const std::string host = "host_id=\"4242\"";
  const std::vector<Pair> pairs = {
      {"os.cpu.util_pml", "os_cpu_util_ratio{" + host + "}", 1e-3},
      {"os.disk." + *disk + ".write_tput",
       "os_disk_writes_per_second{disk=\"" + *disk + "\"," + host + "}", 1},
      {"os.net." + *iface + ".rx_bytes",
       "os_net_rx_bytes_per_second{interface=\"" + *iface + "\"," + host + "}", 1},
      {"os.ps.px_hoststat.bytes_resident_mem",
       "os_ps_resident_mem_bytes{program=\"px_hoststat\"," + host + "}", 1},
      {"os.net.socket.state.established",
       "os_net_socket_connections{state=\"established\"," + host + "}", 1},
      {"os.cpu.user_us", "os_cpu_user_seconds_total{" + host + "}", 1e-6},
  };

  // A second that Prometheus holds for every one of the series (a scrape may miss a second
  // when two readings come between two scrapes, so the first common one is taken).
  PrometheusQuery query(promPort);
  std::vector<Stored> stored(pairs.size());
  std::optional<std::int64_t> second;
  ASSERT_TRUE(Eventually(
      [&] {
        for (std::size_t i = 0; i < pairs.size(); ++i) stored[i] = query.Range(pairs[i].selector);
        for (const auto& [t, v] : stored[0]) {
          bool everywhere = true;
          for (const Stored& s : stored) everywhere = everywhere && s.count(t);
          if (everywhere) {
            second = t;
            return true;
          }
        }
        return false;
      },
      90s, kPoll))
      << prometheus.Transcript() << agent.Transcript();

  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].point);
    const auto sent = sink.PointAt(static_cast<std::uint32_t>(*second), pairs[i].point, 30s);
    ASSERT_TRUE(sent) << "second " << *second << "\n" << sink.proc->Transcript();
    const double want = *sent * pairs[i].scale;
    EXPECT_NEAR(stored[i].at(*second), want, 1e-9 * std::max(1.0, std::abs(want)));
  }

  // The scrape worked as a whole: the target is up and the check-in shows the endpoint.
  PrometheusQuery up(promPort);
  EXPECT_TRUE(Eventually(
      [&] {
        const Stored s = up.Range("up{job=\"hoststat\"}", "10s");
        return !s.empty() && s.rbegin()->second == 1;
      },
      30s, kPoll));
  auto checkin = sink.proc->WaitForStdout(R"("name":"prom.ServeMetrics","status":"OK")", 90s);
  EXPECT_TRUE(checkin) << sink.proc->Transcript();

  prometheus.Signal(SIGTERM);
  EXPECT_TRUE(prometheus.Wait(30s).has_value());
  StopAgent(agent);
}

// A listening socket on 127.0.0.1, held by the test.
class HeldPort {
 public:
  explicit HeldPort(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not inherited by the agent
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~HeldPort() { Release(); }
  bool Ok() const { return ok_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// An address another program holds costs the endpoint only: the agent says why, shows the
// endpoint's entry as Error at check-in, goes on sending, and serves once the address is free.
TEST(Prometheus, AnAddressInUseIsRetriedWhileTheAgentGoesOn) {
  TempDir dir;
  DevSink sink(dir);
  const int port = FreePort();
  HeldPort held(port);
  ASSERT_TRUE(held.Ok());
  std::vector<std::string> args = AgentArgs(sink, dir);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  SetFlag(args, "prometheus-listen", address);
  Process agent(AgentPath(), args, CleanAgentEnv());
  EXPECT_TRUE(agent.WaitForStderr("prometheus-listen: listen tcp " + address +
                                      ": bind: Address already in use; trying again every 30s",
                                  30s))
      << agent.Transcript();
  EXPECT_TRUE(sink.proc->WaitForStdout(" os.cpu.util_pml=", 30s)) << sink.proc->Transcript();
  EXPECT_TRUE(sink.proc->WaitForStdout(
      R"("name":"prom.ServeMetrics","status":"Error","event":"listen tcp )" + address, 90s))
      << sink.proc->Transcript();

  held.Release();
  ASSERT_TRUE(agent.WaitForStderr("Serving Prometheus metrics at http://" + address, 60s))
      << agent.Transcript();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  auto page = client.Get("/metrics");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("# TYPE os_cpu_util_ratio gauge"), std::string::npos);
  StopAgent(agent);
}

}  // namespace
}  // namespace px::testing
