// The Windows agent (px-hoststat.exe, cross-built) under Wine against the Linux dev sink on
// loopback: start-up, configuration fetch and report, check-in, the startup event, every
// family of points that Wine's calls give, in both wire forms, and a console interrupt that
// stops it cleanly; and the agent as a service of Wine's service manager.
//
// Wine delivers SIGINT sent to its process to the program's console control handler as
// CTRL_C_EVENT (its output being pipes, the program has no console of its own).
//
// Runs when PX_WINDOWS_AGENT names the .exe and PX_WINE the Wine loader (scripts/test-windows
// sets both, and WINEPREFIX); skipped otherwise.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "hoststat/remotewrite/decode.h"
#include "support/devsink.h"
#include "support/process.h"
#include "support/tls_front.h"
#include "testing/base/read_file.h"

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

// Wine's command line for the agent against the sink: the .exe, then the usual arguments with
// its directories as the program sees them.
std::vector<std::string> windowsAgentArgs(const DevSink& sink, const TempDir& dir) {
  std::vector<std::string> args{envOr("PX_WINDOWS_AGENT")};
  for (const std::string& a : AgentArgs(sink, dir)) {
    args.push_back(a.starts_with("--lock-dir=") || a.starts_with("--log-dir=")
                       ? a.substr(0, a.find('=') + 1) + winPath(a.substr(a.find('=') + 1))
                       : a);
  }
  return args;
}

