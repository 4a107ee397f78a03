// The built agent's one-off pass (--once) and the mounts an operator leaves out of the disk
// metrics (--ignore-mounts), on this machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/telemetry/telemetry.h"
#include "support/devsink.h"
#include "support/process.h"
#include "support/tmpfs.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool emptyDir(const std::string& path) { return fs::is_empty(path); }

// Every family of points, in the text wire form with the host first, each with its type
// letter; rates (util_pml, the interfaces' per-second counts) prove that two readings were
// taken. Nothing reaches the API or the aggregator, and no lock or log file is written.
TEST(Once, PrintsEveryFamilyWithItsTypeLettersAndSendsNothing) {
  TempDir dir, lockDir, logDir;
  DevSink sink(dir);
  Process once(
      AgentPath(),
      {"--once", "--host-id=4242", "--api-uri=" + sink.apiUri, "--aggr-uri=" + sink.udpAddress,
       "--lock-dir=" + lockDir.Path(), "--log-dir=" + logDir.Path()},
      CleanAgentEnv());
  ASSERT_EQ(once.Wait(30s), 0) << once.Transcript();

  const std::regex wire(
      R"(^4242 ([a-z0-9_.?]+) (-?[0-9]+(\.[0-9]+)?|NaN|\+Inf|-Inf)(us)? ([cdgt])$)");
  std::map<std::string, std::string> letter;  // point name to its type letter
  for (const std::string& line : once.StdoutLines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, wire)) << line;
    EXPECT_TRUE(letter.emplace(m[1], m[5]).second) << "printed twice: " << line;
  }
  const std::map<std::string, std::string> anchors = {
      {"os.cpu.util_pml", "g"},
      {"os.cpu.idle_us", "d"},
      {"os.mem.bytes_free", "g"},
      {"os.disk.bytes_total", "g"},
      {"os.disk.fill_tput", "d"},
      {"os.disk.read_tput", "g"},
      {"os.net.rx_bytes", "g"},
      {"os.net.socket.state.listen", "g"},
      {"os.netstat.tcp.activeopens", "d"},
      {"os.netstat.ip.inreceives", "d"},
      {"os.totals.ps.count", "g"},
      {"agents.px_hoststat.api.total.req_count", "d"},
      {"agents.px_hoststat.processes.tracked.count", "g"},
  };
  for (const auto& [name, want] : anchors) {
    auto it = letter.find(name);
    ASSERT_NE(it, letter.end()) << name << "\n" << once.Transcript();
    EXPECT_EQ(it->second, want) << name;
  }
  // Per-program points, under the program's name.
  EXPECT_TRUE(std::any_of(letter.begin(), letter.end(), [](const auto& p) {
    return p.first.starts_with("os.ps.") && p.first.ends_with(".bytes_resident_mem") &&
           p.second == "g";
  })) << once.Transcript();

  EXPECT_TRUE(emptyDir(lockDir.Path()));
  EXPECT_TRUE(emptyDir(logDir.Path()));
  for (const std::string& line : sink.proc->StdoutLines()) {
    EXPECT_FALSE(line.starts_with("api ") || line.starts_with("point ")) << line;
  }
}

