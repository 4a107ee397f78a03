// What an operator sees of the built agent when something around it is missing or odd: an
// aggregator that is not there, signals from a closed terminal or a stray kill, the system
// logger, the agent's rights.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/devsink.h"
#include "support/host_tree.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// The JSON body of a line "api <kind> <method> <path> -> 200 <body>" of the dev sink.
nlohmann::json bodyOf(const std::string& line) {
  const std::string mark = " -> 200 ";
  auto at = line.find(mark);
  if (at == std::string::npos) return nullptr;
  return nlohmann::json::parse(line.substr(at + mark.size()), nullptr, false);
}

// The status and text of task `name` in the first check-in where its status is `status`,
// waiting up to timeout.
std::string taskStatus(DevSink& sink, const std::string& name, const std::string& status,
                       std::chrono::milliseconds timeout) {
  auto line =
      sink.proc->WaitForStdout("{\"name\":\"" + name + "\",\"status\":\"" + status + "\"", timeout);
  if (!line) return "<no such check-in>";
  const nlohmann::json body = bodyOf(*line);
  for (const auto& t : body["tasks"]) {
    if (t.value("name", "") == name) return t.value("status", "") + " " + t.value("event", "");
  }
  return "<absent> " + *line;
}

int countLines(Process& p, const std::string& needle) {
  int n = 0;
  for (const std::string& l : p.StderrLines()) n += l.find(needle) != std::string::npos;
  return n;
}

TEST(AgentAggregator, NothingListeningAtTheUdpAddressIsLoggedAndShownAsError) {
  const std::string nobody = "127.0.0.1:" + std::to_string(FreePort(/*udp=*/true));
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TempDir dir;
    DevSink sink(dir);
    auto args = AgentArgs(sink, dir, binary ? 5101 : 5102);
    SetFlag(args, "aggr-uri", nobody);
    SetFlag(args, "aggr-bin-proto", binary ? "true" : "false");
    Process agent(AgentPath(), args, CleanAgentEnv());
    // The empty probe datagram goes out, so the address is taken.
    EXPECT_TRUE(agent.WaitForStderr("Using aggregator URI " + nobody, 20s)) << agent.Transcript();
    const std::string why = "to aggregator: sent 0 bytes- write udp " + nobody +
                            ": Connection refused (nothing listens at the aggregator address)";
    const std::string textWhy = "[WARN] pid[" + std::to_string(agent.Pid()) +
                                "] error sending message to aggregator: write udp " + nobody +
                                ": Connection refused (nothing listens at the aggregator address)";
    auto line = agent.WaitForStderr(binary ? why : textWhy, 30s);
    ASSERT_TRUE(line) << agent.Transcript();
    const auto firstLogged = std::chrono::steady_clock::now();
    EXPECT_NE(line->find("[WARN] pid["), std::string::npos) << *line;
    // The next check-in (about once a minute) shows the sender failing, with the reason.
    const std::string st = taskStatus(sink, "aggregator.SendToAggregator", "Error", 130s);
    EXPECT_EQ(st.rfind("Error ", 0), 0u) << st;
    EXPECT_NE(st.find("Connection refused"), std::string::npos) << st;
    // At most once a minute, although every second's datagrams are refused.
    const auto minutes = (std::chrono::steady_clock::now() - firstLogged) / 1min;
    EXPECT_LE(countLines(agent, "Connection refused"), 1 + minutes) << agent.Transcript();
    StopAgent(agent);
  }
}

TEST(AgentAggregator, AnUnusableLocalSocketSaysWhyBeforeTheNextAddressIsTaken) {
  TempDir dir;
  DevSink sink(dir);
  // A stale socket: bound by an aggregator that went away, nobody listening.
  const std::string stale = dir.Path() + "/stale.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string missing = dir.Path() + "/missing.sock";

  auto args = AgentArgs(sink, dir);
  SetFlag(args, "aggr-uri", missing + "," + stale + "," + sink.udpAddress);
  Process agent(AgentPath(), args, CleanAgentEnv());
  EXPECT_TRUE(agent.WaitForStderr("Ignoring aggregator URI " + missing +
                                      ": UnixClient.Write: cannot connect: dial unix " + missing +
                                      ": No such file or directory",
                                  20s))
      << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("Ignoring aggregator URI " + stale +
                                      ": UnixClient.Write: cannot connect: dial unix " + stale +
                                      ": Connection refused (no aggregator listens there)",
                                  20s))
      << agent.Transcript();
  EXPECT_TRUE(agent.WaitForStderr("Using aggregator URI " + sink.udpAddress, 20s));
  StopAgent(agent);
  ::close(fd);
}

