// Faults end to end: the built agent on loopback, cloud features off, while its peers, its
// files, its clock and its host misbehave. Each row of a table is one fault and what it must
// show; the rows of a table run side by side, each with its own agent and peers.
//
// A fault that comes while the agent runs must leave it running, its metrics arriving, and
// say so in one log line rather than a line a second. A fault present at start-up ends the
// agent with its exit code and message.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "core/telemetry/telemetry.h"
#include "support/churn.h"
#include "support/devsink.h"
#include "support/process.h"
#include "support/tmpfs.h"
#include "support/unix_server.h"
#include "testing/xnet/peers.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCpu = "os.cpu.util_pml=";

// A dev sink on loopback whose API answers SetFault switches ("500", "garbage", "hang"), and
// whose aggregator listens on UDP (at udpPort, an ephemeral one when 0) or, given a path, on a
// local stream socket only.
std::unique_ptr<DevSink> faultySink(const TempDir& dir, const std::string& name,
                                    const std::string& unixPath = "", int udpPort = 0) {
  DevSinkOptions o;
  o.name = name;
  o.faults = true;
  o.udpListen = unixPath.empty();
  o.udpPort = udpPort;
  o.unixListen = !unixPath.empty();
  o.unixPath = unixPath;
  return std::make_unique<DevSink>(dir, o);
}

// Lines of `lines` that contain `needle`.
int countLines(const std::vector<std::string>& lines, const std::string& needle) {
  int n = 0;
  for (const auto& l : lines) n += l.find(needle) != std::string::npos;
  return n;
}

// Waits until the program's standard output holds at least `n` lines containing `needle`.
bool waitForCount(Process& p, const std::string& needle, int n, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (countLines(p.StdoutLines(), needle) >= n) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);  // polling a child's output for a count
  }
}

// The message repeated most often on the agent's standard error, date and time left out, and
// how often: a fault that is logged every second shows here.
std::pair<std::string, int> mostRepeated(const std::vector<std::string>& lines) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::map<std::string, int> seen;
  std::pair<std::string, int> top{"", 0};
  for (const auto& l : lines) {
    const std::string text = std::regex_replace(l, stamp, "");
    if (++seen[text] > top.second) top = {text, seen[text]};
  }
  return top;
}

// The values of every point line of a sink's output.
std::vector<std::pair<std::string, double>> pointValues(const std::vector<std::string>& lines) {
  static const std::regex point(R"(^point \S+ host=\d+ ts=\d+ (\S+)=(\S+) type=)");
  std::vector<std::pair<std::string, double>> values;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, point)) values.emplace_back(m[1], std::stod(m[2]));
  }
  return values;
}

// The seconds of the points named `name` that a sink received, in arrival order.
std::vector<std::uint32_t> secondsOf(const std::vector<std::string>& lines,
                                     const std::string& name) {
  const std::regex point(R"(^point \S+ host=\d+ ts=(\d+) )" + name);
  std::vector<std::uint32_t> secs;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, point)) secs.push_back(std::stoul(m[1]));
  }
  return secs;
}

// An aggregator on a local stream socket that reads 1 KiB every 100 ms: far slower than the
// agent writes, so the agent's writes block.
class SlowAggregator {
 public:
  // One connection at a time: a writer that gives up and comes back is served again.
  explicit SlowAggregator(const std::string& path)
      : server_(path, 4, [this](int listener) {
          char buf[1024];
          while (!server_.Stopping()) {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) break;
            while (!server_.Stopping()) {
              const ssize_t n = read(c, buf, sizeof buf);
              if (n <= 0) break;
              bytes_ += n;
              std::this_thread::sleep_for(100ms);  // the slowness under test
            }
            close(c);
          }
        }) {}
  long Bytes() const { return bytes_; }

 private:
  std::atomic<long> bytes_{0};
  UnixServer server_;  // last: it stops before bytes_ goes
};