// With --format=prometheus the pass is the page a scraper would get: HELP and TYPE once per
// family before its series, every series once, each line in the exposition format, with the
// host as a label and the name parts from outside data as labels.
TEST(Once, PrometheusFormatPrintsTheScrapePage) {
  TempDir dir, lockDir, logDir;
  DevSink sink(dir);
  Process once(AgentPath(),
               {"--once", "--format=prometheus", "--host-id=4242", "--api-uri=" + sink.apiUri,
                "--aggr-uri=" + sink.udpAddress, "--lock-dir=" + lockDir.Path(),
                "--log-dir=" + logDir.Path()},
               CleanAgentEnv());
  ASSERT_EQ(once.Wait(30s), 0) << once.Transcript();
  const std::regex help(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+$)");
  const std::regex type(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge)$)");
  const std::regex series(
      R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)\{([a-z_]+="[^"]*",)*host_id="4242"(,[a-z_]+="[^"]*")*\} )"
      R"((-?[0-9.e+-]+|NaN|\+Inf|-Inf) [0-9]+$)");
  std::set<std::string> families, seen;
  std::string current;
  for (const std::string& line : once.StdoutLines()) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      EXPECT_TRUE(families.insert(m[1]).second) << "family twice: " << line;
      current = m[1];
    } else if (std::regex_match(line, m, type)) {
      EXPECT_EQ(m[1], current) << line;
      EXPECT_EQ(m[2] == "counter", current.ends_with("_total")) << line;
    } else if (std::regex_match(line, m, series)) {
      EXPECT_EQ(m[1], current) << line;
      EXPECT_TRUE(seen.insert(line.substr(0, line.find(' '))).second) << "twice: " << line;
    } else {
      ADD_FAILURE() << "not in the exposition format: " << line;
    }
  }
  for (const char* family :
       {"os_cpu_util_ratio", "os_cpu_idle_seconds_total", "os_mem_free_bytes",
        "os_net_socket_connections", "os_ps_resident_mem_bytes", "os_totals_ps_processes"}) {
    EXPECT_TRUE(families.count(family)) << family << "\n" << once.Transcript();
  }
  EXPECT_TRUE(seen.count("os_net_socket_connections{host_id=\"4242\",state=\"listen\"}"));
  EXPECT_TRUE(seen.count("os_ps_resident_mem_bytes{host_id=\"4242\",program=\"px_hoststat\"}"));

  // Prometheus's own linter finds nothing to say about the page (names, units, counters).
  if (fs::exists("/usr/bin/promtool")) {
    const std::string page = dir.Path() + "/page.txt";
    {
      std::ofstream f(page);
      for (const std::string& line : once.StdoutLines()) f << line << "\n";
    }
    Process lint("/bin/sh", {"-c", "/usr/bin/promtool check metrics < " + page});
    EXPECT_EQ(lint.Wait(30s), 0) << lint.Transcript();
    EXPECT_TRUE(lint.StdoutLines().empty() && lint.StderrLines().empty()) << lint.Transcript();
  }

  // The switch belongs to --once.
  Process alone(AgentPath(), {"--format=prometheus", "--host-id=4242"}, CleanAgentEnv());
  EXPECT_EQ(alone.Wait(30s), 1);
  EXPECT_TRUE(alone.WaitForStderr("--format=prometheus applies to --once only", 1s))
      << alone.Transcript();
}

// A full scratch file system of another program, left out by the operator: no points and no
// disk-full event for it, while a filling one beside it still gives its event in the same
// samples.
TEST(IgnoreMounts, MatchingMountsGiveNoPointsAndNoDiskFullEvents) {
  TempDir dir, logDir;
  Tmpfs scratch(dir.Path() + "/scratch", 1 << 20);
  Tmpfs watched(dir.Path() + "/watched", 1 << 20);
  if (!scratch.Mounted() || !watched.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << scratch.Error() << watched.Error() << ")";
  }
  scratch.FillUp("all");
  watched.Fill("most", (1 << 20) * 93 / 100);
  const std::string ignored = telemetry::ScrubMetricNameComponent(dir.Path() + "/scratch");
  const std::string kept = telemetry::ScrubMetricNameComponent(dir.Path() + "/watched");

  DevSink sink(dir);
  auto args = AgentArgs(sink, dir);
  SetFlag(args, "log-dir", logDir.Path());
  args.push_back("--ignore-mounts=/scratch$");
  Process agent(AgentPath(), args, CleanAgentEnv());
  auto event = sink.proc->WaitForStdout(
      "\"type\":\"Disk Device Almost Full\",\"group\":\"system\",\"metric\":\"os.disk." + kept +
          ".percent_free\"",
      30s);
  ASSERT_TRUE(event) << sink.proc->Transcript() << agent.Transcript();
  // The ignored mount would have been in the same samples; one more second for its event.
  auto ts = sink.FirstTs("os.disk." + kept + ".percent_free=", 1s);
  ASSERT_TRUE(ts);
  EXPECT_TRUE(sink.PointAt(*ts + 2, "os.disk." + kept + ".percent_free", 10s));
  StopAgent(agent);
  for (const std::string& line : sink.proc->StdoutLines()) {
    EXPECT_EQ(line.find("os.disk." + ignored + "."), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace px::testing
