// The built agent on a harsh host: something else than a log file under the log file's name
// in a shared log directory, and a process limit that leaves no thread to start.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "support/devsink.h"
#include "support/process.h"
#include "testing/base/read_file.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> fileLogArgs(const DevSink& sink, const TempDir& dir) {
  auto args = AgentArgs(sink, dir, 4343);
  SetFlag(args, "log-type", "file");
  return args;
}

// A FIFO (nobody reads it: opening it for writing would wait for good) or a link to a file of
// someone else's under the log file's name: the agent refuses it with the reason and exit 1.
TEST(AgentHarshHost, ALogPathThatIsNoRegularFileIsRefusedAtStartUp) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log, const fs::path& victim)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& log, const fs::path&) { ::mkfifo(log.c_str(), 0660); },
       "(a FIFO)"},
      {"link", [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); },
       "(a symbolic link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    DevSink sink(dir);
    const fs::path log = fs::path(dir.Path()) / "px-hoststat.log";
    const fs::path victim = fs::path(dir.Path()) / "shadow";
    std::ofstream(victim) << "root:secret\n";
    c.plant(log, victim);
    Process agent(AgentPath(), fileLogArgs(sink, dir), CleanAgentEnv());
    const auto code = agent.Wait(30s);
    ASSERT_TRUE(code) << "start-up hangs\n" << agent.Transcript();
    EXPECT_EQ(*code, 1) << agent.Transcript();
    const auto fatal = agent.WaitForStderr("[FATAL]", 1s);
    ASSERT_TRUE(fatal) << agent.Transcript();
    EXPECT_TRUE(fatal->ends_with("open " + log.string() + ": not a regular file " + c.reason))
        << *fatal;
    EXPECT_EQ(ReadFile(victim), "root:secret\n");
  }
}

// The log file moved away at run time and a FIFO put in its place: no log line waits on it,
// they go to standard error after one warning, and SIGINT still stops the agent cleanly.
TEST(AgentHarshHost, AFifoThatTakesTheLogsNameAtRunTimeLeavesTheStopWorking) {
  TempDir dir;
  DevSink sink(dir);
  const fs::path log = fs::path(dir.Path()) / "px-hoststat.log";
  Process agent(AgentPath(), fileLogArgs(sink, dir), CleanAgentEnv());
  // The startup event follows the switch to the log file and the first check-in.
  ASSERT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", 30s))
      << sink.proc->Transcript() << agent.Transcript();
  ASSERT_NE(ReadFile(log).find("checkin OK"), std::string::npos) << ReadFile(log);
  // A line logged between the two steps makes a new file under the name: move it too.
  int planted = -1;
  for (int tries = 0; planted != 0 && tries < 10; ++tries) {
    fs::rename(log, fs::path(dir.Path()) / "moved.log");
    planted = ::mkfifo(log.c_str(), 0660);
  }
  ASSERT_EQ(planted, 0) << std::strerror(errno);

  agent.Signal(SIGINT);
  const auto code = agent.Wait(15s);
  ASSERT_TRUE(code) << "the stop hangs\n" << agent.Transcript();
  EXPECT_EQ(*code, 0) << agent.Transcript();
  const auto warning = agent.WaitForStderr("[WARN]", 1s);
  ASSERT_TRUE(warning) << agent.Transcript();
  EXPECT_TRUE(warning->ends_with("cannot write the log file " + log.string() + ": open " +
                                 log.string() +
                                 ": not a regular file (a FIFO); log lines go to standard error "
                                 "until it can be written again"))
      << *warning;
  EXPECT_TRUE(agent.WaitForStderr("exiting on interrupt", 1s)) << agent.Transcript();
  EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 10s))
      << sink.proc->Transcript();
}

// A user at its process limit (ulimit -u, a container's pids limit, a unit's TasksMax): the
// agent cannot start a thread. It says so in a FATAL line and ends with 125, the code of an
// unexpected failure; --version, which needs no thread, still answers. The limit does not bind
// root: as root the agent runs as nobody.
TEST(AgentHarshHost, AThreadLimitEndsTheAgentWith125AndItsFatalLine) {
  const std::string setpriv = "/usr/bin/setpriv", prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit) || (::geteuid() == 0 && !fs::exists(setpriv))) {
    GTEST_SKIP() << "needs prlimit (and setpriv as root)";
  }
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  DevSink sink(dir);
  std::vector<std::string> args;
  if (::geteuid() == 0) {
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", prlimit};
  }
  args.insert(args.end(), {"--nproc=1", AgentPath()});
  for (const std::string& a : AgentArgs(sink, dir, 4343)) args.push_back(a);
  Process agent(::geteuid() == 0 ? setpriv : prlimit, args, CleanAgentEnv());
  const auto code = agent.Wait(30s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 125) << agent.Transcript();
  EXPECT_TRUE(StderrLineMatches(agent, "[FATAL]",
                                R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] PANIC: )"
                                R"(Resource temporarily unavailable )",
                                1s));

  // What needs no thread still works there: the version is printed and the program ends well.
  std::vector<std::string> version = args;
  version.resize(version.size() - AgentArgs(sink, dir, 4343).size());
  version.push_back("--version");
  Process shown(::geteuid() == 0 ? setpriv : prlimit, version, CleanAgentEnv());
  const auto shownCode = shown.Wait(30s);
  ASSERT_TRUE(shownCode) << shown.Transcript();
  EXPECT_EQ(*shownCode, 0) << shown.Transcript();
  EXPECT_TRUE(shown.WaitForStdout("px-hoststat version 1.7.919", 1s)) << shown.Transcript();
}

// A profiling interval below one second, here from the API's configuration, would make an
// upload and a log line per turn: it is a bad value, told in one line, and nothing is profiled.
TEST(AgentHarshHost, AProfilingIntervalBelowOneSecondTurnsProfilingOff) {
  TempDir dir;
  DevSinkOptions api;
  api.apiConfig = R"({"profiling": "cpu/1ms"})";
  DevSink sink(dir, api);
  Process agent(AgentPath(), AgentArgs(sink, dir, 4343), CleanAgentEnv());
  const auto bad = agent.WaitForStderr("prof: ", 30s);
  ASSERT_TRUE(bad) << agent.Transcript();
  EXPECT_TRUE(
      bad->ends_with("[INFO] pid[" + std::to_string(agent.Pid()) +
                     "] prof: bad duration in option 'cpu/1ms': an interval must be at least 1s"))
      << *bad;
  ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
  StopAgent(agent);
  for (const std::string& line : agent.StderrLines()) {
    EXPECT_EQ(line.find("profile"), std::string::npos) << line;
  }
  for (const std::string& line : sink.proc->StdoutLines()) {
    EXPECT_EQ(line.find("/profiles/"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace px::testing
