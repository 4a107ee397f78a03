// The built agent in hostile surroundings: a log reader that goes away, and the processors
// its threads may run on.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/devsink.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A log shipper that restarts, or a pipe reader that got the same Ctrl+C: the lines written
// while nobody reads are lost, and nothing else is. The agent goes on, stops cleanly on SIGINT
// and still sends its shutdown event.
TEST(AgentReview, ALogReaderThatGoesAwayCostsTheLinesOnly) {
  TempDir dir;
  DevSink sink(dir);
  auto args = AgentArgs(sink, dir, 4343);
  args.push_back("--log-level=6");  // a line at every turn
  Process agent(AgentPath(), args, CleanAgentEnv());
  ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
  agent.CloseStderr();
  ASSERT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", 20s));
  // Stopping writes log lines (the shutdown event's outcome, the exit line) to the dead pipe.
  agent.Signal(SIGINT);
  const auto code = agent.Wait(15s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 10s))
      << sink.proc->Transcript();
}

std::string allowedList(const std::string& statusFile) {
  std::ifstream in(statusFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", 18));
  }
  return "";
}

// The agent's threads may run on every processor the agent was given: pinned to one, it
// could not leave a saturated processor and would lose ticks when the host is busiest.
TEST(AgentReview, ThreadsAreNotPinnedToOneProcessor) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "this test process may run on one processor only";
  TempDir dir;
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir, 4343), CleanAgentEnv());
  ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 20s));
  const std::string expected = allowedList("/proc/self/status");
  ASSERT_FALSE(expected.empty());
  int threads = 0;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(agent.Pid()) + "/task")) {
    SCOPED_TRACE(task.path().string());
    // A short-lived thread (a free-space call, a dial) may end between the listing and the read.
    const std::string allowed = allowedList(task.path().string() + "/status");
    if (allowed.empty() && !fs::exists(task.path())) continue;
    EXPECT_EQ(allowed, expected);
    ++threads;
  }
  EXPECT_GT(threads, 3);
  StopAgent(agent);
}

}  // namespace
}  // namespace px::testing
