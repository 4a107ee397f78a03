#include "support/devsink.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace px::testing {

using namespace std::chrono_literals;

const std::string DevSink::kToken = "e2e-token-1234";

DevSink::DevSink(const TempDir& dir) {
  const std::string config = dir.Path() + "/api-config.json";
  std::ofstream(config) << "{}";
  proc = std::make_unique<Process>(
      BinaryDir() + "/tools/px-devsink/px-devsink",
      std::vector<std::string>{"--token", kToken, "--config", config, "--api-listen", "127.0.0.1:0",
                               "--udp-listen", "127.0.0.1:0", "--every-point", "--summary-every",
                               "3600"});
  auto ready = proc->WaitForStdout("px-devsink ready", 20s);
  if (!ready) throw std::runtime_error("dev sink did not start:\n" + proc->Transcript());
  std::smatch m;
  std::regex re(R"(api (http://127\.0\.0\.1:\d+/api) udp (127\.0\.0\.1:\d+))");
  if (!std::regex_search(*ready, m, re)) throw std::runtime_error("bad ready line " + *ready);
  apiUri = m[1];
  udpAddress = m[2];
}

std::optional<double> DevSink::PointAt(std::uint32_t ts, const std::string& name,
                                       std::chrono::milliseconds timeout) {
  const std::string needle = " ts=" + std::to_string(ts) + " " + name + "=";
  auto line = proc->WaitForStdout(needle, timeout);
  if (!line) return std::nullopt;
  const std::size_t at = line->find(needle) + needle.size();
  return std::stod(line->substr(at, line->find(' ', at) - at));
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
          "--enable-cloudwatch=false"};
}

std::map<std::string, std::string> CleanAgentEnv() {
  static const std::string empty = [] {
    std::string path = std::filesystem::temp_directory_path() /
                       ("px-e2e-disk-empty-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(path) << "{}";
    return path;
  }();
  return {{"PX_CONFIG_FILE", empty}, {"__PX_SUPERVISOR", ""}};
}

}  // namespace px::testing
