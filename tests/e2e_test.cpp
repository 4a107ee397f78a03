// The built agent against the dev sink on loopback: start-up, configuration, check-in,
// metrics in both wire forms, stop, exit codes and the single-instance lock.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "api-client/gzip.h"
#include "support/devsink.h"
#include "support/gunzip.h"
#include "support/process.h"
#include "support/tls_front.h"
#include "testing/base/read_file.h"
#include "testing/http/httploop.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The JSON body of a request line of the dev sink ("api NAME METHOD PATH -> 200 BODY").
nlohmann::json bodyOf(const std::string& line) {
  const std::string mark = " -> 200 ";
  auto at = line.find(mark);
  if (at == std::string::npos) return nullptr;
  return nlohmann::json::parse(line.substr(at + mark.size()), nullptr, false);
}

// An event as the API receives it, with the fields every agent event carries.
void expectAgentEvent(const nlohmann::json& e, const std::string& type,
                      const std::string& message) {
  ASSERT_TRUE(e.is_object()) << e;
  EXPECT_EQ(e.value("type", ""), type) << e;
  EXPECT_EQ(e.value("level", ""), "info") << e;
  EXPECT_EQ(e.value("message", ""), message) << e;
  EXPECT_EQ(e.value("group", ""), "system") << e;
  EXPECT_EQ(e.value("host", 0u), 4242u) << e;
  EXPECT_TRUE(std::regex_match(e.value("uuid", ""), std::regex("[0-9a-f]{32}"))) << e;
  EXPECT_GT(e.value("start", 0u), 1700000000u) << e;
}

TEST(Agent, RunsSendsMetricsInBothFormsAndStopsCleanly) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    TempDir dir;
    DevSinkOptions raw;
    raw.rawBodies = true;
    DevSink sink(dir, raw);
    auto args = AgentArgs(sink, dir);
    args.push_back(binary ? "--aggr-bin-proto=true" : "--aggr-bin-proto=false");
    Process agent(AgentPath(), args, CleanAgentEnv());
    std::string form = binary ? "udp/binary" : "udp/text";

    EXPECT_TRUE(sink.proc->WaitForStdout(
        "api config GET /api/v2/hosts/4242/agents/px-hoststat/config", 20s))
        << sink.proc->Transcript();
    // The configuration report as the agent sent it: the token masked by the agent itself.
    auto report = sink.proc->WaitForStdout("api config-report PUT", 20s);
    ASSERT_TRUE(report) << sink.proc->Transcript() << agent.Transcript();
    EXPECT_EQ(report->find(DevSink::kToken), std::string::npos) << *report;
    nlohmann::json token = bodyOf(*report)["Elems"]["api-token"];
    EXPECT_EQ(token, nlohmann::json::parse(
                         R"({"value":"<sensitive>","source":"cmdline","sensitive":true})"))
        << *report;

    // The first check-in goes before the tasks start; the loop's first one carries them.
    const std::string checkinLine =
        "api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin";
    auto checkin = sink.proc->WaitForStdout(checkinLine, 20s);
    ASSERT_TRUE(checkin);
    EXPECT_EQ(bodyOf(*checkin).value("version", ""), "1.7.919") << *checkin;
    auto withTasks = sink.proc->WaitForStdout(R"("name":"stats.GetCpusStatus")", 20s);
    ASSERT_TRUE(withTasks) << sink.proc->Transcript();
    nlohmann::json status = bodyOf(*withTasks);
    EXPECT_EQ(status.value("pid", 0), agent.Pid()) << status;
    std::map<std::string, nlohmann::json> tasks;
    for (const auto& t : status["tasks"]) tasks[t.value("name", "")] = t;
    for (const char* name : {"stats.GetCpusStatus", "stats.GetMemStatus"}) {
      ASSERT_TRUE(tasks.count(name)) << name << " " << status;
      EXPECT_TRUE(std::regex_match(tasks[name].value("status", ""), std::regex("Started|OK")))
          << tasks[name];
      EXPECT_GT(tasks[name].value("ts", 0u), 1700000000u) << tasks[name];
    }
    auto startup = sink.proc->WaitForStdout("\"type\":\"Agent Startup\"", 20s);
    ASSERT_TRUE(startup);
    nlohmann::json startEvent = bodyOf(*startup);
    expectAgentEvent(startEvent, "Agent Startup", "px-hoststat starting version 1.7.919");

    for (const char* metric :
         {"os.cpu.util_pml=", "os.mem.bytes_free=", "agents.px_hoststat.metrics_sent.count="}) {
      auto line = sink.proc->WaitForStdout(metric, 20s);
      ASSERT_TRUE(line) << metric << "\n" << sink.proc->Transcript() << agent.Transcript();
      EXPECT_NE(line->find("point " + form + " host=4242"), std::string::npos) << *line;
    }

    const auto took = StopAgent(agent, 10s);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(agent.WaitForStderr(
        "px-hoststat version 1.7.919 exiting on interrupt [event:sent] [extra:clean]", 1s))
        << agent.Transcript();
    auto shutdown = sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 5s);
    ASSERT_TRUE(shutdown);
    nlohmann::json stopEvent = bodyOf(*shutdown);
    expectAgentEvent(stopEvent, "Agent Shutdown",
                     "px-hoststat 1.7.919 stopped: signal received (interrupt)");
    EXPECT_NE(stopEvent.value("uuid", ""), startEvent.value("uuid", ""));
    EXPECT_EQ(agent.Transcript().find(DevSink::kToken), std::string::npos);
  }
}

