// px-devsink: a local stand-in for the agent's peers, for development and demos.
//
// It serves, on loopback, the Pelorix API endpoints the agent calls and an aggregator listener
// on UDP and on a local stream socket, and prints what arrives: every API request, and either
// a summary of the metrics every few seconds or every point (--every-point).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "aggr_listener.h"
#include "api_stub.h"
#include "base/format.h"
#include "summary.h"

namespace {

using namespace px::devsink;

const char* kUsage = R"(usage: px-devsink [options]
  --api-listen HOST:PORT    where the API stand-in listens (default 127.0.0.1:8035; port 0 picks one)
  --token TOKEN             the bearer token the agent must present (required)
  --config FILE             JSON object served as the agent's configuration (default {})
  --udp-listen HOST:PORT    aggregator UDP listener (default 127.0.0.1:8034; empty for none)
  --unix-listen PATH        aggregator local stream socket (default none)
  --every-point             print every point received
  --match REGEX             print every point whose name matches REGEX (implies --every-point)
  --summary-every SECONDS   seconds between metric summaries (default 5)
  --profile-dir DIR         where uploaded profiles are saved, decoded (default $TMPDIR or /tmp)
  --raw-bodies              print API request bodies as received, without masking secrets
  --fault-file FILE         read before every API request; its first word makes the API answer
                            500, garbage (not JSON) or hang (until the word changes)
  --help                    print this and exit
)";

std::mutex gOut;
// Called from the API handler, the listener's callbacks and the main loop. Text, newline and flush
// share one lock, so lines stay whole and a reader on a pipe sees each at once.
void say(const std::string& line) {
  std::lock_guard<std::mutex> l(gOut);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string typeName(std::uint8_t t) { return std::string(1, static_cast<char>(t)); }

}  // namespace

int main(int argc, char** argv) {
  // Stop signals are taken by one thread (below); every thread started later inherits the mask.
  // An interrupt ignored by whoever started the sink stays ignored, as a shell's background
  // jobs expect: the demo starts it so, so that a Ctrl+C on the terminal stops the agent while
  // the sink still takes the agent's last requests; it then stops the sink with SIGTERM.
  sigset_t set;
  sigemptyset(&set);
  struct sigaction inherited {};
  sigaction(SIGINT, nullptr, &inherited);
  if (inherited.sa_handler != SIG_IGN) sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::string apiListen = "127.0.0.1:8035", token, configFile, udpListen = "127.0.0.1:8034",
              unixListen, profileDir, faultFile, match;
  bool everyPoint = false, rawBodies = false;
  int summaryEvery = 5;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "px-devsink: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--api-listen")
      apiListen = next();
    else if (a == "--token")
      token = next();
    else if (a == "--config")
      configFile = next();
    else if (a == "--udp-listen")
      udpListen = next();
    else if (a == "--unix-listen")
      unixListen = next();
    else if (a == "--every-point")
      everyPoint = true;
    else if (a == "--match")
      match = next(), everyPoint = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--raw-bodies")
      rawBodies = true;
    else if (a == "--summary-every")
      summaryEvery = std::stoi(next());
    else if (a == "--profile-dir")
      profileDir = next();
    else if (a == "--fault-file")
      faultFile = next();
    else {
      std::fprintf(stderr, "px-devsink: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  std::regex matchRe;
  try {
    matchRe = std::regex(match);
  } catch (const std::regex_error& e) {
    std::fprintf(stderr, "px-devsink: bad --match %s: %s\n", match.c_str(), e.what());
    return 2;
  }
  if (token.empty()) {
    std::fprintf(stderr, "px-devsink: --token is required\n%s", kUsage);
    return 2;
  }
  std::string configJson = "{}";
  if (!configFile.empty()) {
    std::ifstream in(configFile);
    if (!in) {
      std::fprintf(stderr, "px-devsink: cannot read %s\n", configFile.c_str());
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    configJson = ss.str();
  }

  // Metric counts since the last summary, and the latest reading of each name.
  std::mutex statsMu;
  std::map<std::string, std::uint64_t> countByForm;  // guarded by statsMu
  Summary summary;                                   // guarded by statsMu
  std::uint64_t total = 0;                           // guarded by statsMu

  AggrListenerOptions lo;
  lo.udpAddress = udpListen;
  lo.unixPath = unixListen;
  lo.onError = [](const std::string& e) { say("aggregator error: " + e); };
  lo.onPoints = [&](const Received& r) {
    if (everyPoint) {
      for (const auto& o : r.points) {
        if (!match.empty() && !std::regex_search(o.Name, matchRe)) continue;
        say(px::Sprintf("point %s/%s host=%d ts=%d %s=%s type=%s", r.transport, r.form, o.Host,
                        o.Timestamp, o.Name, px::FormatFloat(o.Value), typeName(o.Type)));
      }
    }
    std::lock_guard<std::mutex> l(statsMu);
    countByForm[r.transport + "/" + r.form] += r.points.size();
    total += r.points.size();
    // Text lines carry no second of their own: they are taken as of their arrival.
    auto now = static_cast<std::uint32_t>(std::time(nullptr));
    for (const auto& o : r.points) {
      summary.Add(o.Name, o.Type, o.Timestamp != 0 ? o.Timestamp : now, o.Value);
    }
  };
  AggrListener listener(lo);
  if (std::string err = listener.Start(); !err.empty()) {
    std::fprintf(stderr, "px-devsink: %s\n", err.c_str());
    return 1;
  }

  ApiStub api(ApiStubOptions{token, configJson, rawBodies, [](const std::string& l) { say(l); },
                             profileDir, faultFile});
  auto colon = apiListen.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "px-devsink: bad --api-listen %s\n", apiListen.c_str());
    return 2;
  }
  std::string apiHost = apiListen.substr(0, colon);
  int apiPort = api.Start(apiHost, std::stoi(apiListen.substr(colon + 1)));
  if (apiPort < 0) {
    std::fprintf(stderr, "px-devsink: cannot listen on %s\n", apiListen.c_str());
    return 1;
  }
  say(px::Sprintf("px-devsink ready: api http://%s:%d/api", apiHost, apiPort) +
      (udpListen.empty() ? ""
                         : px::Sprintf(" udp %s:%d", udpListen.substr(0, udpListen.rfind(':')),
                                       listener.UdpPort())) +
      (unixListen.empty() ? "" : " unix " + unixListen));

  std::atomic<bool> stop{false};
  std::thread([&] {
    int sig;
    sigwait(&set, &sig);
    stop = true;
  }).detach();

  auto nextSummary = std::chrono::steady_clock::now() + std::chrono::seconds(summaryEvery);
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::chrono::steady_clock::now() < nextSummary) continue;
    nextSummary += std::chrono::seconds(summaryEvery);
    std::lock_guard<std::mutex> l(statsMu);
    if (countByForm.empty()) {
      say("metrics: none received in the last " + std::to_string(summaryEvery) + "s");
      continue;
    }
    std::string line = "metrics: " + std::to_string(total) + " points in the last " +
                       std::to_string(summaryEvery) + "s";
    for (const auto& [form, n] : countByForm) line += " " + form + "=" + std::to_string(n);
    say(line);
    for (const auto& family : summary.Lines(summaryEvery)) say(family);
    countByForm.clear();
    total = 0;
  }
  api.Stop();
  say("px-devsink stopped");
  return 0;
}