// A root that is no mount point (a chroot or container) leaves the drive list empty: said now
// and then through the back-off, not every second.
TEST(AgentDrives, AnEmptyDriveListIsLoggedWithGrowingGaps) {
  TempDir dir;
  const std::string root = dir.Path() + "/host";
  HostTree tree(root, "31 27 0:21 / /proc rw - proc proc rw\n", {"sda"});
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), tree.AgentEnv());
  const std::string line = "[WARN] pid[" + std::to_string(agent.Pid()) +
                           "] Call to GetLogicalDriveStrings returned no data! Call Failed.";
  ASSERT_TRUE(agent.WaitForStderr(line, 30s)) << agent.Transcript();
  // Eight more seconds of samples: the line came again after 2 s and 4 s at most.
  auto first = sink.FirstTs("os.cpu.util_pml=", 20s);
  ASSERT_TRUE(first) << sink.proc->Transcript();
  ASSERT_TRUE(sink.PointAt(*first + 9, "os.cpu.util_pml", 30s)) << sink.proc->Transcript();
  const int n = countLines(agent, line);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 3) << agent.Transcript();
  StopAgent(agent);
}

// I/O wait time goes out as a running total of its own beside steal time, and is part of idle.
TEST(AgentCpu, SendsIowaitAsAPointOfItsOwn) {
  TempDir dir;
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), CleanAgentEnv());
  auto line = sink.proc->WaitForStdout(" os.cpu.iowait_us=", 30s);
  ASSERT_TRUE(line) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(line->find(" type=d"), std::string::npos) << *line;
  auto ts = sink.FirstTs("os.cpu.iowait_us=", 5s);
  ASSERT_TRUE(ts);
  auto iowait = sink.PointAt(*ts, "os.cpu.iowait_us", 5s);
  auto idle = sink.PointAt(*ts, "os.cpu.idle_us", 5s);
  auto steal = sink.PointAt(*ts, "os.cpu.steal_us", 5s);
  ASSERT_TRUE(iowait && idle && steal);
  EXPECT_GE(*iowait, 0);
  EXPECT_LE(*iowait + *steal, *idle);
  StopAgent(agent);
}

// The rights lines on Linux speak of root and capabilities: the agent as its unit runs it (a
// system user with CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH) warns of nothing, without them it
// says what is lost, and root is root. No Windows wording.
TEST(AgentRights, TheStartupLinesSpeakOfRootAndCapabilities) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run the agent as another user";
  }
  constexpr int kUid = 64125;  // no account: the agent needs none
  const std::string user = "running as non-root user " + std::to_string(kUid);
  struct Case {
    std::string name;
    std::vector<std::string> wrapper;  // runs the agent as the case's user
    std::vector<std::string> info, warn;
  };
  const auto asUser = [&](const std::string& caps) {
    return std::vector<std::string>{
        "--reuid=" + std::to_string(kUid), "--regid=" + std::to_string(kUid), "--clear-groups",
        "--inh-caps=-all" + caps,          "--ambient-caps=-all" + caps,      "--"};
  };
  const Case cases[] = {
      {"root", {}, {"running as root: every process, mount point and /proc file can be read"}, {}},
      {"unit's rights",
       asUser(",+sys_ptrace,+dac_read_search"),
       {user + " with CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH: every process, mount point and "
               "/proc file can be read"},
       {}},
      {"no capabilities",
       asUser(""),
       {},
       {user + " without CAP_SYS_PTRACE: other users' processes are counted without their I/O "
               "and under their 15-character kernel names instead of their program names",
        user + " without CAP_DAC_READ_SEARCH: mount points under directories closed to this "
               "user are left out of the disk space, and /proc files closed to it are not read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    DevSink sink(dir);
    std::vector<std::string> args = c.wrapper;
    std::string program = AgentPath();
    if (!args.empty()) {
      args.push_back(program);
      program = "/usr/bin/setpriv";
    }
    for (const std::string& a : AgentArgs(sink, dir)) args.push_back(a);
    Process agent(program, args, CleanAgentEnv());
    ASSERT_TRUE(agent.WaitForStderr("Using aggregator URI", 20s)) << agent.Transcript();
    const std::string pid = "pid[" + std::to_string(agent.Pid()) + "] ";
    for (const std::string& l : c.info) {
      EXPECT_EQ(countLines(agent, "[INFO] " + pid + l), 1) << agent.Transcript();
    }
    for (const std::string& l : c.warn) {
      EXPECT_EQ(countLines(agent, "[WARN] " + pid + l), 1) << agent.Transcript();
    }
    EXPECT_EQ(countLines(agent, "[WARN]"), static_cast<int>(c.warn.size())) << agent.Transcript();
    for (const char* windows :
         {"isAdmin:", "tryToGetSeDebugPrivilege", "non-root/admin", "SeDebugPrivilege", "UAC"}) {
      EXPECT_EQ(countLines(agent, windows), 0) << windows << "\n" << agent.Transcript();
    }
    StopAgent(agent);
  }
}

// log-type=syslog on Linux: every line a datagram to /dev/log with its level as the priority.
// The agent runs in a mount namespace of its own whose /dev/log is the test's socket, so that
// it is the real path the agent writes to.
TEST(AgentSyslog, LinesGoToDevLogWithTheirLevelAsPriority) {
  TempDir dir;
  const std::string sockPath = dir.Path() + "/devlog.sock";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sockPath.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::chmod(sockPath.c_str(), 0666);
  const std::string script =
      "set -e; old=$0; mkdir -p \"$old\"; mount --rbind /dev \"$old\";"
      " mount -t tmpfs -o mode=755 px-dev /dev;"
      " for f in null zero full random urandom tty; do"
      "   if [ -e \"$old/$f\" ]; then touch /dev/$f; mount --bind \"$old/$f\" /dev/$f; fi; done;"
      " ln -s /proc/self/fd /dev/fd; ln -s " +
      sockPath + " /dev/log; exec \"$@\"";
  {
    Process probe("/usr/bin/unshare",
                  {"-rm", "/bin/sh", "-c", script, dir.Path() + "/probe-dev", "/bin/true"});
    auto code = probe.Wait(10s);
    if (!code || *code != 0) {
      GTEST_SKIP() << "no private mount namespace here: " << probe.Transcript();
    }
  }
  DevSink sink(dir);
  const std::string nobody = "127.0.0.1:" + std::to_string(FreePort(/*udp=*/true));
  std::vector<std::string> args = {"-rm",      "/bin/sh", "-c", script, dir.Path() + "/olddev",
                                   AgentPath()};
  for (std::string& arg : AgentArgs(sink, dir)) args.push_back(std::move(arg));
  SetFlag(args, "log-type", "syslog");
  SetFlag(args, "aggr-uri", nobody);
  Process agent("/usr/bin/unshare", args, CleanAgentEnv());

  const std::string pid = std::to_string(agent.Pid());
  // The system logger keeps its own time: the header's "Mmm dd hh:mm:ss " is only checked for
  // its shape.
  const std::regex head("^<(\\d+)>[A-Z][a-z]{2} [ 1-3]\\d \\d\\d:\\d\\d:\\d\\d px-hoststat\\[" +
                        pid + "\\]: \\[([A-Z]+)\\] pid\\[" + pid + "\\] (.*)$");
  std::map<std::string, std::string> priorityOf;  // first line of each kind: its priority
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  bool warned = false;
  while (!warned && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    const std::string d(buf, static_cast<std::size_t>(n));
    all += d + "\n";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(d, m, head)) << d;
    priorityOf.emplace(m[2].str(), m[1].str());
    if (m[3].str().find("Connection refused") != std::string::npos) warned = true;
  }
  ASSERT_TRUE(warned) << all << agent.Transcript();
  EXPECT_EQ(priorityOf["INFO"], "30") << all;  // daemon.info
  EXPECT_EQ(priorityOf["WARN"], "28") << all;  // daemon.warning
  EXPECT_NE(all.find("] checkin OK\n"), std::string::npos) << all;

  agent.Signal(SIGTERM);
  auto code = agent.Wait(15s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 0);
  bool exitLine = false;
  for (int i = 0; i < 50 && !exitLine; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) break;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    exitLine = std::string(buf, static_cast<std::size_t>(n))
                   .ends_with(
                       "] px-hoststat version 1.7.919 exiting on terminated [event:sent] "
                       "[extra:clean]");
  }
  EXPECT_TRUE(exitLine);
  // After the switch nothing is left for standard error.
  for (const std::string& l : agent.StderrLines()) {
    EXPECT_EQ(l.find("Connection refused"), std::string::npos) << l;
  }
  ::close(fd);
}