// The clean environment, with the empty configuration file named as the program sees it.
std::map<std::string, std::string> windowsAgentEnv() {
  auto env = CleanAgentEnv();
  env["PX_CONFIG_FILE"] = winPath(env["PX_CONFIG_FILE"]);
  return env;
}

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
    auto args = windowsAgentArgs(sink, dir);
    args.push_back(binary ? "--aggr-bin-proto=true" : "--aggr-bin-proto=false");
    auto env = windowsAgentEnv();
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
         {"os.cpu.util_pml=", "os.mem.bytes_free=",
          // Disk space per drive (Wine's C: is a directory of this machine) and the totals.
          "os.disk.c_.bytes_free=", "os.disk.bytes_total=",
          // Socket states and the busiest local ports.
          "os.net.socket.state.listen=", "os.net.socket.port.p",
          // Processes: the agent itself among Wine's own, and the totals.
          "os.ps.px_hoststat_exe.count=", "os.totals.ps.bytes_resident_mem=",
          // Wine has no interface counters, but its TCP and IP statistics calls work.
          "os.netstat.tcp.insegs=", "os.netstat.ip.inreceives=",
          // Self-metrics.
          "agents.px_hoststat.metrics_sent.count=", "agents.px_hoststat.api.total.req_count="}) {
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

// Runs one Wine program to its end; its exit code, or none when it hung.
std::optional<int> runWine(const std::vector<std::string>& args, std::string* transcript,
                           const std::map<std::string, std::string>& env = {}) {
  Process p(envOr("PX_WINE"), args, env);
  auto code = p.Wait(kWait);
  *transcript = p.Transcript();
  return code;
}

// Waits until the file holds needle; the file's text at the end.
std::string waitForFileText(const std::string& path, const std::string& needle,
                            std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string text = ReadFile(path);
  while (text.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    text = ReadFile(path);
  }
  return text;
}

// What Wine's "sc query" prints once the service has stopped (or the last try after 30 s).
std::string waitForServiceStopped() {
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::string out;
  for (;;) {
    runWine({envOr("PX_WINE"), "sc", "query", "px-hoststat"}, &out);
    if (out.find("STOPPED") != std::string::npos || std::chrono::steady_clock::now() > until) {
      return out;
    }
    std::this_thread::sleep_for(200ms);
  }
}

// The agent installed with its own --install-service, started and stopped by Wine's service
// manager: it runs under the service dispatcher, sends to the dev sink, and a stop ends it
// through the same stop as Ctrl+C (shutdown event, drain, exit line), with exit code 0 reported
// to the manager. The options, token included, live in the configuration file the install
// wrote; the service's command line names only that file. The log directory does not exist
// before the start, two levels deep.
TEST(WindowsService, InstalledServiceStartsSendsAndStopsThroughTheServiceManager) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  TempDir dir;
  DevSink sink(dir);
  const std::string logDir = dir.Path() + "/logs/agent";
  const std::string configFile = dir.Path() + "/service.conf";
  std::string out;

  // The token from the environment, so that no command line carries it.
  auto code = runWine(
      {exe, "--install-service", "--host-id=4242", "--api-uri=" + sink.apiUri,
       "--aggr-uri=" + sink.udpAddress, "--enable-cloudwatch=false", "--log-dir=" + winPath(logDir),
       "--lock-dir=" + winPath(dir.Path()), "--config-file=" + winPath(configFile)},
      &out, {{"PX_API_TOKEN", DevSink::kToken}});
  ASSERT_EQ(code, 0) << out;
  struct Uninstall {
    std::string exe;
    ~Uninstall() {
      std::string ignored;
      runWine({exe, "--uninstall-service"}, &ignored);
    }
  } uninstall{exe};

  const auto config = nlohmann::json::parse(ReadFile(configFile), nullptr, false);
  EXPECT_EQ(config.value("api-token", ""), DevSink::kToken) << config;
  EXPECT_EQ(config.value("host-id", ""), "4242") << config;
  ASSERT_EQ(runWine({wine, "reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\px-hoststat",
                     "/v", "ImagePath"},
                    &out),
            0)
      << out;
  EXPECT_NE(out.find("--config-file="), std::string::npos) << out;
  EXPECT_EQ(out.find(DevSink::kToken), std::string::npos) << out;

  ASSERT_EQ(runWine({wine, "net", "start", "px-hoststat"}, &out), 0) << out;
  ASSERT_TRUE(sink.proc->WaitForStdout(
      "api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin", kWait))
      << sink.proc->Transcript() << ReadFile(logDir + "/px-hoststat.log");
  for (const char* metric : {"os.cpu.util_pml=", "os.mem.bytes_free="}) {
    ASSERT_TRUE(sink.proc->WaitForStdout(metric, kWait)) << metric << sink.proc->Transcript();
  }

  EXPECT_EQ(runWine({wine, "net", "stop", "px-hoststat"}, &out), 0) << out;
  EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"Agent Shutdown\"", 10s))
      << sink.proc->Transcript();
  const std::string log = waitForFileText(
      logDir + "/px-hoststat.log",
      "px-hoststat version 1.7.919 exiting on interrupt [event:sent] [extra:clean]", 15s);
  EXPECT_NE(log.find("exiting on interrupt [event:sent] [extra:clean]"), std::string::npos) << log;

  // The manager saw the stop and the exit code: stopped, with no error.
  out = waitForServiceStopped();
  EXPECT_NE(out.find("SERVICE_EXIT_CODE  : 0 "), std::string::npos) << out;
  EXPECT_NE(out.find("WIN32_EXIT_CODE    : 0 "), std::string::npos) << out;

  // Installed again over the first, with an API that is not there: the agent ends with its
  // exit code for a failed configuration fetch, and the manager is told that code.
  ASSERT_EQ(runWine({exe, "--install-service", "--host-id=4242",
                     "--api-uri=http://127.0.0.1:" + std::to_string(FreePort()) + "/api",
                     "--aggr-uri=" + sink.udpAddress, "--enable-cloudwatch=false",
                     "--log-dir=" + winPath(logDir), "--lock-dir=" + winPath(dir.Path()),
                     "--config-file=" + winPath(configFile)},
                    &out, {{"PX_API_TOKEN", DevSink::kToken}}),
            0)
      << out;
  ASSERT_EQ(runWine({wine, "net", "start", "px-hoststat"}, &out), 0) << out;
  out = waitForServiceStopped();
  EXPECT_NE(out.find("SERVICE_EXIT_CODE  : 7 "), std::string::npos) << out;
  EXPECT_NE(out.find("WIN32_EXIT_CODE    : 1066 "), std::string::npos) << out;
}

