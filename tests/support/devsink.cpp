/*
 * Runs the px-devsink program as a child process and turns what it prints into values a test can
 * use. The constructor writes the sink's configuration, starts it and takes its addresses from the
 * ready line, so AgentArgs needs a finished DevSink. Points are then found by searching the sink's
 * output for text, which ties PointAt and FirstTs to the line format given in the header. The free
 * functions build the agent's command line and environment and stop it again.
 */
#include "support/devsink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace px::testing {

using namespace std::chrono_literals;

const std::string DevSink::kToken = "e2e-token-1234";

DevSink::DevSink(const TempDir& dir) : DevSink(dir, DevSinkOptions{}) {}

DevSink::DevSink(const TempDir& dir, const DevSinkOptions& options) {
  // With the name "b" the files become "b.api-config.json" and "b.fault-word", so two sinks can
  // share one directory without overwriting each other's files.
  const std::string prefix = dir.Path() + "/" + (options.name.empty() ? "" : options.name + ".");
  const std::string config = prefix + "api-config.json";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the child starts.
  std::ofstream(config) << options.apiConfig;
  const std::string udp =
      options.udpListen ? "127.0.0.1:" + std::to_string(options.udpPort) : std::string();
  // --udp-listen is passed in either case, with an empty value when udpListen is off.
  std::vector<std::string> args{"--token",         kToken,        "--config",     config,
                                "--api-listen",    "127.0.0.1:0", "--udp-listen", udp,
                                "--summary-every", "3600"};
  if (options.everyPoint) args.push_back("--every-point");
  if (options.rawBodies) args.push_back("--raw-bodies");
  if (options.faults) {
    // Only the path is handed over here; the file itself is first written by SetFault.
    faultFile_ = prefix + "fault-word";
    args.insert(args.end(), {"--fault-file", faultFile_});
  }
  if (options.unixListen) {
    unixPath = options.unixPath.empty() ? dir.Path() + "/aggr.sock" : options.unixPath;
    args.insert(args.end(), {"--unix-listen", unixPath});
  }
  if (!options.profileDir.empty()) args.insert(args.end(), {"--profile-dir", options.profileDir});
  proc = std::make_unique<Process>(BinaryDir() + "/tools/px-devsink/px-devsink", args);
  // The child picks the ephemeral ports, so its ready line is the one place to learn them. When a
  // check below throws, the already built proc member is destroyed, and that kills the child.
  auto ready = proc->WaitForStdout("px-devsink ready", 20s);
  if (!ready) throw std::runtime_error("dev sink did not start:\n" + proc->Transcript());
  std::smatch m;
  if (!std::regex_search(*ready, m, std::regex(R"(api (http://127\.0\.0\.1:\d+/api))"))) {
    throw std::runtime_error("bad ready line " + *ready);
  }
  // Copied out before the next search, which overwrites m.
  apiUri = m[1];
  // A missing UDP address is an error only if the options asked for one, hence the separate check
  // below.
  if (std::regex_search(*ready, m, std::regex(R"(udp (127\.0\.0\.1:\d+))"))) udpAddress = m[1];
  if (options.udpListen && udpAddress.empty()) throw std::runtime_error("no UDP in " + *ready);
}

void DevSink::SetFault(const std::string& word) {
  if (faultFile_.empty()) throw std::logic_error("SetFault on a dev sink without faults");
  // Opening the file truncates it, so the new word replaces the last one; an empty word leaves a
  // lone newline.
  std::ofstream(faultFile_) << word << "\n";
}

