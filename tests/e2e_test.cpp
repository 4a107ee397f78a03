// The built agent against the dev sink on loopback: start-up, configuration, check-in,
// metrics in both wire forms, stop, exit codes and the single-instance lock.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "httploop/httploop.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kToken = "e2e-token-1234";

std::string agentPath() { return BinaryDir() + "/src/hoststat/main/px-hoststat"; }
std::string sinkPath() { return BinaryDir() + "/tools/px-devsink/px-devsink"; }

// A running dev sink with the ports it chose.
class Sink {
 public:
  explicit Sink(const TempDir& dir, const std::string& configJson = "{}") {
    std::string config = dir.Path() + "/api-config.json";
    std::ofstream(config) << configJson;
    unixPath = dir.Path() + "/aggr.sock";
    proc = std::make_unique<Process>(
        sinkPath(), std::vector<std::string>{"--token", kToken, "--config", config,
                                             "--api-listen", "127.0.0.1:0", "--udp-listen",
                                             "127.0.0.1:0", "--unix-listen", unixPath,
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
  std::string apiUri, udpAddress, unixPath;
};

std::vector<std::string> agentArgs(const Sink& sink, const TempDir& dir,
                                   const std::string& aggr, std::uint64_t host = 4242) {
  return {"--host-id=" + std::to_string(host), "--api-token=" + kToken,
          "--api-uri=" + sink.apiUri,           "--aggr-uri=" + aggr,
          "--log-type=stderr",                  "--lock-dir=" + dir.Path(),
          "--log-dir=" + dir.Path(),            "--enable-cloudwatch=false"};
}

// No configuration file of this machine may leak into the tests: an empty one stands in.
std::map<std::string, std::string> cleanEnv() {
  static const std::string empty = [] {
    std::string path = fs::temp_directory_path() / ("px-e2e-empty-" + std::to_string(getpid()) + ".conf");
    std::ofstream(path) << "{}";
    return path;
  }();
  return {{"PX_CONFIG_FILE", empty}, {"__PX_SUPERVISOR", ""}};
}

TEST(Agent, RunsSendsMetricsInBothFormsAndStopsCleanly) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TempDir dir;
    Sink sink(dir);
    auto args = agentArgs(sink, dir, sink.udpAddress);
    args.push_back(binary ? "--aggr-bin-proto=true" : "--aggr-bin-proto=false");
    Process agent(agentPath(), args, cleanEnv());
    std::string form = binary ? "udp/binary" : "udp/text";

    EXPECT_TRUE(sink.proc->WaitForStdout("api config GET /api/v2/hosts/4242/agents/px-hoststat/config", 20s))
        << sink.proc->Transcript();
    auto report = sink.proc->WaitForStdout("api config-report PUT", 20s);
    ASSERT_TRUE(report) << sink.proc->Transcript() << agent.Transcript();
    EXPECT_NE(report->find(R"("api-token":{"value":"<sensitive>","source":"cmdline","sensitive":true})"),
              std::string::npos)
        << *report;
    EXPECT_EQ(report->find(kToken), std::string::npos);
    auto checkin = sink.proc->WaitForStdout("api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin", 20s);
    ASSERT_TRUE(checkin);
    EXPECT_NE(checkin->find(R"("version":"1.7.919")"), std::string::npos);
    EXPECT_NE(checkin->find(R"("tasks":[)"), std::string::npos);
    EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", 20s));

    for (const char* metric : {"os.cpu.util_pml=", "os.mem.bytes_free=",
                               "agents.px_hoststat.metrics_sent.count="}) {
      auto line = sink.proc->WaitForStdout(metric, 20s);
      ASSERT_TRUE(line) << metric << "\n" << sink.proc->Transcript() << agent.Transcript();
      EXPECT_NE(line->find("point " + form + " host=4242"), std::string::npos) << *line;
    }

    auto start = std::chrono::steady_clock::now();
    agent.Signal(SIGINT);
    auto code = agent.Wait(10s);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(code) << agent.Transcript();
    EXPECT_EQ(*code, 0);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(agent.WaitForStderr(
        "px-hoststat version 1.7.919 exiting on interrupt [event:sent] [extra:clean]", 1s))
        << agent.Transcript();
    EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 5s));
    EXPECT_EQ(agent.Transcript().find(kToken), std::string::npos);
  }
}