// A closed terminal or ssh session stops the agent as SIGTERM does; a stray SIGUSR1, SIGUSR2 or
// SIGALRM is ignored with a line saying so.
TEST(AgentSignals, HangupStopsCleanlyAndTheUserAndAlarmSignalsAreIgnored) {
  TempDir dir;
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), CleanAgentEnv());
  ASSERT_TRUE(agent.WaitForStderr("Using aggregator URI", 20s)) << agent.Transcript();
  ASSERT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", 20s));
  struct Case {
    int sig;
    std::string name;
  };
  for (const Case& c :
       {Case{SIGUSR1, "SIGUSR1 (user defined signal 1)"},
        Case{SIGUSR2, "SIGUSR2 (user defined signal 2)"}, Case{SIGALRM, "SIGALRM (alarm clock)"}}) {
    agent.Signal(c.sig);
    const std::string line = "[INFO] pid[" + std::to_string(agent.Pid()) + "] ignoring signal " +
                             c.name + ": the agent stops only on SIGINT, SIGTERM or SIGHUP";
    EXPECT_TRUE(agent.WaitForStderr(line, 10s)) << agent.Transcript();
  }
  EXPECT_FALSE(agent.Wait(0ms)) << "ended by an ignored signal\n" << agent.Transcript();

  agent.Signal(SIGHUP);
  auto code = agent.Wait(15s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 0) << agent.Transcript();
  EXPECT_EQ(countLines(agent,
                       "] px-hoststat version 1.7.919 exiting on hangup [event:sent] "
                       "[extra:clean]"),
            1)
      << agent.Transcript();
  auto event = sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 10s);
  ASSERT_TRUE(event) << sink.proc->Transcript();
  EXPECT_NE(event->find("px-hoststat 1.7.919 stopped: signal received (hangup)"), std::string::npos)
      << *event;
}

}  // namespace
}  // namespace px::testing