// With only the host ID, the token, the API and the aggregator given, the agent runs on the
// default directories of its options ("/var/log/pelorix/", "/var/lock/pelorix"), which a fresh
// Windows host does not have: it creates their missing levels and logs there. Wine maps such
// a path to this machine's own /var, so the case gives directories of the same form and depth
// under a fresh temporary directory instead.
TEST(WindowsAgent, WithOnlyTheRequiredOptionsLogsUnderDirectoriesItCreated) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  TempDir dir;
  DevSink sink(dir);
  auto env = windowsAgentEnv();
  const std::string logDir = dir.Path() + "/var/log/pelorix/";
  const std::string lockDir = dir.Path() + "/var/lock/pelorix";
  Process agent(wine,
                {exe, "--host-id=4242", "--api-token=" + DevSink::kToken,
                 "--api-uri=" + sink.apiUri, "--aggr-uri=" + sink.udpAddress,
                 "--enable-cloudwatch=false", "--log-dir=" + logDir, "--lock-dir=" + lockDir},
                env);
  ASSERT_TRUE(sink.proc->WaitForStdout(
      "api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin", kWait))
      << sink.proc->Transcript() << agent.Transcript();
  const std::string logFile = logDir + "px-hoststat.log";
  EXPECT_NE(
      waitForFileText(logFile, "checkin OK", 10s).find("px-hoststat version 1.7.919 starting"),
      std::string::npos)
      << agent.Transcript();
  EXPECT_TRUE(std::filesystem::exists(lockDir + "/px-hoststat_4242"));
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(kWait), 0) << agent.Transcript();
  EXPECT_NE(waitForFileText(logFile, "exiting on interrupt", 10s).find("exiting on interrupt"),
            std::string::npos);
}

// The scrape endpoint under Wine: the Windows agent serves /metrics on loopback, in both
// formats, with the points of its collectors under their Prometheus names.
TEST(WindowsAgent, ServesThePrometheusPage) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  TempDir dir;
  DevSink sink(dir);
  const int port = FreePort();
  auto args = windowsAgentArgs(sink, dir);
  args.push_back("--prometheus-listen=127.0.0.1:" + std::to_string(port));
  auto env = windowsAgentEnv();
  Process agent(wine, args, env);
  ASSERT_TRUE(agent.WaitForStderr("Serving Prometheus metrics at http://127.0.0.1:", kWait))
      << agent.Transcript();

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  const std::string cpu = "\nos_cpu_util_ratio{host_id=\"4242\"} ";
  std::string page;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (page.find(cpu) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto r = client.Get("/metrics");
    ASSERT_TRUE(r) << agent.Transcript();
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    page = r->body;
    if (page.find(cpu) == std::string::npos) std::this_thread::sleep_for(500ms);
  }
  EXPECT_NE(page.find("# TYPE os_cpu_util_ratio gauge\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\nos_mem_total_bytes{host_id=\"4242\"} "), std::string::npos) << page;
  EXPECT_NE(page.find("\nagents_metrics_sent_total{agent=\"px_hoststat\",host_id=\"4242\"} "),
            std::string::npos)
      << page;
  auto om = client.Get("/metrics", {{"Accept", "application/openmetrics-text; version=1.0.0"}});
  ASSERT_TRUE(om);
  EXPECT_TRUE(om->body.ends_with("# EOF\n")) << om->body;
  EXPECT_EQ(client.Get("/")->status, 404);

  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(kWait), 0) << agent.Transcript();
}