std::optional<double> DevSink::PointAt(std::uint32_t ts, const std::string& name,
                                       std::chrono::milliseconds timeout) {
  // The leading space and the closing "=" pin down both second and name: for ts 17 and name "a", "
  // ts=17 a=" matches neither ts=170 nor a point named "ab".
  const std::string needle = " ts=" + std::to_string(ts) + " " + name + "=";
  auto line = proc->WaitForStdout(needle, timeout);
  if (!line) return std::nullopt;
  const std::size_t at = line->find(needle) + needle.size();
  // The value runs to the next space: "ts=17 a=2.5 type=" gives 2.5. Without a further space the
  // length is huge and substr cuts it at the end of the line.
  return std::stod(line->substr(at, line->find(' ', at) - at));
}

std::optional<std::uint32_t> DevSink::FirstTs(const std::string& point,
                                              std::chrono::milliseconds timeout) {
  auto line = proc->WaitForStdout(" " + point, timeout);
  if (!line) return std::nullopt;
  // Skips the four characters of " ts="; stoul then stops at the first character that is no digit.
  const std::size_t at = line->find(" ts=") + 4;
  return static_cast<std::uint32_t>(std::stoul(line->substr(at)));
}

std::string AgentPath() { return BinaryDir() + "/src/hoststat/main/px-hoststat"; }

std::vector<std::string> AgentArgs(const DevSink& sink, const TempDir& dir, std::uint64_t host) {
  return {"--host-id=" + std::to_string(host),
          "--api-token=" + DevSink::kToken,
          "--api-uri=" + sink.apiUri,
          "--aggr-uri=" + sink.udpAddress,
          "--log-type=stderr",
          "--lock-dir=" + dir.Path(),
          "--log-dir=" + dir.Path(),
          "--enable-cloudwatch=false",
          OtherTestsMounts(dir)};
}

std::string OtherTestsMounts(const TempDir& own) {
  // Every mount below the temporary directory but the test's own: test programs of other
  // builds on the machine may name their scratch directories otherwise. TempDir names are
  // "px-test-" and digits: nothing to escape.
  const std::filesystem::path ownPath(own.Path());
  // For /tmp/px-test-12 this gives ^/tmp/(?!px-test-12(/|$)). The group at the end keeps
  // px-test-123 from passing as the test's own directory, while /tmp/px-test-12/full stays in.
  return "--ignore-mounts=^" + ownPath.parent_path().string() + "/(?!" +
         ownPath.filename().string() + "(/|$))";
}

void DropFlag(std::vector<std::string>& args, const std::string& name) {
  // The "=" keeps options whose names merely begin with `name`. Arguments must be written as one
  // "--name=value" string, as AgentArgs does, to be found here.
  const std::string prefix = "--" + name + "=";
  std::erase_if(args, [&](const std::string& a) { return a.starts_with(prefix); });
}

void SetFlag(std::vector<std::string>& args, const std::string& name, const std::string& value) {
  DropFlag(args, name);
  args.push_back("--" + name + "=" + value);
}

std::map<std::string, std::string> CleanAgentEnv() {
  // One empty file for the whole test program, removed when it ends.
  struct EmptyConfig {
    // The process id keeps test programs that run side by side from removing each other's file.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("px-e2e-empty-" + std::to_string(::getpid()) + ".conf"))
                           .string();
    EmptyConfig() { std::ofstream(path) << "{}"; }
    ~EmptyConfig() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  };
  static const EmptyConfig empty;
  // Process removes variables whose value is empty, so the second entry unsets an inherited
  // __PX_SUPERVISOR. The first one survives the PX_ filter because Process applies these entries
  // after it.
  return {{"PX_CONFIG_FILE", empty.path}, {"__PX_SUPERVISOR", ""}};
}

std::chrono::steady_clock::duration StopAgent(Process& agent, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  agent.Signal(SIGINT);
  const auto code = agent.Wait(limit);
  // Wait also lets the output drain after the exit, so that time is counted too.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(code) << "still running\n" << agent.Transcript();
  // An agent killed by the signal fails here as well: Wait reports 128 + 2 = 130 for SIGINT.
  if (code) EXPECT_EQ(*code, 0) << agent.Transcript();
  return took;
}

}  // namespace px::testing
