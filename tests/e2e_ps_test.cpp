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
#include <thread>

#include "support/devsink.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::unique_ptr<Process> startAgent(const DevSink& sink, const TempDir& dir, bool systemMetrics) {
  auto args = AgentArgs(sink, dir, 4343);
  args.push_back("--aggr-bin-proto=false");
  args.push_back("--disable-system-metrics=" + std::string(systemMetrics ? "false" : "true"));
  return std::make_unique<Process>(AgentPath(), args, CleanAgentEnv());
}

// The value of a "point ... name=value type=g" line.
double pointValue(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return -1;
  return std::stod(line.substr(at + name.size() + 2));
}

// Polls the sink's output (bounded) for a point of that name whose value passes `ok`; returns
// the value found, or nothing.
std::optional<double> waitForPoint(DevSink& sink, const std::string& name,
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

bool sawPoint(DevSink& sink, const std::string& prefix) {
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
  DevSink sink(dir);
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

  StopAgent(*agent);
}

TEST(AgentProcesses, SystemMetricsOffStillSendsTheAgentsTotalsAndSelfMetrics) {
  TempDir dir;
  Flock flock(0, dir);
  DevSink sink(dir);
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

  StopAgent(*agent);
  EXPECT_TRUE(agent->WaitForStderr("System metrics disabled", 1s));
}

}  // namespace
}  // namespace px::testing