// One agent under one fault, with its peers. A row's prepare step fills in the arguments and
// the peers; its inject step brings the fault once the agent runs.
struct Rig {
  TempDir dir;
  std::unique_ptr<DevSink> api;      // the API
  std::unique_ptr<DevSink> aggr;     // the aggregator (a second dev sink)
  std::vector<std::string> command;  // what starts the agent, before its arguments
  std::vector<std::string> args;
  std::map<std::string, std::string> env = CleanAgentEnv();
  std::unique_ptr<Process> agent;
  std::vector<std::shared_ptr<void>> keep;  // the row's own peers and helpers
  // Waits until `n` more readings have arrived than at the last call.
  std::function<bool(int n)> moreReadings = [this, seen = 0](int n) mutable {
    Process& at = *aggr->proc;
    const bool ok = waitForCount(at, kCpu, seen + n, 60s);
    seen = countLines(at.StdoutLines(), kCpu);
    return ok;
  };
};

struct Row {
  std::string name;
  std::function<void(Rig&)> prepare = nullptr;  // before the agent starts
  std::function<void(Rig&)> inject = nullptr;   // once the agent runs and sends
  std::string told = "";                        // the one line the fault gives on standard error
  std::string exitMarkers = "";                 // how the stop must end
  std::function<void(Rig&)> check = nullptr;    // more to check while the fault holds
  bool toldOnlyAtStop = false;                  // the fault shows only in the stop's own requests
};

std::string agentPath() { return AgentPath(); }

void prepareDefaults(Rig& r) {
  r.api = faultySink(r.dir, "api");
  r.aggr = faultySink(r.dir, "aggr");
  r.args = AgentArgs(*r.api, r.dir);
  SetFlag(r.args, "aggr-uri", r.aggr->udpAddress);
}

// Runs one row: start, wait for the startup event, inject, check, stop.
void runRow(const Row& row) {
  SCOPED_TRACE(row.name);
  Rig r;
  prepareDefaults(r);
  if (row.prepare) row.prepare(r);
  std::vector<std::string> argv = r.command;
  argv.push_back(agentPath());
  argv.insert(argv.end(), r.args.begin(), r.args.end());
  const std::string program = argv.front();
  argv.erase(argv.begin());
  r.agent = std::make_unique<Process>(program, argv, r.env);
  Process& agent = *r.agent;
  // Started: the startup event went out, and (when the log is on standard error) its answer
  // came back, so the fault cannot catch the start-up itself.
  ASSERT_TRUE(r.api->proc->WaitForStdout("Agent Startup", 60s)) << agent.Transcript();
  if (std::find(r.args.begin(), r.args.end(), "--log-type=stderr") != r.args.end()) {
    ASSERT_TRUE(agent.WaitForStderr("agent startup event", 60s)) << agent.Transcript();
  }

  if (row.inject) row.inject(r);
  if (!row.told.empty() && !row.toldOnlyAtStop) {
    EXPECT_TRUE(agent.WaitForStderr(row.told, 60s)) << agent.Transcript();
  }
  // Metrics keep arriving: five more readings after the fault.
  EXPECT_TRUE(r.moreReadings(1) && r.moreReadings(5)) << agent.Transcript();
  EXPECT_FALSE(agent.Wait(0ms)) << "the agent ended:\n" << agent.Transcript();
  if (row.check) row.check(r);

  agent.Signal(SIGINT);
  auto code = agent.Wait(20s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 0) << agent.Transcript();
  if (!row.exitMarkers.empty()) {
    EXPECT_TRUE(agent.WaitForStderr("exiting on interrupt " + row.exitMarkers, 5s))
        << agent.Transcript();
  }
  const auto lines = agent.StderrLines();
  if (!row.told.empty()) {
    EXPECT_EQ(countLines(lines, row.told), 1) << agent.Transcript();
  }
  // A check-in line comes twice at start-up and then once a minute; a line a second is a flood.
  auto [text, times] = mostRepeated(lines);
  EXPECT_LE(times, 3) << "repeated: " << text << "\n" << agent.Transcript();
}