// Remote write under Wine: the Windows agent's requests (its own snappy build) decode into the
// series of its collectors.
TEST(WindowsAgent, RemoteWritesRequestsThatDecode) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  httplib::Server receiver;
  std::mutex mu;
  std::vector<std::string> problems;  // guarded by mu
  std::set<std::string> cpuSeries;    // guarded by mu
  receiver.Post("/api/v1/write", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    if (req.get_header_value("Content-Encoding") != "snappy" ||
        req.get_header_value("Content-Type") != "application/x-protobuf" ||
        req.get_header_value("X-Prometheus-Remote-Write-Version") != "0.1.0") {
      problems.push_back("headers");
    }
    auto raw = remotewrite::UncompressBlock(req.body);
    auto series = remotewrite::DecodeWriteRequest(raw.ok() ? *raw : "");
    if (!raw.ok() || !series.ok()) {
      problems.push_back(raw.ok() ? series.error().Text() : raw.error().Text());
      res.status = 400;
      return;
    }
    for (const auto& s : *series) {
      if (s.labels.empty() || s.labels[0].name != "__name__") problems.push_back("labels");
      if (s.labels[0].value == "os_cpu_util_ratio" && !s.samples.empty()) {
        for (const auto& l : s.labels) cpuSeries.insert(l.name + "=" + l.value);
      }
    }
    res.status = 204;
  });
  const int port = receiver.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { receiver.listen_after_bind(); });
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    ~Stop() {
      s.stop();
      t.join();
    }
  } stop{receiver, serve};

  TempDir dir;
  DevSink sink(dir);
  auto args = windowsAgentArgs(sink, dir);
  args.push_back("--remote-write-url=http://127.0.0.1:" + std::to_string(port) + "/api/v1/write");
  args.push_back("--remote-write-interval=1s");
  auto env = windowsAgentEnv();
  Process agent(wine, args, env);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!cpuSeries.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(kWait), 0) << agent.Transcript();
  std::lock_guard lock(mu);
  EXPECT_EQ(cpuSeries, (std::set<std::string>{"__name__=os_cpu_util_ratio", "host_id=4242"}))
      << agent.Transcript();
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// Names outside the ANSI code page reach the agent intact by every road: a lock directory on
// the command line, a configuration file named in the environment, and a log directory inside
// that file. Wine hands the program its command line and environment in UTF-16 and maps
// file names to UTF-8, so every name must arrive here byte for byte, and no other name.
TEST(WindowsAgent, NonAsciiNamesSurviveTheCommandLineTheEnvironmentAndAConfigurationFile) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  TempDir dir;
  DevSink sink(dir);
  const std::string lockDir = dir.Path() + "/\u0160lock";                   // Š
  const std::string logDir = dir.Path() + "/\u0160logs/\u65e5/";            // Š, 日
  const std::string configFile = dir.Path() + "/\u914d\u7f6e-\u017d.conf";  // 配置-Ž
  std::ofstream(configFile) << nlohmann::json{{"log-dir", winPath(logDir)}}.dump();
  auto env = CleanAgentEnv();
  env["PX_CONFIG_FILE"] = winPath(configFile);
  Process agent(wine,
                {exe, "--host-id=4242", "--api-token=" + DevSink::kToken,
                 "--api-uri=" + sink.apiUri, "--aggr-uri=" + sink.udpAddress,
                 "--enable-cloudwatch=false", "--lock-dir=" + winPath(lockDir)},
                env);
  ASSERT_TRUE(sink.proc->WaitForStdout(
      "api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin", kWait))
      << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(waitForFileText(logDir + "px-hoststat.log", "checkin OK", 10s)
                .find("px-hoststat version 1.7.919 starting"),
            std::string::npos)
      << agent.Transcript();
  EXPECT_TRUE(std::filesystem::exists(lockDir + "/px-hoststat_4242"));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"api-config.json", "\u0160lock", "\u0160logs",
                                          "\u914d\u7f6e-\u017d.conf"}));
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(kWait), 0) << agent.Transcript();
}

