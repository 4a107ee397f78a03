// The built agent on a host with more than a thousand extra processes: the process totals count
// every one of them, a busy program of the test's own is among the tracked programs, and the
// agent's self-metrics and process sample go out with system metrics on and off.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToken = "e2e-ps-token";

std::string agentPath() { return BinaryDir() + "/src/hoststat/main/px-hoststat"; }
std::string sinkPath() { return BinaryDir() + "/tools/px-devsink/px-devsink"; }

// The dev sink printing every point it receives.
struct Sink {
  explicit Sink(const TempDir& dir) {
    const std::string config = dir.Path() + "/api-config.json";
    std::ofstream(config) << "{}";
    proc = std::make_unique<Process>(
        sinkPath(), std::vector<std::string>{"--token", kToken, "--config", config, "--api-listen",
                                             "127.0.0.1:0", "--udp-listen", "127.0.0.1:0",
                                             "--every-point", "--summary-every", "3600"});
    auto ready = proc->WaitForStdout("px-devsink ready", 20s);
    if (!ready) throw std::runtime_error("dev sink did not start:\n" + proc->Transcript());
    std::smatch m;
    std::regex re(R"(api (http://127\.0\.0\.1:\d+/api) udp (127\.0\.0\.1:\d+))");
    if (!std::regex_search(*ready, m, re)) throw std::runtime_error("bad ready line " + *ready);
    apiUri = m[1];
    udpAddress = m[2];
  }
  std::unique_ptr<Process> proc;
  std::string apiUri, udpAddress;
};

std::unique_ptr<Process> startAgent(const Sink& sink, const TempDir& dir, bool systemMetrics) {
  const std::string conf = dir.Path() + "/empty.conf";
  std::ofstream(conf) << "{}";
  std::vector<std::string> args = {
      "--host-id=4343",         "--api-token=" + kToken,      "--api-uri=" + sink.apiUri,
      "--aggr-uri=" + sink.udpAddress, "--aggr-bin-proto=false", "--log-type=stderr",
      "--lock-dir=" + dir.Path(), "--log-dir=" + dir.Path(),   "--enable-cloudwatch=false",
      "--disable-system-metrics=" + std::string(systemMetrics ? "false" : "true")};
  return std::make_unique<Process>(agentPath(), args,
                                   std::map<std::string, std::string>{{"PX_CONFIG_FILE", conf},
                                                                      {"__PX_SUPERVISOR", ""}});
}

// The value of a "point ... name=value type=g" line.
double pointValue(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return -1;
  return std::stod(line.substr(at + name.size() + 2));
}

// Polls the sink's output (bounded) for a point of that name whose value passes `ok`; returns
// the value found, or nothing.
std::optional<double> waitForPoint(Sink& sink, const std::string& name,
                                   const std::function<bool(double)>& ok,
                                   std::chrono::seconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto lines = sink.proc->StdoutLines();
    for (; seen < lines.size(); ++seen) {
      const double v = pointValue(lines[seen], name);
      if (lines[seen].find(" " + name + "=") != std::string::npos && ok(v)) return v;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool sawPoint(Sink& sink, const std::string& prefix) {
  for (const auto& line : sink.proc->StdoutLines()) {
    if (line.find(" " + prefix) != std::string::npos) return true;
  }
  return false;
}

// Processes of the test's own: `sleepers` children that wait for good, and one copy of the
// shell under a name of its own that spins. All are killed when the test ends (or dies).
class Flock {
 public:
  Flock(int sleepers, const TempDir& dir) {
    for (int i = 0; i < sleepers; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) ::pause();
      }
      if (pid > 0) pids_.push_back(pid);
    }
    busyPath_ = dir.Path() + "/px-busy-loop";
    fs::copy_file("/bin/sh", busyPath_);
    const pid_t busy = ::fork();
    if (busy == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl(busyPath_.c_str(), "px-busy-loop", "-c", "while :; do :; done", nullptr);
      ::_exit(127);
    }
    if (busy > 0) pids_.push_back(busy);
  }
  ~Flock() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }
  std::size_t Size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
  std::string busyPath_;
};