TEST(Agent, SigtermStopsWithItsName) {
  TempDir dir;
  DevSinkOptions withSocket;
  withSocket.unixListen = true;
  DevSink sink(dir, withSocket);
  auto args = AgentArgs(sink, dir);
  SetFlag(args, "aggr-uri", sink.unixPath);
  Process agent(AgentPath(), args, CleanAgentEnv());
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
    DevSinkOptions api;
    api.apiConfig = R"({"log-level": "6", "max-processes": "7"})";
    DevSink sink(dir, api);
    auto args = AgentArgs(sink, dir);
    if (local) args.push_back("--log-level=4");
    Process agent(AgentPath(), args, CleanAgentEnv());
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
    ASSERT_EQ(agent.Wait(10s), 0) << agent.Transcript();
    if (local) {
      for (const auto& l : agent.StderrLines())
        EXPECT_EQ(l.find("[DEBUG]"), std::string::npos) << l;
    }
  }
}

TEST(Agent, ExitCodes) {
  TempDir dir;
  DevSink sink(dir);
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
      {{"--api-token=x", "--host-id=1", "--api-uri=" + refused},
       7,
       "failed to get config from the API:"},
      {{"--api-token=x", "--host-id=1", "--no-such-option"},
       1,
       "flag provided but not defined: -no-such-option"},
      {{"--api-token=" + DevSink::kToken, "--host-id=1", "--api-uri=" + sink.apiUri,
        "--log-type=Stderr"},
       1,
       "illegal value for --log-type:Stderr"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto args = c.args;
    args.push_back("--lock-dir=" + dir.Path());
    Process agent(AgentPath(), args, CleanAgentEnv());
    auto code = agent.Wait(30s);
    ASSERT_TRUE(code) << agent.Transcript();
    EXPECT_EQ(*code, c.code) << agent.Transcript();
    EXPECT_NE(agent.Transcript().find(c.message), std::string::npos) << agent.Transcript();
  }
}