// The agent verifies the API's server against the roots of Windows' "ROOT" system store. Wine
// serves there the CA bundle of this machine (read by crypt32 when a program first opens the
// store); scripts/test-windows runs this case in a private mount namespace in which that
// bundle holds a test CA as well, and names the CA's certificate and key in
// PX_TEST_ROOT_CA and PX_TEST_ROOT_KEY. A server whose certificate that CA signed is trusted:
// the configuration fetch and the check-in go through. A self-signed server, whose
// certificate no root of the store vouches for, is refused at the configuration fetch.
TEST(WindowsAgent, TrustsAServerOfTheSystemRootStoreAndRefusesASelfSignedOne) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  const std::string caCert = envOr("PX_TEST_ROOT_CA"), caKey = envOr("PX_TEST_ROOT_KEY");
  if (caCert.empty() || caKey.empty()) {
    GTEST_SKIP() << "PX_TEST_ROOT_CA and PX_TEST_ROOT_KEY are not set (no test CA in the store)";
  }
  auto env = windowsAgentEnv();
  env.erase("PX_TEST_ROOT_CA");  // not the agent's options
  env.erase("PX_TEST_ROOT_KEY");
  {
    SCOPED_TRACE("signed by a CA of the store");
    TempDir dir;
    DevSink sink(dir);
    const std::string d = dir.Path() + "/";
    std::ofstream(d + "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    ASSERT_EQ(std::system(("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d +
                           "server.key -out " + d +
                           "server.csr >/dev/null 2>&1 && "
                           "openssl x509 -req -in " +
                           d + "server.csr -CA " + caCert + " -CAkey " + caKey +
                           " -CAcreateserial -CAserial " + d + "ca.srl -days 2 -extfile " + d +
                           "ext.cnf -out " + d + "server.pem >/dev/null 2>&1")
                              .c_str()),
              0);
    TLSFront front(sink.apiUri, d + "server.pem", d + "server.key");
    ASSERT_TRUE(front.made);
    auto args = windowsAgentArgs(sink, dir);
    SetFlag(args, "api-uri", front.URI());
    Process agent(wine, args, env);
    ASSERT_TRUE(sink.proc->WaitForStdout(
        "api config GET /api/v2/hosts/4242/agents/px-hoststat/config", kWait))
        << sink.proc->Transcript() << agent.Transcript();
    ASSERT_TRUE(sink.proc->WaitForStdout(
        "api checkin POST /api/v2/hosts/4242/agents/px-hoststat/checkin", kWait))
        << sink.proc->Transcript() << agent.Transcript();
    EXPECT_TRUE(agent.WaitForStderr("checkin OK", kWait)) << agent.Transcript();
    StopAgent(agent);
  }
  {
    SCOPED_TRACE("self-signed");
    TempDir dir;
    DevSink sink(dir);
    TLSFront front(dir, sink.apiUri);
    ASSERT_TRUE(front.made) << "openssl could not make the front's certificate";
    auto args = windowsAgentArgs(sink, dir);
    SetFlag(args, "api-uri", front.URI());
    Process agent(wine, args, env);
    auto code = agent.Wait(kWait);
    ASSERT_TRUE(code) << agent.Transcript();
    EXPECT_EQ(*code, 7) << agent.Transcript();
    auto refused = agent.WaitForStderr(
        "] failed to get config from the API: Get \"" + front.URI() +
            "/v2/hosts/4242/agents/px-hoststat/config\": tls: failed to verify certificate for "
            "127.0.0.1: self-signed certificate",
        1s);
    ASSERT_TRUE(refused) << agent.Transcript();
    EXPECT_NE(refused->find("[FATAL] pid["), std::string::npos) << *refused;
    EXPECT_FALSE(sink.proc->WaitForStdout("api config GET", 1s)) << sink.proc->Transcript();
  }
}

// The program's manifest names the Windows versions it supports up to 10 and 11, so the system
// tells it its real version: without it Windows 8.1 and later answer 6.2 (Windows 8). Wine does
// the same once the program is set to run as Windows 10 (a setting for this program only).
TEST(WindowsAgent, TellsTheRealWindowsVersionThroughItsManifest) {
  const std::string exe = envOr("PX_WINDOWS_AGENT"), wine = envOr("PX_WINE");
  if (exe.empty() || wine.empty()) GTEST_SKIP() << "PX_WINDOWS_AGENT and PX_WINE are not set";
  std::string out;
  ASSERT_EQ(runWine({wine, "reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\px-hoststat.exe", "/v",
                     "Version", "/d", "win10", "/f"},
                    &out),
            0)
      << out;
  TempDir dir;
  DevSink sink(dir);
  auto args = windowsAgentArgs(sink, dir);
  auto env = windowsAgentEnv();
  Process agent(wine, args, env);
  auto line = agent.WaitForStderr("OS: windows ", kWait);
  ASSERT_TRUE(line) << agent.Transcript();
  EXPECT_NE(line->find("OS: windows 10.0."), std::string::npos) << *line;
  StopAgent(agent);
}

}  // namespace
}  // namespace px::testing