TEST(Agent, SigtermStopsWithItsName) {
  TempDir dir;
  Sink sink(dir);
  Process agent(agentPath(), agentArgs(sink, dir, sink.unixPath), cleanEnv());
  ASSERT_TRUE(sink.proc->WaitForStdout("point unix/binary host=4242", 20s))
      << sink.proc->Transcript() << agent.Transcript();
  agent.Signal(SIGTERM);
  ASSERT_EQ(agent.Wait(10s), 0);
  EXPECT_TRUE(agent.WaitForStderr("exiting on terminated [event:sent] [extra:clean]", 1s))
      << agent.Transcript();
}

TEST(Agent, ConfigurationFromTheApiFillsWhatNoLocalSourceSet) {
  for (bool local : {false, true}) {
    TempDir dir;
    Sink sink(dir, R"({"log-level": "6", "max-processes": "7"})");
    auto args = agentArgs(sink, dir, sink.udpAddress);
    if (local) args.push_back("--log-level=4");
    Process agent(agentPath(), args, cleanEnv());
    auto report = sink.proc->WaitForStdout("api config-report PUT", 20s);
    ASSERT_TRUE(report) << agent.Transcript();
    EXPECT_NE(report->find(R"("max-processes":{"value":"7","source":"api"})"), std::string::npos)
        << *report;
    if (local) {
      EXPECT_NE(report->find(R"("log-level":{"value":"4","source":"cmdline"})"), std::string::npos);
    } else {
      EXPECT_NE(report->find(R"("log-level":{"value":"6","source":"api"})"), std::string::npos);
      EXPECT_TRUE(agent.WaitForStderr("[DEBUG]", 20s)) << agent.Transcript();
    }
    ASSERT_TRUE(sink.proc->WaitForStdout("api checkin", 20s));
    agent.Signal(SIGINT);
    ASSERT_EQ(agent.Wait(10s), 0);
    if (local) {
      for (const auto& l : agent.StderrLines()) EXPECT_EQ(l.find("[DEBUG]"), std::string::npos) << l;
    }
  }
}

TEST(Agent, ExitCodes) {
  TempDir dir;
  Sink sink(dir);
  std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/api";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"--version"}, 0, "px-hoststat version 1.7.919"},
      {{"--host-id=1"}, 3, "api-token flag required."},
      {{}, 3, "api-token flag required."},
      {{"--api-token=x"}, 1, "host-id flag required."},
      {{"--api-token=x", "--host-id=1", "--proxy-uri=ftp://proxy.invalid:21"}, 4, "bad proxy:"},
      {{"--api-token=x", "--host-id=1", "--api-uri=" + refused}, 7,
       "failed to get config from the API:"},
      {{"--api-token=x", "--host-id=1", "--no-such-option"}, 1,
       "flag provided but not defined: -no-such-option"},
      {{"--api-token=" + kToken, "--host-id=1", "--api-uri=" + sink.apiUri, "--log-type=Stderr"},
       1, "illegal value for --log-type:Stderr"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto args = c.args;
    args.push_back("--lock-dir=" + dir.Path());
    Process agent(agentPath(), args, cleanEnv());
    auto code = agent.Wait(30s);
    ASSERT_TRUE(code) << agent.Transcript();
    EXPECT_EQ(*code, c.code) << agent.Transcript();
    EXPECT_NE(agent.Transcript().find(c.message), std::string::npos) << agent.Transcript();
  }
}