std::size_t procEntries() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++n;
  }
  return n;
}

TEST(AgentProcesses, CountsEveryProcessAndTracksABusyProgram) {
  TempDir dir;
  Flock flock(1100, dir);
  ASSERT_EQ(flock.Size(), 1101u);
  Sink sink(dir);
  const std::size_t before = procEntries();
  auto agent = startAgent(sink, dir, true);

  // Every process of the host, far beyond a first listing buffer of 1,024 IDs. Other work on
  // the machine starts and ends processes meanwhile: the count must agree with a listing taken
  // around it, give or take that churn.
  auto total = waitForPoint(sink, "os.totals.ps.count", [](double v) { return v > 1101; });
  const std::size_t after = procEntries();
  ASSERT_TRUE(total) << agent->Transcript();
  EXPECT_GE(*total, static_cast<double>(std::min(before, after)) - 100);
  EXPECT_LE(*total, static_cast<double>(std::max(before, after)) + 100);

  auto busy = waitForPoint(sink, "os.ps.px_busy_loop.user_us", [](double v) { return v > 0; });
  EXPECT_TRUE(busy) << agent->Transcript();
  EXPECT_TRUE(waitForPoint(sink, "os.ps.px_busy_loop.count", [](double v) { return v == 1; }));
  // The agent's own program, under its Linux name (other agents may run beside it on the host).
  EXPECT_TRUE(waitForPoint(sink, "os.ps.px_hoststat.count", [](double v) { return v >= 1; }));
  EXPECT_TRUE(waitForPoint(sink, "agents.px_hoststat.processes.tracked.count",
                           [](double v) { return v >= 2; }));
  EXPECT_TRUE(waitForPoint(sink, "os.cpu.loadavg_1m", [](double v) { return v >= 0; }));

  agent->Signal(SIGINT);
  EXPECT_EQ(agent->Wait(10s), 0) << agent->Transcript();
}

TEST(AgentProcesses, SystemMetricsOffStillSendsTheAgentsTotalsAndSelfMetrics) {
  TempDir dir;
  Flock flock(0, dir);
  Sink sink(dir);
  auto agent = startAgent(sink, dir, false);

  EXPECT_TRUE(waitForPoint(sink, "os.totals.ps.count", [](double v) { return v > 1; }))
      << agent->Transcript();
  EXPECT_TRUE(waitForPoint(sink, "os.ps.px_hoststat.count", [](double v) { return v >= 1; }));
  EXPECT_TRUE(waitForPoint(sink, "agents.px_hoststat.processes.tracked.count",
                           [](double v) { return v >= 1; }));
  // API traffic: the configuration fetch, its report, the check-in and the startup event.
  EXPECT_TRUE(waitForPoint(sink, "agents.px_hoststat.api.total.req_count",
                           [](double v) { return v >= 3; }));
  EXPECT_TRUE(waitForPoint(sink, "agents.px_hoststat.dropped_ticks", [](double) { return true; }));
  EXPECT_TRUE(waitForPoint(sink, "agents.px_hoststat.api.hosts.bytes_sent",
                           [](double v) { return v > 0; }));
  // Let a few more seconds of samples arrive, then check what must not be there.
  EXPECT_TRUE(waitForPoint(sink, "os.totals.ps.user_us", [](double v) { return v > 0; }));
  EXPECT_FALSE(sawPoint(sink, "os.ps.px_busy_loop."));
  EXPECT_FALSE(sawPoint(sink, "os.cpu."));
  EXPECT_FALSE(sawPoint(sink, "os.mem."));

  agent->Signal(SIGINT);
  EXPECT_EQ(agent->Wait(10s), 0) << agent->Transcript();
  EXPECT_TRUE(agent->WaitForStderr("System metrics disabled", 1s));
}

}  // namespace
}  // namespace px::testing
