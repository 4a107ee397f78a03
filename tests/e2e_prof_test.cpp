// Profiling uploads of the built agent against the dev sink: every kind arrives as Base64 at
// the profiles endpoint, is saved decoded by the sink, and the pprof reader finds the agent's
// functions in it; CPU sampling's signals cost no transport, collector or ticker errors.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>

#include "support/devsink.h"
#include "support/loopback.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// A sink that saves the profiles it receives in the test's directory.
DevSinkOptions savingProfiles(const TempDir& dir) {
  DevSinkOptions options;
  options.everyPoint = false;
  options.profileDir = dir.Path();
  return options;
}

std::unique_ptr<Process> startAgent(const DevSink& sink, const TempDir& dir,
                                    const std::string& profiling,
                                    const std::map<std::string, std::string>& env = {}) {
  auto args = AgentArgs(sink, dir, 4344);
  args.insert(args.end(), {"--enable-cloud-tags=false", "--profiling=" + profiling});
  auto merged = CleanAgentEnv();
  for (const auto& [k, v] : env) merged[k] = v;
  return std::make_unique<Process>(AgentPath(), args, merged);
}

// The files the sink saved for `kind`, in upload order, once `n` have arrived.
std::vector<std::string> waitForProfiles(DevSink& sink, const std::string& kind, int n) {
  const std::string path = "POST /api/v2/hosts/4344/agents/px-hoststat/profiles/" + kind;
  std::vector<std::string> files;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (static_cast<int>(files.size()) < n && std::chrono::steady_clock::now() < deadline) {
    sink.proc->WaitForStdout("profiles/" + kind, 2s);
    files.clear();
    for (const auto& line : sink.proc->StdoutLines()) {
      std::smatch m;
      if (line.find(path + " -> 200 saved ") == std::string::npos) continue;
      if (std::regex_search(line, m, std::regex(R"(saved \d+ bytes to (\S+)$)"))) {
        files.push_back(m[1]);
      }
    }
  }
  return files;
}

// What the pprof reader prints for a saved profile of the agent.
// When every CPU sample shares its second frame (a quiet agent whose few samples all fell in one
// wait), the reader would take that frame, and then the next, for an artifact of the signal
// handler and strip the whole stack down to the system call: --no-auto-signal-frm keeps them.
std::string pprofText(const std::vector<std::string>& files) {
  std::string cmd = "google-pprof --no-auto-signal-frm --text '" + AgentPath() + "'";
  for (const auto& f : files) cmd += " '" + f + "'";
  cmd += " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

// One line of the reader's table naming a function of the agent.
bool listsAgentFunction(const std::string& text) {
  return std::regex_search(text, std::regex(R"(\n\s*\d[^\n]*%[^\n]*px::)"));
}

// Runs the agent with CPU profiling at `interval` until `n` profiles arrived; checks each with
// the reader and that the agent's functions appear in them.
std::unique_ptr<Process> runCpuProfiling(const TempDir& dir, DevSink& sink,
                                         const std::string& interval, int n) {
  auto agent = startAgent(sink, dir, "cpu/" + interval, {{"CPUPROFILE_FREQUENCY", "1000"}});
  EXPECT_TRUE(agent->WaitForStderr("will send cpu profile every " + interval, 20s))
      << agent->Transcript();
  auto files = waitForProfiles(sink, "cpu", n);
  EXPECT_EQ(static_cast<int>(files.size()), n) << agent->Transcript() << sink.proc->Transcript();
  if (files.empty()) return agent;
  for (const auto& f : files) {
    std::string text = pprofText({f});
    EXPECT_NE(text.find("Using local file " + f), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
  }
  // An idle agent gives few samples per interval: the profiles are read together.
  std::string all = pprofText(files);
  EXPECT_TRUE(listsAgentFunction(all)) << all;
  return agent;
}

TEST(AgentProfiling, CpuProfileEveryTwoSecondsAsBase64ReadByPprof) {
  LoopbackConnections busy(3000);  // work for the collectors, and for CPU samples to find
  TempDir dir;
  DevSink sink(dir, savingProfiles(dir));
  auto agent = runCpuProfiling(dir, sink, "2s", 4);
  // Each upload's body was a JSON string of Base64 (the sink refuses anything else) and came
  // after a full interval of sampling.
  int sent = 0;
  for (const auto& line : agent->StderrLines())
    sent += line.find("sent cpu profile") != std::string::npos;
  EXPECT_GE(sent, 4);
}

TEST(AgentProfiling, SamplingSignalsCauseNoTransportCollectorOrTickerErrors) {
  LoopbackConnections busy(3000);  // work for the collectors, and for CPU samples to find
  TempDir dir;
  DevSink sink(dir, savingProfiles(dir));
  // A thousand samples a second interrupt the agent's waits often.
  auto agent = runCpuProfiling(dir, sink, "1s", 8);
  for (const auto& line : agent->StderrLines()) {
    EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
    EXPECT_EQ(line.find("[WARN]"), std::string::npos) << line;
    EXPECT_EQ(line.find("nterrupted"), std::string::npos) << line;
  }
}

TEST(AgentProfiling, EveryOtherKindIsReadByPprof) {
  for (std::string kind : {"heap", "block", "threads", "threadcreate", "mutex"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    DevSink sink(dir, savingProfiles(dir));
    auto agent = startAgent(sink, dir, kind + "/1s");
    auto files = waitForProfiles(sink, kind, 2);
    ASSERT_EQ(files.size(), 2u) << agent->Transcript() << sink.proc->Transcript();
    std::string text = pprofText({files.back()});
    EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
    EXPECT_EQ(text.find("profile is not"), std::string::npos) << text;
    // Lock contention is rare in an idle agent: an empty profile (the reader prints no table)
    // is right for it as long as the reader takes it.
    if (kind != "mutex" || text.find("Total:") != std::string::npos) {
      EXPECT_TRUE(listsAgentFunction(text)) << text;
    }
  }
}

}  // namespace
}  // namespace px::testing