TEST(Agent, SecondAgentForTheSameHostIsRefusedUnlessSupervised) {
  TempDir dir;
  Sink sink(dir);
  Process first(agentPath(), agentArgs(sink, dir, sink.udpAddress, 77), cleanEnv());
  ASSERT_TRUE(sink.proc->WaitForStdout("api checkin POST /api/v2/hosts/77/", 20s))
      << first.Transcript();
  Process second(agentPath(), agentArgs(sink, dir, sink.udpAddress, 77), cleanEnv());
  auto code = second.Wait(20s);
  ASSERT_TRUE(code) << second.Transcript();
  EXPECT_EQ(*code, 5);
  EXPECT_TRUE(second.WaitForStderr("another instance appears to be running", 1s));

  // Another host on the same machine, and a supervised second copy, both run.
  auto env = cleanEnv();
  Process other(agentPath(), agentArgs(sink, dir, sink.udpAddress, 78), env);
  env["__PX_SUPERVISOR"] = "1";
  Process supervised(agentPath(), agentArgs(sink, dir, sink.udpAddress, 77), env);
  EXPECT_TRUE(sink.proc->WaitForStdout("api checkin POST /api/v2/hosts/78/", 20s));
  // Checked in, so past the start of signal handling: SIGINT then stops them cleanly.
  EXPECT_TRUE(other.WaitForStderr("checkin OK", 20s)) << other.Transcript();
  EXPECT_TRUE(supervised.WaitForStderr("checkin OK", 20s)) << supervised.Transcript();
  EXPECT_FALSE(supervised.Wait(1s)) << supervised.Transcript();
  for (Process* p : {&first, &other, &supervised}) {
    p->Signal(SIGINT);
    EXPECT_EQ(p->Wait(10s), 0) << p->Transcript();
  }
}

// An API that answers everything at once except one kind of request, which it holds unanswered
// until the test ends: the shutdown event, or the configuration fetched at start-up.
class HangingApi {
 public:
  enum class Hang { kShutdownEvent, kConfig };

  explicit HangingApi(Hang what) {
    auto ok = [](const httplib::Request& req, httplib::Response& res) {
      if (req.path.find("/config") != std::string::npos) res.set_content("{}", "application/json");
      res.status = 200;
    };
    server.Get(".*", [this, what, ok](const httplib::Request& req, httplib::Response& res) {
      if (what == Hang::kConfig && req.path.find("/config") != std::string::npos) hold();
      ok(req, res);
    });
    server.Put(".*", ok);
    server.Post("/api/v2/events", [this, what](const httplib::Request& req, httplib::Response& res) {
      // The HTTP library may have inflated the body already.
      std::string body = req.body.find("Agent") != std::string::npos ? req.body : gunzip(req.body);
      if (what == Hang::kShutdownEvent && body.find("Agent Shutdown") != std::string::npos) hold();
      res.status = 200;
    });
    server.Post(".*", ok);
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
  ~HangingApi() {
    {
      std::lock_guard<std::mutex> l(mu);
      released = true;
    }
    cv.notify_all();
    loop.Stop();
  }
  std::string URI() const { return "http://127.0.0.1:" + std::to_string(port) + "/api"; }
  // True once a request is being held.
  bool WaitHolding(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [this] { return holding > 0; });
  }
  void hold() {
    std::unique_lock<std::mutex> l(mu);
    holding++;
    cv.notify_all();
    cv.wait_for(l, 20s, [this] { return released; });
  }
  static std::string gunzip(const std::string& in) {
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out(1 << 16, '\0');
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return out;
  }
  httplib::Server server;
  int port = 0;
  httploop::Loop loop;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int holding = 0;
};

TEST(Agent, UnansweredShutdownEventTimesOutAfterTheDeadline) {
  TempDir dir;
  Sink sink(dir);
  HangingApi api(HangingApi::Hang::kShutdownEvent);
  auto args = agentArgs(sink, dir, sink.udpAddress);
  args.push_back("--api-uri=" + api.URI());
  Process agent(agentPath(), args, cleanEnv());
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 20s)) << agent.Transcript();
  auto start = std::chrono::steady_clock::now();
  agent.Signal(SIGINT);
  auto code = agent.Wait(15s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 0);
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(agent.WaitForStderr("exiting on interrupt [event:timeout] [extra:clean]", 1s))
      << agent.Transcript();
}

// Before signal handling starts (here: while the configuration is being fetched), a stop
// signal ends the process at once instead of waiting for the API.
TEST(Agent, StopSignalDuringStartUpEndsTheProcess) {
  TempDir dir;
  Sink sink(dir);
  HangingApi api(HangingApi::Hang::kConfig);
  auto args = agentArgs(sink, dir, sink.udpAddress);
  args.push_back("--api-uri=" + api.URI());
  Process agent(agentPath(), args, cleanEnv());
  ASSERT_TRUE(api.WaitHolding(20s)) << agent.Transcript();
  agent.Signal(SIGTERM);
  auto code = agent.Wait(5s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 128 + SIGTERM);
}

}  // namespace
}  // namespace px::testing
