// The built agent remote-writing to the real receivers (VictoriaMetrics, and Prometheus with its
// remote-write receiver) on loopback: what they store for a second must be what the agent sent
// the aggregator for that second. Small fronts before VictoriaMetrics play a receiver that
// fails for a while, one that stays away, and one that refuses the data.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/telemetry/telemetry.h"
#include "hoststat/prom/mapper.h"
#include "support/devsink.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/tsdb.h"
#include "testing/http/httploop.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// How often a wait looks again: each look may query the receiver over HTTP.
constexpr auto kPoll = 200ms;

constexpr char kCpu[] = "os.cpu.util_pml";
constexpr char kDropped[] = "agents.px_hoststat.remote_write.dropped_samples";

// One point of the agent's text stream.
struct SinkPoint {
  std::uint32_t ts = 0;
  std::string name;
  double value = 0;
  std::uint8_t type = 'g';
};

std::optional<SinkPoint> parsePoint(const std::string& line) {
  static const std::regex re(R"(^point \S+ host=\d+ ts=(\d+) (\S+)=(\S+) type=(\w))");
  std::smatch m;
  if (!std::regex_search(line, m, re)) return std::nullopt;
  return SinkPoint{static_cast<std::uint32_t>(std::stoul(m[1])), m[2], std::stod(m[3]),
                   static_cast<std::uint8_t>(m[4].str()[0])};
}

// Every point of the sink so far whose name matches `name` (a regular expression).
std::vector<SinkPoint> sinkPoints(DevSink& sink, const std::string& name) {
  const std::regex re(name);
  std::vector<SinkPoint> out;
  for (const std::string& line : sink.proc->StdoutLines()) {
    auto p = parsePoint(line);
    if (p && std::regex_match(p->name, re)) out.push_back(*p);
  }
  return out;
}

// The series a point becomes, as a selector, and its value in the series' unit: the agent's
// own mapping, applied to what the aggregator got.
struct Expected {
  std::string selector;
  double value;
};
Expected expected(std::uint64_t host, const SinkPoint& p) {
  telemetry::Sample s(host, p.ts);
  s.Add(p.name, p.value, p.type);
  prom::Mapper mapper;
  Expected e;
  mapper.Map(s, [&](const prom::Series& series, double value, std::int64_t) {
    e.selector = series.family->name;
    prom::AppendLabels(e.selector, series.labels);
    e.value = value;
  });
  return e;
}

