// The Windows agent (px-hoststat.exe, cross-built) under Wine against the Linux dev sink on
// loopback: start-up, configuration fetch and report, check-in, the startup event, CPU and
// memory points in both wire forms, and a console interrupt that stops it cleanly.
//
// Wine delivers SIGINT sent to its process to the program's console control handler as
// CTRL_C_EVENT (its output being pipes, the program has no console of its own).
//
// Runs when PX_WINDOWS_AGENT names the .exe and PX_WINE the Wine loader (scripts/test-windows
// sets both, and WINEPREFIX); skipped otherwise.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/devsink.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// Wine is slow to start a program on a busy machine.
constexpr auto kWait = 60s;

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A Unix path as the Windows program sees it (Wine maps the root to drive Z:).
std::string winPath(const std::string& unixPath) { return "Z:" + unixPath; }

nlohmann::json bodyOf(const std::string& line) {
  const std::string mark = " -> 200 ";
  auto at = line.find(mark);
  if (at == std::string::npos) return nullptr;
  return nlohmann::json::parse(line.substr(at + mark.size()), nullptr, false);
}

TEST(WindowsAgent, RunsUnderWineSendsMetricsInBothFormsAndStopsOnCtrlC) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TempDir dir;
    DevSink sink(dir);
    std::vector<std::string> args{exe};
    for (std::string a : AgentArgs(sink, dir)) {
      if (a.starts_with("--lock-dir=") || a.starts_with("--log-dir=")) {
        const auto eq = a.find('=') + 1;
        a = a.substr(0, eq) + winPath(a.substr(eq));
      }
      args.push_back(a);
    }
    args.push_back(binary ? "--aggr-bin-proto=true" : "--aggr-bin-proto=false");
    auto env = CleanAgentEnv();
    env["PX_CONFIG_FILE"] = winPath(env["PX_CONFIG_FILE"]);
    Process agent(wine, args, env);
    const std::string form = binary ? "udp/binary" : "udp/text";

    ASSERT_TRUE(sink.proc->WaitForStdout(
        "api config GET /api/v2/hosts/4242/agents/px-hoststat/config", kWait))
        << sink.proc->Transcript() << agent.Transcript();
    auto report = sink.proc->WaitForStdout("api config-report PUT", kWait);
    ASSERT_TRUE(report) << sink.proc->Transcript() << agent.Transcript();
    EXPECT_EQ(report->find(DevSink::kToken), std::string::npos) << *report;

    auto checkin = sink.proc->WaitForStdout(
        "api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin", kWait);
    ASSERT_TRUE(checkin) << sink.proc->Transcript();
    EXPECT_EQ(bodyOf(*checkin).value("version", ""), "1.7.919") << *checkin;
    auto startup = sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", kWait);
    ASSERT_TRUE(startup) << sink.proc->Transcript();
    EXPECT_EQ(bodyOf(*startup).value("message", ""), "px-hoststat starting version 1.7.919");

    for (const char* metric :
         {"os.cpu.util_pml=", "os.mem.bytes_free=", "agents.px_hoststat.metrics_sent.count="}) {
      auto line = sink.proc->WaitForStdout(metric, kWait);
      ASSERT_TRUE(line) << metric << "\n" << sink.proc->Transcript() << agent.Transcript();
      EXPECT_NE(line->find("point " + form + " host=4242"), std::string::npos) << *line;
    }

    agent.Signal(SIGINT);
    auto code = agent.Wait(kWait);
    ASSERT_TRUE(code) << agent.Transcript();
    EXPECT_EQ(*code, 0) << agent.Transcript();
    EXPECT_TRUE(agent.WaitForStderr(
        "px-hoststat version 1.7.919 exiting on interrupt [event:sent] [extra:clean]", 5s))
        << agent.Transcript();
    EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 10s))
        << sink.proc->Transcript();
  }
}

}  // namespace
}  // namespace px::testing
