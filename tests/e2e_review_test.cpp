// The built agent in hostile surroundings: a log reader that goes away, and the processors
// its threads may run on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/process.h"

extern char** environ;

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToken = "e2e-review-token";

std::string agentPath() { return BinaryDir() + "/src/hoststat/main/px-hoststat"; }
std::string sinkPath() { return BinaryDir() + "/tools/px-devsink/px-devsink"; }

// A running dev sink with the ports it chose.
struct Sink {
  explicit Sink(const TempDir& dir) {
    const std::string config = dir.Path() + "/api-config.json";
    std::ofstream(config) << "{}";
    proc = std::make_unique<Process>(
        sinkPath(), std::vector<std::string>{"--token", kToken, "--config", config, "--api-listen",
                                             "127.0.0.1:0", "--udp-listen", "127.0.0.1:0",
                                             "--unix-listen", dir.Path() + "/aggr.sock",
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

std::vector<std::string> agentArgs(const Sink& sink, const TempDir& dir) {
  return {"--host-id=4343",           "--api-token=" + kToken,
          "--api-uri=" + sink.apiUri, "--aggr-uri=" + sink.udpAddress,
          "--log-type=stderr",        "--lock-dir=" + dir.Path(),
          "--log-dir=" + dir.Path(),  "--enable-cloudwatch=false"};
}

// No configuration file of this machine may leak into the tests: an empty one stands in.
std::map<std::string, std::string> cleanEnv(const TempDir& dir) {
  const std::string empty = dir.Path() + "/empty.conf";
  std::ofstream(empty) << "{}";
  return {{"PX_CONFIG_FILE", empty}, {"__PX_SUPERVISOR", ""}};
}

// The agent with its standard error on a pipe the test reads and can close, as a log shipper
// would.
class PipedAgent {
 public:
  PipedAgent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; e++) {
      const std::string kv = *e;
      const std::string key = kv.substr(0, kv.find('='));
      if (env.count(key) == 0) envStrings.push_back(kv);
    }
    for (const auto& [k, v] : env) {
      if (!v.empty()) envStrings.push_back(k + "=" + v);
    }
    std::vector<std::string> argStrings{agentPath()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    readEnd_ = fds[0];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&pid_, argStrings[0].c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the agent");
  }
  ~PipedAgent() {
    if (!code_) {
      ::kill(pid_, SIGKILL);
      Wait(10s);
    }
    CloseLog();
  }

  pid_t Pid() const { return pid_; }
  // Reads the log until a line contains `needle`; false on time-out or end of the log.
  bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (log_.find(needle) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{readEnd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buf[4096];
      const ssize_t n = ::read(readEnd_, buf, sizeof buf);
      if (n <= 0) return false;
      log_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The reader goes away: the agent's next log write finds a pipe without a reader.
  void CloseLog() {
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit code, or 128 + signal; nullopt on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!code_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      } else {
        std::this_thread::sleep_for(10ms);  // polling a child's exit
      }
    }
    return code_;
  }
  const std::string& Log() const { return log_; }

 private:
  pid_t pid_ = -1;
  int readEnd_ = -1;
  std::string log_;
  std::optional<int> code_;
};

// A log shipper that restarts, or a pipe reader that got the same Ctrl+C: the lines written
// while nobody reads are lost, and nothing else is. The agent goes on, stops cleanly on SIGINT
// and still sends its shutdown event.
TEST(AgentReview, ALogReaderThatGoesAwayCostsTheLinesOnly) {
  TempDir dir;
  Sink sink(dir);
  auto args = agentArgs(sink, dir);
  args.push_back("--log-level=6");  // a line at every turn
  PipedAgent agent(args, cleanEnv(dir));
  ASSERT_TRUE(agent.WaitForLog("checkin OK", 30s)) << agent.Log();
  agent.CloseLog();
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
  Sink sink(dir);
  Process agent(agentPath(), agentArgs(sink, dir), cleanEnv(dir));
  ASSERT_TRUE(agent.WaitForStderr("checkin OK", 30s)) << agent.Transcript();
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 20s));
  const std::string expected = allowedList("/proc/self/status");
  ASSERT_FALSE(expected.empty());
  int threads = 0;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(agent.Pid()) + "/task")) {
    SCOPED_TRACE(task.path().string());
    EXPECT_EQ(allowedList(task.path().string() + "/status"), expected);
    ++threads;
  }
  EXPECT_GT(threads, 3);
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(10s), 0);
}

}  // namespace
}  // namespace px::testing