void runSideBySide(const std::vector<Row>& rows) {
  std::vector<std::thread> threads;
  for (const auto& row : rows) threads.emplace_back([&row] { runRow(row); });
  for (auto& t : threads) t.join();
}

// A microsocks SOCKS5 proxy on loopback that the API is reached through.
std::shared_ptr<Process> startProxy(Rig& r) {
  const int port = FreePort();
  auto proxy = std::make_shared<Process>(
      "/usr/bin/microsocks",
      std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(port)});
  WaitListening(port, 10s);  // ready once it takes a connection
  SetFlag(r.args, "proxy-uri", "socks5://127.0.0.1:" + std::to_string(port));
  r.keep.push_back(proxy);
  return proxy;
}

TEST(Faults, PeersFailingWhileTheAgentRuns) {
  std::vector<Row> rows;
  rows.push_back(
      {.name = "API answers 500",
       .inject = [](Rig& r) { r.api->SetFault("500"); },
       .told = "could not send shutdown event: HTTP Status Code: 500 Internal Server Error",
       .exitMarkers = "[event:sent] [extra:clean]",
       .toldOnlyAtStop = true});
  rows.push_back({.name = "API answers garbage",
                  .inject = [](Rig& r) { r.api->SetFault("garbage"); },
                  .told = "POST /events unexpected payload",
                  .exitMarkers = "[event:sent] [extra:clean]",
                  .toldOnlyAtStop = true});
  // The stop does not wait for the held request: the shutdown deadline holds.
  rows.push_back({.name = "API hangs",
                  .inject = [](Rig& r) { r.api->SetFault("hang"); },
                  .exitMarkers = "[event:timeout] [extra:clean]"});
  rows.push_back({.name = "API refuses connections",
                  .inject =
                      [](Rig& r) {
                        r.api->proc->Signal(SIGKILL);
                        r.api->proc->Wait(10s);
                      },
                  .told = "could not send shutdown event:",
                  .exitMarkers = "[event:sent] [extra:clean]",
                  .toldOnlyAtStop = true});
  rows.push_back({.name = "proxy refuses connections",
                  .prepare = [](Rig& r) { startProxy(r); },
                  .inject =
                      [](Rig& r) {
                        auto* proxy = static_cast<Process*>(r.keep.back().get());
                        proxy->Signal(SIGKILL);
                        proxy->Wait(10s);
                      },
                  .told = "could not send shutdown event:",
                  .exitMarkers = "[event:sent] [extra:clean]",
                  .toldOnlyAtStop = true});
  // A stopped proxy still takes connections into its backlog and never answers.
  rows.push_back(
      {.name = "proxy hangs",
       .prepare = [](Rig& r) { startProxy(r); },
       .inject = [](Rig& r) { static_cast<Process*>(r.keep.back().get())->Signal(SIGSTOP); },
       .exitMarkers = "[event:timeout] [extra:clean]"});
  // Nothing listens at the aggregator's port at first; once something does, metrics arrive.
  rows.push_back({.name = "aggregator absent, then started",
                  .prepare =
                      [](Rig& r) {
                        const int port = FreePort(true);
                        SetFlag(r.args, "aggr-uri", "127.0.0.1:" + std::to_string(port));
                        r.keep.push_back(std::make_shared<int>(port));
                      },
                  .inject =
                      [](Rig& r) {
                        // Started and sending into the void; then the aggregator comes.
                        ASSERT_TRUE(r.agent->WaitForStderr("Using aggregator URI", 30s));
                        r.aggr =
                            faultySink(r.dir, "late", "", *static_cast<int*>(r.keep.back().get()));
                      },
                  .exitMarkers = "[event:sent] [extra:clean]"});
  rows.push_back({.name = "aggregator on a stream socket restarted",
                  .prepare =
                      [](Rig& r) {
                        const std::string path = r.dir.Path() + "/aggr.sock";
                        r.aggr = faultySink(r.dir, "aggr", path);
                        SetFlag(r.args, "aggr-uri", path);
                      },
                  .inject =
                      [](Rig& r) {
                        const std::string path = r.dir.Path() + "/aggr.sock";
                        ASSERT_TRUE(r.aggr->proc->WaitForStdout(kCpu, 30s));
                        r.aggr->proc->Signal(SIGKILL);
                        r.aggr->proc->Wait(10s);
                        r.aggr = faultySink(r.dir, "aggr2", path);
                      },
                  .told = "error sending",
                  .exitMarkers = "[event:sent] [extra:clean]",
                  .check =
                      [](Rig& r) {
                        // From its first reading on, the new aggregator gets every second.
                        auto secs = secondsOf(r.aggr->proc->StdoutLines(), "os.cpu.util_pml");
                        ASSERT_GE(secs.size(), 5u);
                        std::set<std::uint32_t> got(secs.begin(), secs.end());
                        for (std::uint32_t s = secs.front(); s <= secs.back(); s++) {
                          EXPECT_TRUE(got.count(s)) << "second " << s << " lost after the restart";
                        }
                      }});
  // The agent's writes block; it goes on reading the host, checking in and answering a stop.
  rows.push_back({.name = "aggregator slow",
                  .prepare =
                      [](Rig& r) {
                        const std::string path = r.dir.Path() + "/slow.sock";
                        auto slow = std::make_shared<SlowAggregator>(path);
                        r.keep.push_back(slow);
                        SetFlag(r.args, "aggr-uri", path);
                        r.moreReadings = [slow, seen = 0L](int n) mutable {
                          for (int i = 0; i < 600 && slow->Bytes() < seen + n; i++) {
                            std::this_thread::sleep_for(100ms);  // polling the reader's count
                          }
                          const bool ok = slow->Bytes() >= seen + n;
                          seen = slow->Bytes();
                          return ok;
                        };
                      },
                  .exitMarkers = "[event:sent]"});
  runSideBySide(rows);
}

