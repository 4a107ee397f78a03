// The running agent's wiring of options to behaviour: the log file's rotation (log-max-size,
// log-max-backups), the robust runner's give-up (robust-rate, robust-timeout, exit code 2), and
// what a blocked aggregator does to the pipeline: ticks dropped and reported, and a stop that
// names the step it hung in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls `done` every 100 ms until it holds or `limit` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);  // polling files and counters written by others
  }
}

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
  const std::string line = "filler line of the test, not the agent's " + std::string(40, 'x') + "\n";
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
  growTo(log, kMaxSize - 20000);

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
  for (int i = 0; i < 40 && !(rotations == 2 && names.size() >= 4); ++i) {
    const std::string name = "pxmark" + std::to_string(1000 + i);
    fs::copy_file("/bin/sleep", fs::path(dir.Path()) / name);
    markers.push_back(std::make_unique<Process>(dir.Path() + "/" + name, std::vector<std::string>{"3"}));
    names.push_back(name);
    ASSERT_TRUE(eventually([&] { return allLogs().find("New process: " + name + ", ") != std::string::npos; }, 60s))
        << name << "\n" << agent.Transcript();
    const int now = static_cast<int>(freshBackups(logs).size());
    if (now > rotations) {
      rotations = now;
      // After the first rotation the log grows near its limit once more.
      if (rotations == 1) growTo(log, kMaxSize - 20000);
    }
    ASSERT_FALSE(agent.Wait(0ms)) << agent.Transcript();
  }
  ASSERT_EQ(rotations, 2) << "the log did not rotate twice";
  for (auto& m : markers) ASSERT_TRUE(m->Wait(30s));  // reaped, so gone from the process list
  ASSERT_TRUE(eventually(
      [&] { return allLogs().find("Program is no longer running: " + names.back()) != std::string::npos; }, 60s));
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
      static const std::regex about(R"((New program|New process|Process exited|Program is no longer running): (pxmark\d+))");
      std::smatch m;
      if (std::regex_search(l, m, about)) count[m[2].str() + " " + m[1].str()]++;
    }
  }
  for (const auto& n : names) {
    for (const char* what : {"New program", "New process", "Process exited",
                             "Program is no longer running"}) {
      EXPECT_EQ(count[n + " " + what], 1) << n << " " << what;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The robust runner's give-up.

// Text lines over a local stream socket are a failure of the aggregator sender each time it
// starts; the runner starts it again at once. Once failures have come faster than robust-rate
// for longer than robust-timeout the agent ends with exit code 2; under a rate it tolerates, it
// goes on. The log level is ERROR: each failure is a warning with its stack.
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
    SetFlag(args, "log-level", "2");
    SetFlag(args, "robust-rate", c.rate);
    SetFlag(args, "robust-timeout", c.timeout);
    Process agent(AgentPath(), args, CleanAgentEnv());
    if (c.givesUp) {
      const auto code = agent.Wait(120s);
      ASSERT_TRUE(code) << agent.Transcript();
      EXPECT_EQ(*code, 2) << agent.Transcript();
      const auto gaveUp = agent.WaitForStderr("giving up after ", 1s);
      ASSERT_TRUE(gaveUp) << agent.Transcript();
      EXPECT_TRUE(std::regex_match(
          *gaveUp, std::regex(R"(giving up after \d+ errors at [0-9.]+/sec since \d{4}-.*)")))
          << *gaveUp;
    } else {
      // Well past the time-out, and failing all along, it still runs.
      ASSERT_TRUE(sink.proc->WaitForStdout("api checkin POST", 60s)) << agent.Transcript();
      EXPECT_FALSE(agent.Wait(6s)) << agent.Transcript();
      StopAgent(agent);
    }
  }
}

}  // namespace
}  // namespace px::testing