TEST(Agent, SecondAgentForTheSameHostIsRefusedUnlessSupervised) {
  TempDir dir;
  DevSink sink(dir);
  Process first(AgentPath(), AgentArgs(sink, dir, 77), CleanAgentEnv());
  ASSERT_TRUE(sink.proc->WaitForStdout("api checkin POST /api/v2/hosts/77/", 20s))
      << first.Transcript();
  Process second(AgentPath(), AgentArgs(sink, dir, 77), CleanAgentEnv());
  auto code = second.Wait(20s);
  ASSERT_TRUE(code) << second.Transcript();
  EXPECT_EQ(*code, 5);
  EXPECT_TRUE(second.WaitForStderr("another instance appears to be running", 1s));
  // With nobody reading its standard error, that line is lost, and the copy still ends with
  // its code instead of being killed by the write.
  Process unread(AgentPath(), AgentArgs(sink, dir, 77), CleanAgentEnv());
  unread.CloseStderr();
  EXPECT_EQ(unread.Wait(20s), 5);

  // Another host on the same machine, and a supervised second copy, both run.
  auto env = CleanAgentEnv();
  Process other(AgentPath(), AgentArgs(sink, dir, 78), env);
  env["__PX_SUPERVISOR"] = "1";
  Process supervised(AgentPath(), AgentArgs(sink, dir, 77), env);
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

// A lock file that cannot be opened says why and ends with the code of a failed set-up, not
// with the report of another instance.
TEST(Agent, LockFileThatCannotBeOpenedIsNotAnotherInstance) {
  TempDir dir;
  DevSink sink(dir);
  fs::create_directory(dir.Path() + "/px-hoststat_4242");
  Process agent(AgentPath(), AgentArgs(sink, dir), CleanAgentEnv());
  auto code = agent.Wait(20s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(agent.WaitForStderr("[FATAL]", 1s)) << agent.Transcript();
  EXPECT_NE(agent.Transcript().find("error taking the single-instance lock: open " + dir.Path() +
                                    "/px-hoststat_4242: is a directory"),
            std::string::npos)
      << agent.Transcript();
  EXPECT_EQ(agent.Transcript().find("another instance"), std::string::npos) << agent.Transcript();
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
    server.Post("/api/v2/events", [this, what](const httplib::Request& req,
                                               httplib::Response& res) {
      // The HTTP library may have inflated the body already.
      std::string body = req.body.find("Agent") != std::string::npos ? req.body : Gunzip(req.body);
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
  // The agent's arguments with this API in place of the sink's.
  std::vector<std::string> AgentArgs(const DevSink& sink, const TempDir& dir) const {
    auto args = testing::AgentArgs(sink, dir);
    SetFlag(args, "api-uri", URI());
    return args;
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
  DevSink sink(dir);
  HangingApi api(HangingApi::Hang::kShutdownEvent);
  Process agent(AgentPath(), api.AgentArgs(sink, dir), CleanAgentEnv());
  ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 20s)) << agent.Transcript();
  const auto took = StopAgent(agent, 15s);
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(agent.WaitForStderr("exiting on interrupt [event:timeout] [extra:clean]", 1s))
      << agent.Transcript();
}

// Before signal handling starts (here: while the configuration is being fetched), a stop
// signal ends the process at once instead of waiting for the API.
TEST(Agent, StopSignalDuringStartUpEndsTheProcess) {
  TempDir dir;
  DevSink sink(dir);
  HangingApi api(HangingApi::Hang::kConfig);
  Process agent(AgentPath(), api.AgentArgs(sink, dir), CleanAgentEnv());
  ASSERT_TRUE(api.WaitHolding(20s)) << agent.Transcript();
  agent.Signal(SIGTERM);
  auto code = agent.Wait(5s);
  ASSERT_TRUE(code) << agent.Transcript();
  EXPECT_EQ(*code, 128 + SIGTERM);
}

// The files the agent has mapped (/proc/<pid>/maps).
std::string mappedFiles(pid_t pid) { return ReadFile("/proc/" + std::to_string(pid) + "/maps"); }

// OpenSSL is opened at the first TLS connection: an agent whose API is plain HTTP never maps
// it, one whose API is HTTPS (verified against the system roots, here the front's certificate
// through SSL_CERT_FILE) maps it and reports through it.
TEST(Agent, MapsOpenSSLOnlyWhenItSpeaksTLS) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TempDir dir;
    DevSink sink(dir);
    std::unique_ptr<TLSFront> front;
    auto args = AgentArgs(sink, dir);
    auto env = CleanAgentEnv();
    if (tls) {
      front = std::make_unique<TLSFront>(dir, sink.apiUri);
      ASSERT_TRUE(front->made) << "openssl could not make the front's certificate";
      SetFlag(args, "api-uri", front->URI());
      env["SSL_CERT_FILE"] = front->cert;
    }
    Process agent(AgentPath(), args, env);
    ASSERT_TRUE(sink.proc->WaitForStdout(R"("name":"stats.GetCpusStatus")", 20s))
        << sink.proc->Transcript() << agent.Transcript();
    ASSERT_TRUE(sink.proc->WaitForStdout("os.cpu.util_pml=", 20s)) << agent.Transcript();
    const std::string maps = mappedFiles(agent.Pid());
    for (const char* lib : {"/libssl.so", "/libcrypto.so"}) {
      EXPECT_EQ(maps.find(lib) != std::string::npos, tls) << lib << "\n" << maps;
    }
    StopAgent(agent);
  }
}

}  // namespace
}  // namespace px::testing
