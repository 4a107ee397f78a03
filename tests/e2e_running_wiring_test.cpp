// The running agent's wiring of options to behaviour: the log file's rotation (log-max-size,
// log-max-backups), the robust runner's give-up (robust-rate, robust-timeout, exit code 2), and
// what a blocked aggregator does to the pipeline: ticks dropped and reported, and a stop that
// names the step it hung in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/devsink.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/unix_server.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Appends filler lines to `path` in one write, so that it holds `size` bytes about; the lines
// of the agent, which appends too, stay whole.
void growTo(const fs::path& path, std::uintmax_t size) {
  std::error_code ec;
  const std::uintmax_t now = fs::exists(path, ec) ? fs::file_size(path, ec) : 0;
  if (now >= size) return;
  std::string filler;
  const std::string line =
      "filler line of the test, not the agent's " + std::string(40, 'x') + "\n";
  while (filler.size() + line.size() <= size - now) filler += line;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  ::close(fd);
}

// The backups of the log made today (by the agent under test): px-hoststat.log.YYYYMMDD.HHMM
// with an index when several come in one minute.
std::vector<fs::path> freshBackups(const fs::path& dir) {
  static const std::regex name(R"(px-hoststat\.log\.(\d{8})\.\d{4}(\.\d+)?)");
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::smatch m;
    const std::string n = e.path().filename().string();
    if (std::regex_match(n, m, name) && m[1] != "20200101") found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// ---------------------------------------------------------------------------------------
// The log file's rotation.

// The log grows past log-max-size (1 MB) twice while the agent runs (the test adds filler so
// that this takes seconds, not the minutes of the agent's own lines). With log-max-backups 2
// the old backups go, the unrelated file stays, each backup stays under the limit, and every
// line the agent wrote about a set of short-lived marker programs is in exactly one file.
TEST(RunningWiring, TheLogRotatesAtItsSizeKeepsItsBackupsAndLosesNoLine) {
  TempDir dir;
  DevSink sink(dir);
  const fs::path logs = fs::path(dir.Path()) / "logs";
  fs::create_directories(logs);
  const fs::path log = logs / "px-hoststat.log";
  constexpr std::uintmax_t kMaxSize = 1000000;
  // Backups of an earlier run, and a file that only looks like one.
  for (const char* old : {"px-hoststat.log.20200101.0000", "px-hoststat.log.20200101.0001",
                          "px-hoststat.log.20200101.0002", "px-hoststat.log.old"}) {
    std::ofstream(logs / old) << "older lines\n";
  }
  growTo(log, kMaxSize - 5000);

  auto args = AgentArgs(sink, dir);
  SetFlag(args, "log-type", "file");
  SetFlag(args, "log-dir", logs.string());
  SetFlag(args, "log-level", "6");  // the process collector's lines about each program
  SetFlag(args, "log-max-size", "1");
  SetFlag(args, "log-max-backups", "2");
  Process agent(AgentPath(), args, CleanAgentEnv());

  // Marker programs, each a copy of sleep under its own name, one after the other: the agent
  // logs four lines about each (new program, new process, process exited, program gone).
  auto allLogs = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(logs)) {
      if (e.path().filename().string().rfind("px-hoststat.log", 0) == 0) all += readFile(e.path());
    }
    return all;
  };
  std::vector<std::unique_ptr<Process>> markers;
  std::vector<std::string> names;
  int rotations = 0;
  // On a quiet host the markers' own lines are most of what the agent logs (some 200 bytes
  // each), so up to 100 of them may be needed for the two rotations; on a busy host the lines
  // about other programs make the rotations come sooner and the loop ends early.
  for (int i = 0; i < 100 && !(rotations == 2 && names.size() >= 4); ++i) {
    const std::string name = "pxmark" + std::to_string(1000 + i);
    fs::copy_file("/bin/sleep", fs::path(dir.Path()) / name);
    markers.push_back(
        std::make_unique<Process>(dir.Path() + "/" + name, std::vector<std::string>{"3"}));
    names.push_back(name);
    ASSERT_TRUE(Eventually(
        [&] { return allLogs().find("New process: " + name + ", ") != std::string::npos; }, 60s))
        << name << "\n"
        << agent.Transcript();
    const int now = static_cast<int>(freshBackups(logs).size());
    if (now > rotations) {
      rotations = now;
      // After the first rotation the log grows near its limit once more.
      if (rotations == 1) growTo(log, kMaxSize - 5000);
    }
    ASSERT_FALSE(agent.Wait(0ms)) << agent.Transcript();
  }
  ASSERT_EQ(rotations, 2) << "the log did not rotate twice";
  for (auto& m : markers) ASSERT_TRUE(m->Wait(30s));  // reaped, so gone from the process list
  ASSERT_TRUE(Eventually(
      [&] {
        return allLogs().find("Program is no longer running: " + names.back()) != std::string::npos;
      },
      60s));
  StopAgent(agent);

  // The files: the log, the two newest backups, and the unrelated file.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(logs)) files.insert(e.path().filename().string());
  const auto backups = freshBackups(logs);
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(files, (std::set<std::string>{"px-hoststat.log", "px-hoststat.log.old",
                                          backups[0].filename().string(),
                                          backups[1].filename().string()}));
  for (const auto& b : backups) {
    const auto size = fs::file_size(b);
    EXPECT_LE(size, kMaxSize) << b;
    EXPECT_GT(size, kMaxSize - 1000) << b;  // rotated only when the next line did not fit
  }
  EXPECT_LT(fs::file_size(log), kMaxSize);
  // The first backup holds what was there before the start, then the agent's first lines.
  EXPECT_EQ(readFile(backups[0]).rfind("filler line of the test", 0), 0u);
  EXPECT_EQ((fs::status(log).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Every line is whole, and each marker's four lines are there once.
  std::map<std::string, int> count;
  const std::regex agentLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[[A-Z]+\] pid\[\d+\] .*)");
  for (const auto& p : {backups[0], backups[1], log}) {
    std::istringstream lines(readFile(p));
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("filler line of the test", 0) == 0) continue;
      EXPECT_TRUE(std::regex_match(l, agentLine)) << p << ": " << l;
      static const std::regex about(
          R"((New program|New process|Process exited|Program is no longer running): (pxmark\d+))");
      std::smatch m;
      if (std::regex_search(l, m, about)) count[m[2].str() + " " + m[1].str()]++;
    }
  }
  for (const auto& n : names) {
    for (const char* what :
         {"New program", "New process", "Process exited", "Program is no longer running"}) {
      EXPECT_EQ(count[n + " " + what], 1) << n << " " << what;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The robust runner's give-up.

// Text lines over a local stream socket are a failure of the aggregator sender each time it
// starts; the runner starts it again after a short pause. Once failures have come faster than
// robust-rate for longer than robust-timeout the agent ends with exit code 2; under a rate it
// tolerates, it goes on. Each failure is a warning with its stack, at most 100 a second.
TEST(RunningWiring, ATaskThatKeepsFailingEndsTheAgentWithCodeTwoAboveTheRobustRate) {
  TempDir dir;
  DevSinkOptions withSocket;
  withSocket.unixListen = true;
  DevSink sink(dir, withSocket);
  struct Case {
    std::string rate, timeout;
    bool givesUp;
  } cases[] = {{"1", "1s", true}, {"1000000000", "1s", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("robust-rate " + c.rate);
    auto args = AgentArgs(sink, dir);
    SetFlag(args, "aggr-uri", sink.unixPath);
    SetFlag(args, "aggr-bin-proto", "false");
    SetFlag(args, "robust-rate", c.rate);
    SetFlag(args, "robust-timeout", c.timeout);
    Process agent(AgentPath(), args, CleanAgentEnv());
    if (c.givesUp) {
      const auto code = agent.Wait(120s);
      ASSERT_TRUE(code) << agent.Transcript();
      EXPECT_EQ(*code, 2) << agent.Transcript();
      EXPECT_TRUE(StderrLineMatches(agent, "giving up after ",
                                    R"(^giving up after \d+ errors at [0-9.]+/sec since \d{4}-.*$)",
                                    1s));
      // Over the second or so before the give-up: a hundred warnings, not tens of thousands.
      int warnings = 0;
      for (const auto& l : agent.StderrLines()) {
        warnings += l.find("[WARN]") != std::string::npos &&
                    l.ends_with("[robustly] plain over unix socket not yet supported");
      }
      EXPECT_GT(warnings, 10);
      EXPECT_LT(warnings, 1000);
    } else {
      // Three times the time-out later, failing all along (a core's worth of restarts), it
      // still runs.
      ASSERT_TRUE(sink.proc->WaitForStdout("api checkin POST", 60s)) << agent.Transcript();
      EXPECT_FALSE(agent.Wait(3s)) << agent.Transcript();
      StopAgent(agent);
    }
  }
}

// ---------------------------------------------------------------------------------------
// A blocked aggregator.

// The aggregator as the agent sees it: a local stream socket whose bytes are passed on to the
// dev sink's, except while paused, when nothing is read and no connection is taken beyond the
// one the listener's queue holds: the agent's writes block until its write limit, and its
// connections after that do too.
class PausableAggregator {
 public:
  PausableAggregator(const std::string& path, const std::string& sinkPath)
      : sinkPath_(sinkPath), server_(path, 0, [this](int listener) { serve(listener); }) {}
  bool Ok() const { return server_.Ok(); }
  void Pause(bool paused) { paused_ = paused; }
  // Bytes the agent has written that wait unread.
  int Waiting() const { return waiting_; }
  // True once the unread bytes have stopped growing for three seconds: the agent's writes block.
  bool WaitBlocked(std::chrono::seconds limit) {
    int last = -1;
    auto since = std::chrono::steady_clock::now();
    return Eventually(
        [&] {
          const int now = waiting_;
          if (now != last || now == 0) {
            last = now;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since >= 3s;
        },
        limit);
  }

 private:
  void serve(int listener) {
    while (!server_.Stopping()) {
      if (paused_) {
        std::this_thread::sleep_for(50ms);  // not taking connections is the point
        continue;
      }
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      const int out = ConnectUnix(sinkPath_);
      if (out >= 0) {
        pump(c, out);
        close(out);
      }
      close(c);
    }
  }
  void pump(int in, int out) {
    char buf[65536];
    while (!server_.Stopping()) {
      int n = 0;
      ioctl(in, FIONREAD, &n);
      waiting_ = n;
      if (paused_) {
        std::this_thread::sleep_for(50ms);  // not reading is the point
        continue;
      }
      pollfd p{in, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = read(in, buf, sizeof buf);
      if (got <= 0) return;
      if (write(out, buf, static_cast<std::size_t>(got)) != got) return;
    }
  }

  std::string sinkPath_;
  std::atomic<bool> paused_{false};
  std::atomic<int> waiting_{0};
  UnixServer server_;  // last: it stops before the members serve() uses go
};

// The largest value of a point the sink printed, or -1.
double largest(const std::vector<std::string>& lines, const std::string& name) {
  double top = -1;
  const std::string needle = " " + name + "=";
  for (const auto& l : lines) {
    const auto at = l.find(needle);
    if (at != std::string::npos) top = std::max(top, std::stod(l.substr(at + needle.size())));
  }
  return top;
}

// While the aggregator reads nothing, the agent's queues fill, its collectors block on them
// and lose their ticks; once it reads again the lost ticks arrive as the agent's own points.
// A stop while it reads nothing runs out of time: the exit line names the step that hung and a
// warning before it counts the readings left queued.
TEST(RunningWiring, ABlockedAggregatorCostsTicksAndTimesTheStopOut) {
  TempDir dir;
  DevSink api(dir);
  TempDir aggrDir;
  DevSinkOptions withSocket;
  withSocket.unixListen = true;
  DevSink sink(aggrDir, withSocket);
  const std::string path = dir.Path() + "/aggr.sock";
  PausableAggregator aggr(path, sink.unixPath);
  ASSERT_TRUE(aggr.Ok());
  auto args = AgentArgs(api, dir);
  SetFlag(args, "aggr-uri", path);
  Process agent(AgentPath(), args, CleanAgentEnv());
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 60s)) << agent.Transcript();
  ASSERT_TRUE(agent.WaitForStderr("sent agent startup event to API", 60s)) << agent.Transcript();
  EXPECT_LE(largest(sink.proc->StdoutLines(), "agents.px_hoststat.dropped_ticks"), 0);

  // Held long enough for 800 samples to queue up behind the blocked writes; longer each round
  // on a machine too slow for the first.
  const std::string dropped = "agents.px_hoststat.dropped_ticks";
  bool seen = false;
  for (auto hold = 45s; !seen && hold <= 180s; hold *= 2) {
    aggr.Pause(true);
    ASSERT_TRUE(aggr.WaitBlocked(120s)) << "the agent's writes never blocked";
    std::this_thread::sleep_for(hold);  // the queues fill at the agent's own pace
    aggr.Pause(false);
    seen = Eventually([&] { return largest(sink.proc->StdoutLines(), dropped) > 0; }, 60s);
  }
  ASSERT_TRUE(seen) << "no dropped ticks reported";
  // And which tasks lost them: the collectors that write to the blocked queue. Their own
  // points may come in a later second than the total's.
  const std::string cpuDropped = "agents.px_hoststat.getcpusstatus.dropped_ticks";
  EXPECT_TRUE(Eventually([&] { return largest(sink.proc->StdoutLines(), cpuDropped) > 0; }, 60s))
      << "largest " << cpuDropped << ": " << largest(sink.proc->StdoutLines(), cpuDropped);
  ASSERT_FALSE(agent.Wait(0ms)) << agent.Transcript();
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 60s));

  // Blocked again, long enough for the sender to wait out its write limit on every sample, and
  // told to stop.
  aggr.Pause(true);
  ASSERT_TRUE(aggr.WaitBlocked(120s)) << "the agent's writes never blocked";
  std::this_thread::sleep_for(20s);  // samples queue up behind the blocked writes
  agent.Signal(SIGINT);
  const auto code = agent.Wait(30s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(StderrLineMatches(
      agent, "exiting on interrupt",
      R"(exiting on interrupt \[event:sent\] \[extra:timeout:(ticker\(oneSec\)|detectEventsExited|sendToAggrExited)\]$)",
      1s));
  EXPECT_TRUE(StderrLineMatches(
      agent, "the stop ran out of time: ",
      R"(\[WARN\] pid\[\d+\] the stop ran out of time: \d+ readings still queued are lost \(\d+ before event detection, \d+ for the aggregator\))",
      1s));
  EXPECT_TRUE(api.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 5s));
}

}  // namespace
}  // namespace px::testing