// Equal within what the text stream's printing and the receiver's storage keep.
::testing::AssertionResult near(double want, double got) {
  if (std::fabs(want - got) <= std::max(1e-6 * std::fabs(want), 1e-9)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "want " << want << ", got " << got;
}

std::vector<std::string> remoteWriteArgs(const DevSink& sink, const TempDir& dir,
                                         std::uint64_t host, const std::string& url) {
  auto args = AgentArgs(sink, dir, host);
  SetFlag(args, "remote-write-url", url);
  SetFlag(args, "remote-write-interval", "1s");
  SetFlag(args, "max-processes", "1000");  // the receiver's own process among them
  return args;
}

std::size_t countLines(Process& p, const std::string& needle) {
  std::size_t n = 0;
  for (const std::string& l : p.StderrLines()) n += l.find(needle) != std::string::npos;
  return n;
}

// A receiver in front of VictoriaMetrics: answers with `status` while it is set (0: passes
// the request on), and keeps every body it got.
class Front {
 public:
  explicit Front(int backendPort) : backend_(backendPort) {
    server_.Post("/api/v1/write", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
      }
      if (const int s = status_.load(); s != 0) {
        res.status = s;
        res.set_content("not now", "text/plain");
        return;
      }
      httplib::Client c("127.0.0.1", backend_);
      httplib::Headers h;
      for (const char* name : {"Content-Encoding", "X-Prometheus-Remote-Write-Version"}) {
        if (req.has_header(name)) h.emplace(name, req.get_header_value(name));
      }
      auto r = c.Post("/api/v1/write", h, req.body, "application/x-protobuf");
      res.status = r ? r->status : 502;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    loop_.Start(server_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/write"; }
  void Answer(int status) { status_ = status; }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  int backend_;
  std::atomic<int> status_{0};
  httplib::Server server_;
  httploop::Loop loop_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> bodies_;  // guarded by mu_
};

// The newest value of a point on the text stream, or -1.
double latest(DevSink& sink, const std::string& name) {
  auto points = sinkPoints(sink, name);
  return points.empty() ? -1 : points.back().value;
}

class RemoteWriteToReceiver : public ::testing::TestWithParam<const char*> {};

// For one second: the CPU, a disk's write rate, an interface's bytes, the receiver's resident
// memory and the established connections, as the aggregator got them and as the receiver
// stored them. Then a stop delivers the last seconds.
TEST_P(RemoteWriteToReceiver, StoresTheValuesTheAggregatorGotForOneSecond) {
  const std::string which = GetParam();
  TempDir dir;
  auto rx = which == "victoria-metrics" ? StartVictoriaMetrics(dir) : StartPrometheus(dir);
  if (!rx) GTEST_SKIP() << "/usr/bin/" << which << " is not installed";
  LoopbackConnections conns(20);
  ASSERT_TRUE(conns.Ok());
  DevSink sink(dir);
  const std::uint64_t host = which == "victoria-metrics" ? 5151 : 5252;
  auto args = remoteWriteArgs(sink, dir, host, rx->WriteUrl());
  // Requests every 10 s: the seconds after the last one reach the receiver only through the
  // delivery during the stop.
  SetFlag(args, "remote-write-interval", "10s");
  Process agent(AgentPath(), args, CleanAgentEnv());

  const std::string program = which == "victoria-metrics" ? "victoria_metrics" : "prometheus";
  const std::string rss = "os.ps." + program + ".bytes_resident_mem";
  auto first = sink.FirstTs(rss + "=", 60s);
  ASSERT_TRUE(first) << sink.proc->Transcript() << agent.Transcript();
  const std::uint32_t t = *first + 2;
  ASSERT_TRUE(sink.PointAt(t, rss, 30s)) << agent.Transcript();
  ASSERT_TRUE(sink.PointAt(t, "os.net.socket.state.established", 30s));
  ASSERT_TRUE(sink.PointAt(t, kCpu, 30s));
  ASSERT_TRUE(sink.PointAt(t, "os.net.rx_bytes", 30s));

  std::vector<SinkPoint> chosen;
  auto pick = [&](const std::string& pattern) {
    for (const SinkPoint& p : sinkPoints(sink, pattern)) {
      if (p.ts == t) {
        chosen.push_back(p);
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(pick("os\\.cpu\\.util_pml"));
  ASSERT_TRUE(pick("os\\.disk\\.[a-z0-9_]+\\.write_tput")) << "no disk on this host";
  if (!pick("os\\.net\\.(?!socket\\.)[a-z0-9_]+\\.rx_bytes")) {
    ASSERT_TRUE(pick("os\\.net\\.rx_bytes"));
  }
  ASSERT_TRUE(pick("os\\.ps\\." + program + "\\.bytes_resident_mem"));
  ASSERT_TRUE(pick("os\\.net\\.socket\\.state\\.established"));
  for (const SinkPoint& p : chosen) {
    const Expected e = expected(host, p);
    ASSERT_FALSE(e.selector.empty()) << p.name;
    auto stored = rx->WaitFor(e.selector, std::int64_t{t} * 1000, 30s);
    ASSERT_TRUE(stored) << rx->Name() << " has no " << e.selector << " at " << t << "\n"
                        << agent.Transcript();
    EXPECT_TRUE(near(e.value, *stored)) << p.name << " -> " << e.selector;
  }

  // The stop delivers what was gathered since the last request.
  StopAgent(agent);
  EXPECT_TRUE(agent.WaitForStderr("[extra:clean]", 1s)) << agent.Transcript();
  const SinkPoint last = sinkPoints(sink, "os\\.cpu\\.util_pml").back();
  const Expected e = expected(host, last);
  auto stored = rx->WaitFor(e.selector, std::int64_t{last.ts} * 1000, 30s);
  ASSERT_TRUE(stored) << "the last second, " << last.ts << ", was not delivered\n"
                      << agent.Transcript();
  EXPECT_TRUE(near(e.value, *stored));
  EXPECT_EQ(countLines(agent, "refused"), 0u) << agent.Transcript();
}

INSTANTIATE_TEST_SUITE_P(Receivers, RemoteWriteToReceiver,
                         ::testing::Values("victoria-metrics", "prometheus"), [](const auto& info) {
                           return std::string(info.param) == "prometheus" ? "Prometheus"
                                                                          : "VictoriaMetrics";
                         });

// Every second of the CPU point the aggregator got, looked up in the receiver.
void expectEverySecondStored(Tsdb& rx, std::uint64_t host, const std::vector<SinkPoint>& points,
                             Process& agent) {
  ASSERT_FALSE(points.empty());
  const Expected any = expected(host, points.front());
  // The newest second first: once it is there, the rest is.
  ASSERT_TRUE(rx.WaitFor(any.selector, std::int64_t{points.back().ts} * 1000, 30s))
      << agent.Transcript();
  std::map<std::int64_t, double> stored;
  for (const StoredSample& s : rx.Samples(any.selector)) stored[s.ms] = s.value;
  for (const SinkPoint& p : points) {
    auto it = stored.find(std::int64_t{p.ts} * 1000);
    ASSERT_NE(it, stored.end()) << "second " << p.ts << " is missing\n" << agent.Transcript();
    EXPECT_TRUE(near(expected(host, p).value, it->second)) << p.ts;
  }
}

// VictoriaMetrics behind a front whose answers the test sets; skipped where VictoriaMetrics is
// not installed.
class RemoteWriteThroughAFront : public ::testing::Test {
 protected:
  void SetUp() override {
    rx = StartVictoriaMetrics(dir);
    if (!rx) GTEST_SKIP() << "/usr/bin/victoria-metrics is not installed";
    front = std::make_unique<Front>(rx->Port());
  }

  TempDir dir;
  std::unique_ptr<Tsdb> rx;
  std::unique_ptr<Front> front;
};

// 500 for a while, then the receiver takes requests again: nothing is lost.
TEST_F(RemoteWriteThroughAFront, ReceiverFailingForAWhileLosesNothing) {
  front->Answer(500);
  DevSink sink(dir);
  const std::uint64_t host = 6161;
  Process agent(AgentPath(), remoteWriteArgs(sink, dir, host, front->Url()), CleanAgentEnv());

  ASSERT_TRUE(agent.WaitForStderr("failed, retrying", 30s)) << agent.Transcript();
  ASSERT_TRUE(Eventually([&] { return front->Bodies().size() >= 4; }, 60s, kPoll));  // 1 + 2 + 4 s
  front->Answer(0);
  ASSERT_TRUE(agent.WaitForStderr("works again after", 60s)) << agent.Transcript();
  ASSERT_TRUE(
      Eventually([&] { return sinkPoints(sink, "os\\.cpu\\.util_pml").size() >= 15; }, 60s, kPoll));
  StopAgent(agent);
  EXPECT_EQ(countLines(agent, "failed, retrying"), 1u) << "logged at most once a minute";
  EXPECT_EQ(latest(sink, kDropped), 0);
  expectEverySecondStored(*rx, host, sinkPoints(sink, "os\\.cpu\\.util_pml"), agent);
}

// A receiver that stays away: the backlog keeps the newest requests, drops the oldest and
// counts them; once it is back, the newest reach it.
TEST_F(RemoteWriteThroughAFront, ReceiverAwayDropsTheOldestAndCountsThem) {
  front->Answer(503);
  DevSink sink(dir);
  const std::uint64_t host = 6262;
  auto args = remoteWriteArgs(sink, dir, host, front->Url());
  SetFlag(args, "remote-write-max-buffer", "16");  // KiB: a few seconds of this host's points
  Process agent(AgentPath(), args, CleanAgentEnv());

  ASSERT_TRUE(Eventually([&] { return latest(sink, kDropped) > 0; }, 90s, kPoll))
      << agent.Transcript();
  ASSERT_TRUE(agent.WaitForStderr("dropped the oldest", 5s)) << agent.Transcript();
  const auto cpuBefore = sinkPoints(sink, "os\\.cpu\\.util_pml");
  ASSERT_GE(cpuBefore.size(), 3u);
  front->Answer(0);
  ASSERT_TRUE(agent.WaitForStderr("works again after", 60s)) << agent.Transcript();
  const std::uint32_t lastAway = sinkPoints(sink, "os\\.cpu\\.util_pml").back().ts;
  ASSERT_TRUE(
      Eventually([&] { return sinkPoints(sink, "os\\.cpu\\.util_pml").back().ts >= lastAway + 3; },
                 30s, kPoll));
  StopAgent(agent);
  EXPECT_LE(countLines(agent, "dropped the oldest"), 2u) << "logged at most once a minute";

  const Expected e = expected(host, cpuBefore.front());
  ASSERT_TRUE(rx->WaitFor(e.selector, std::int64_t{lastAway} * 1000, 30s))
      << "the newest second kept, " << lastAway << ", did not arrive\n"
      << agent.Transcript();
  std::set<std::int64_t> stored;
  for (const StoredSample& s : rx->Samples(e.selector)) stored.insert(s.ms);
  EXPECT_EQ(stored.count(std::int64_t{cpuBefore.front().ts} * 1000), 0u)
      << "the oldest second should have been dropped";
  // What came after the receiver's return is all there.
  std::vector<SinkPoint> after;
  for (const SinkPoint& p : sinkPoints(sink, "os\\.cpu\\.util_pml")) {
    if (p.ts >= lastAway) after.push_back(p);
  }
  expectEverySecondStored(*rx, host, after, agent);
  EXPECT_GT(latest(sink, kDropped), 0);
}

// A 400 answer refuses the data for good: each request is sent once, dropped, counted, and the
// refusal is logged once a minute; the stop is clean, as nothing is left.
TEST(RemoteWrite, RefusedRequestsAreNotRetried) {
  TempDir dir;
  Front front(1);  // never passes anything on
  front.Answer(400);
  DevSink sink(dir);
  Process agent(AgentPath(), remoteWriteArgs(sink, dir, 6363, front.Url()), CleanAgentEnv());
  ASSERT_TRUE(Eventually([&] { return front.Bodies().size() >= 5; }, 60s, kPoll))
      << agent.Transcript();
  ASSERT_TRUE(Eventually([&] { return latest(sink, kDropped) > 0; }, 30s, kPoll));
  StopAgent(agent);
  const auto bodies = front.Bodies();
  const std::set<std::string> distinct(bodies.begin(), bodies.end());
  EXPECT_EQ(distinct.size(), bodies.size()) << "a refused request was sent again";
  EXPECT_EQ(countLines(agent, "refused"), 1u) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("HTTP 400 Bad Request: not now", 1s)) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("[extra:clean]", 1s)) << agent.Transcript();
}

// A proxy for the API does not carry requests to a receiver on this host: a proxy would take
// them to a loopback address of its own. Here nothing listens at the proxy's address at all.
TEST(RemoteWrite, ReceiverOnThisHostIsReachedWithoutTheApiProxy) {
  TempDir dir;
  auto rx = StartVictoriaMetrics(dir);
  if (!rx) GTEST_SKIP() << "/usr/bin/victoria-metrics is not installed";
  DevSink sink(dir);
  const std::uint64_t host = 6565;
  auto args = remoteWriteArgs(sink, dir, host, rx->WriteUrl());
  SetFlag(args, "proxy-uri", "http://127.0.0.1:" + std::to_string(FreePort()));
  SetFlag(args, "fetch-config", "false");
  Process agent(AgentPath(), args, CleanAgentEnv());
  auto first = sink.FirstTs(std::string(kCpu) + "=", 60s);
  ASSERT_TRUE(first) << agent.Transcript();
  auto points = sinkPoints(sink, "os\\.cpu\\.util_pml");
  const Expected e = expected(host, points.front());
  auto stored = rx->WaitFor(e.selector, std::int64_t{points.front().ts} * 1000, 30s);
  ASSERT_TRUE(stored) << agent.Transcript();
  EXPECT_TRUE(near(e.value, *stored));
  StopAgent(agent);
  EXPECT_EQ(countLines(agent, "remote write to"), 1u) << "only the start line\n"
                                                      << agent.Transcript();
}

// The status and event text of task `name` in the first check-in where its status is
// `status`, waiting up to timeout.
std::string taskStatus(DevSink& sink, const std::string& name, const std::string& status,
                       std::chrono::milliseconds timeout) {
  auto line =
      sink.proc->WaitForStdout("{\"name\":\"" + name + "\",\"status\":\"" + status + "\"", timeout);
  if (!line) return "<no such check-in>";
  const auto at = line->find(" -> 200 ");
  if (at == std::string::npos) return "<no body> " + *line;
  const auto body = nlohmann::json::parse(line->substr(at + 8), nullptr, false);
  for (const auto& t : body["tasks"]) {
    if (t.value("name", "") == name) return t.value("status", "") + " " + t.value("event", "");
  }
  return "<absent> " + *line;
}

// Nobody listens: the check-in shows the sender failing and why, and the stop gives up within
// the agent's shutdown limit and says so.
TEST(RemoteWrite, ReceiverAwayShowsInTheCheckInAndTheStopKeepsToTheShutdownLimit) {
  TempDir dir;
  DevSink sink(dir);
  const std::string address = "127.0.0.1:" + std::to_string(FreePort());
  const std::string url = "http://" + address + "/api/v1/write";
  Process agent(AgentPath(), remoteWriteArgs(sink, dir, 6464, url), CleanAgentEnv());
  ASSERT_TRUE(agent.WaitForStderr("failed, retrying", 30s)) << agent.Transcript();
  // The next check-in (about once a minute).
  const std::string st = taskStatus(sink, "remotewrite.SendRemoteWrite", "Error", 130s);
  EXPECT_EQ(st.rfind("Error ", 0), 0u) << st;
  EXPECT_NE(st.find(address), std::string::npos) << st;

  const auto start = std::chrono::steady_clock::now();
  agent.Signal(SIGINT);
  auto code = agent.Wait(15s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 0);
  EXPECT_LT(took, 6s) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("[extra:dirty]", 1s)) << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("not delivered before the stop", 1s)) << agent.Transcript();
}

}  // namespace
}  // namespace px::testing