// Runs the agent as an unprivileged user when the test runs as root, so that permissions
// apply to it: its directory and everything in it become that user's.
void runUnprivileged(Rig& r) {
  if (geteuid() != 0) return;
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const auto& e : fs::recursive_directory_iterator(r.dir.Path())) {
    ASSERT_EQ(lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << e.path();
  }
  ASSERT_EQ(chown(r.dir.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  r.command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
}

TEST(Faults, FilesFailingWhileTheAgentRuns) {
  const bool root = geteuid() == 0;
  std::vector<Row> rows;
  // The log file goes away and its directory takes no new one. The log's own lines are lost;
  // standard error says so once.
  rows.push_back({.name = "log directory unwritable",
                  .prepare =
                      [](Rig& r) {
                        fs::create_directories(r.dir.Path() + "/logs");
                        SetFlag(r.args, "log-type", "file");
                        SetFlag(r.args, "log-dir", r.dir.Path() + "/logs");
                        SetFlag(r.args, "log-level", "6");  // lines every second
                        runUnprivileged(r);
                      },
                  .inject =
                      [](Rig& r) {
                        const std::string logs = r.dir.Path() + "/logs";
                        ASSERT_EQ(chmod(logs.c_str(), 0555), 0);
                        fs::remove(logs + "/px-hoststat.log");
                      },
                  .told = "cannot write the log file"});
  if (root) {
    rows.push_back(
        {.name = "log directory full",
         .prepare =
             [](Rig& r) {
               const std::string logs = r.dir.Path() + "/logs";
               auto small = std::make_shared<Tmpfs>(logs, 64 * 1024);
               ASSERT_TRUE(small->Mounted()) << small->Error();
               r.keep.push_back(small);
               SetFlag(r.args, "log-type", "file");
               SetFlag(r.args, "log-dir", logs);
               SetFlag(r.args, "log-level", "6");  // lines every second
             },
         .inject = [](Rig& r) { static_cast<Tmpfs*>(r.keep.back().get())->FillUp("filler"); },
         .told = "No space left on device"});
  }
  rows.push_back({.name = "fault directory unreadable",
                  .prepare =
                      [](Rig& r) {
                        fs::create_directories(r.dir.Path() + "/faults");
                        SetFlag(r.args, "log-dir", r.dir.Path() + "/faults");
                      },
                  .inject =
                      [](Rig& r) {
                        const std::string faults = r.dir.Path() + "/faults";
                        fs::remove_all(faults);
                        std::ofstream(faults) << "not a directory";
                      },
                  .told = "/faults: Not a directory",
                  .exitMarkers = "[event:sent] [extra:clean]"});
  runSideBySide(rows);
  if (!root) GTEST_SKIP() << "the row 'log directory full' needs root to mount a tmpfs";
}

// A row whose fault is the host churn `start` makes, which must have done more than `least`
// of its work by the checks.
Row churnRow(const std::string& name, std::function<std::unique_ptr<Churn>()> start, long least) {
  return {
      .name = name,
      .inject = [start](Rig& r) { r.keep.push_back(std::shared_ptr<Churn>(start())); },
      .exitMarkers = "[event:sent] [extra:clean]",
      .check =
          [least](Rig& r) { EXPECT_GT(static_cast<Churn*>(r.keep.back().get())->Count(), least); }};
}

// The host under load: many short-lived processes, many connections opening and closing.
TEST(Faults, ChurningHostLeavesTheAgentWorking) {
  runSideBySide({
      churnRow(
          "2,000 processes starting and exiting every second",
          [] { return Churn::Processes(2000, 20); }, 4000),
      churnRow(
          "10,000 connections opening and closing", [] { return Churn::Connections(2500, 10000); },
          5000),
  });
}

// The wall clock set back an hour, then an hour ahead, then right again, with the monotonic
// clock left alone (libfaketime reading its offset from a file the test rewrites). Ticks keep
// their pace, no rate goes negative, check-ins carry on, and a disk that stays almost full is
// not reported again for the hour the clock skipped.
TEST(Faults, WallClockStepsAnHourBackAndForth) {
  std::string faketime;
  for (const auto& e : fs::directory_iterator("/usr/lib")) {
    const fs::path lib = e.path() / "faketime" / "libfaketimeMT.so.1";
    if (fs::exists(lib)) faketime = lib.string();
  }
  if (faketime.empty()) GTEST_SKIP() << "libfaketime is not installed (scripts/setup)";
  Rig r;
  prepareDefaults(r);
  const std::string offsetFile = r.dir.Path() + "/faketime";
  auto setOffset = [&](const std::string& offset) { std::ofstream(offsetFile) << offset << "\n"; };
  setOffset("+0");
  r.env["LD_PRELOAD"] = std::string(PX_NETGUARD_LIB) + ":" + faketime;
  r.env["FAKETIME_TIMESTAMP_FILE"] = offsetFile;
  r.env["FAKETIME_CACHE_DURATION"] = "1";  // the file is read again every second
  r.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  r.env["DONT_FAKE_MONOTONIC"] = "1";

  // A small disk about 92 % full: one "almost full" event.
  std::unique_ptr<Tmpfs> disk;
  std::string diskMetric;
  if (geteuid() == 0) {
    const std::string at = r.dir.Path() + "/small";
    disk = std::make_unique<Tmpfs>(at, 1024 * 1024);
    if (disk->Mounted()) {
      disk->Fill("a", 1024 * 1024 * 92 / 100);
      diskMetric = "os.disk." + telemetry::ScrubMetricNameComponent(at) + ".percent_free";
    }
  }
  const auto started = std::chrono::steady_clock::now();
  Process agent(agentPath(), r.args, r.env);
  Process& api = *r.api->proc;
  Process& aggr = *r.aggr->proc;
  ASSERT_TRUE(agent.WaitForStderr("sent agent startup event to API", 60s)) << agent.Transcript();
  const std::string almostFull =
      "\"type\":\"Disk Device Almost Full\",\"group\":\"system\",\"metric\":\"" + diskMetric + "\"";
  if (!diskMetric.empty()) {
    EXPECT_TRUE(api.WaitForStdout(almostFull, 30s)) << api.Transcript();
  }
  const std::string checkin = "api checkin POST";
  ASSERT_TRUE(waitForCount(api, checkin, 2, 30s)) << api.Transcript();
  ASSERT_TRUE(waitForCount(aggr, kCpu, 3, 30s));

  int checkins = countLines(api.StdoutLines(), checkin);
  for (const char* offset : {"-3600", "+3600", "+0"}) {
    SCOPED_TRACE(offset);
    setOffset(offset);
    EXPECT_TRUE(waitForCount(api, checkin, ++checkins, 60s)) << agent.Transcript();
    checkins = countLines(api.StdoutLines(), checkin);
    const int readings = countLines(aggr.StdoutLines(), kCpu);
    EXPECT_TRUE(waitForCount(aggr, kCpu, readings + 3, 30s)) << agent.Transcript();
  }
  EXPECT_FALSE(agent.Wait(0ms)) << agent.Transcript();
  agent.Signal(SIGINT);
  ASSERT_EQ(agent.Wait(20s), 0) << agent.Transcript();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

  // One reading a second, whatever the wall clock said: no burst of ticks to catch up.
  const auto lines = aggr.StdoutLines();
  EXPECT_LE(countLines(lines, kCpu), elapsed.count() + 2) << "over " << elapsed.count() << " s";
  for (const auto& [name, value] : pointValues(lines)) {
    EXPECT_GE(value, 0) << name;
  }
  if (!diskMetric.empty()) {
    EXPECT_EQ(countLines(api.StdoutLines(), almostFull), 1) << api.Transcript();
  }
  EXPECT_TRUE(agent.WaitForStderr("[event:sent] [extra:clean]", 5s)) << agent.Transcript();
  auto [text, times] = mostRepeated(agent.StderrLines());
  EXPECT_LE(times, 5) << "repeated: " << text;  // one check-in a step, two at start-up
}

// Faults present at start-up: the agent ends at once with the code and message of each.
TEST(Faults, PresentAtStartUpEndTheAgentWithTheirCodes) {
  struct StartRow {
    std::string name;
    std::function<void(Rig&)> prepare;
    int code;
    std::function<std::string(Rig&)> message;
  };
  const std::vector<StartRow> rows = {
      {"configuration fetch fails", [](Rig& r) { r.api->SetFault("500"); }, 7,
       [](Rig&) {
         return std::string(
             "failed to get config from the API: HTTP Status Code: 500 Internal Server Error");
       }},
      {"lock directory is a file",
       [](Rig& r) {
         std::ofstream(r.dir.Path() + "/locks") << "x";
         SetFlag(r.args, "lock-dir", r.dir.Path() + "/locks");
       },
       1, [](Rig& r) { return "error creating locking directory (" + r.dir.Path() + "/locks): "; }},
      {"log file cannot be opened",
       [](Rig& r) {
         fs::create_directories(r.dir.Path() + "/logs/px-hoststat.log");
         SetFlag(r.args, "log-type", "file");
         SetFlag(r.args, "log-dir", r.dir.Path() + "/logs");
       },
       1, [](Rig& r) { return r.dir.Path() + "/logs/px-hoststat.log"; }},
  };
  std::vector<std::thread> threads;
  for (const auto& row : rows) {
    threads.emplace_back([&row] {
      SCOPED_TRACE(row.name);
      Rig r;
      prepareDefaults(r);
      row.prepare(r);
      Process agent(agentPath(), r.args, r.env);
      auto code = agent.Wait(60s);
      ASSERT_TRUE(code) << agent.Transcript();
      EXPECT_EQ(*code, row.code) << agent.Transcript();
      const auto lines = agent.StderrLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("[FATAL] pid["), std::string::npos) << agent.Transcript();
      EXPECT_NE(lines.back().find(row.message(r)), std::string::npos) << agent.Transcript();
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace px::testing
