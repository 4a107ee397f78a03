// The built agent given hostile or mistaken configuration: files that are not files, numbers
// that must stay exact, addresses without a host or with impossible ports, answers built to
// exhaust memory, passwords that must not reach its output, the typos and stray characters of
// operators, an API that refuses the agent, and the configuration check.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/devsink.h"
#include "support/process.h"
#include "testing/http/httploop.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// An API whose configuration fetch gets the answer the test sets; it counts the fetches.
class FakeApi {
 public:
  explicit FakeApi(std::function<void(httplib::Response&)> answer) {
    server.Get(".*", [this, answer](const httplib::Request&, httplib::Response& res) {
      ++fetches;
      answer(res);
    });
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
  std::atomic<int> fetches{0};
  std::string URI(const std::string& userinfo = "") const {
    return "http://" + userinfo + "127.0.0.1:" + std::to_string(port) + "/api";
  }
  httplib::Server server;
  int port = 0;
  httploop::Loop loop;
};

// A loopback socket (TCP listening, or UDP) that tells whether anything reached it.
class Witness {
 public:
  explicit Witness(int type) {
    fd_ = ::socket(AF_INET, type | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 8) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot open a loopback socket");
    }
    port = ntohs(a.sin_port);
  }
  ~Witness() { ::close(fd_); }
  // True when a connection is waiting to be accepted or a datagram to be read.
  bool Reached() {
    char b;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) {
      ::close(c);
      return true;
    }
    return ::recv(fd_, &b, 1, 0) >= 0;
  }
  int port = 0;

 private:
  int fd_ = -1;
};

// An agent's arguments without an API or aggregator.
std::vector<std::string> baseArgs(const TempDir& dir) {
  return {"--api-token=" + DevSink::kToken, "--host-id=4242",          "--log-type=stderr",
          "--lock-dir=" + dir.Path(),       "--log-dir=" + dir.Path(), "--enable-cloudwatch=false"};
}

// An exit with its code and a line that says why; nothing of the password in the output.
void expectExit(Process& agent, int code, const std::string& message) {
  auto got = agent.Wait(30s);
  ASSERT_TRUE(got) << "still running\n" << agent.Transcript();
  EXPECT_EQ(*got, code) << agent.Transcript();
  EXPECT_NE(agent.Transcript().find(message), std::string::npos) << agent.Transcript();
}

TEST(AgentConfig, HostIdWrittenAsAJsonNumberIsExact) {
  // 2^53 + 1: through a double it would become 2^53, another host.
  TempDir dir;
  DevSink sink(dir);
  std::string file = dir.Path() + "/agent.conf";
  std::ofstream(file) << R"({"host-id": 9007199254740993})";
  auto args = AgentArgs(sink, dir);
  DropFlag(args, "host-id");  // the file gives it
  args.push_back("--config-file=" + file);
  Process agent(AgentPath(), args, CleanAgentEnv());
  EXPECT_TRUE(sink.proc->WaitForStdout(
      "api checkin POST /api/v2/hosts/9007199254740993/agents/px-hoststat/checkin", 20s))
      << sink.proc->Transcript() << agent.Transcript();
  StopAgent(agent);
}

// Each of these once hung start-up, ate memory, dialed the wrong place or was taken silently.
TEST(AgentConfig, BadConfigurationEndsStartUpWithItsReason) {
  TempDir dir;
  std::string fifo = dir.Path() + "/fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string huge = dir.Path() + "/huge.conf";
  { std::ofstream create(huge); }
  std::filesystem::resize_file(huge, 200'000'000);  // sparse: costs no disk
  Witness tls(SOCK_STREAM);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"--config-file=" + fifo}, 1, fifo + ": not a regular file"},
      {{"--config-file=/dev/zero"}, 1, "/dev/zero: not a regular file"},
      {{"--config-file=" + huge},
       1,
       huge + ": larger than 1048576 bytes, too large for a configuration file"},
      {{"--log-max-size=9223372036854775807"},
       1,
       "invalid value \"9223372036854775807\" for flag -log-max-size: value out of range"},
      // No host: this machine would be dialed and no certificate name checked.
      {{"--api-uri=https://:" + std::to_string(tls.port) + "/api"},
       7,
       "failed to get config from the API: Get \"https://:" + std::to_string(tls.port) +
           "/api/v2/hosts/4242/agents/px-hoststat/config\": no Host in request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto args = baseArgs(dir);
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process agent(AgentPath(), args, CleanAgentEnv());
    expectExit(agent, c.code, c.message);
  }
  EXPECT_FALSE(tls.Reached());
}

// A megabyte of "[" once took the agent to 90 MB; it is refused at its first byte.
TEST(AgentConfig, HostileConfigAnswerIsRefused) {
  TempDir dir;
  // Just under the configuration answer's 1 MiB bound, which would refuse it before decoding.
  FakeApi api([](httplib::Response& res) {
    res.set_content(std::string((1 << 20) - 1024, '['), "application/json");
  });
  auto args = baseArgs(dir);
  args.push_back("--api-uri=" + api.URI());
  Process agent(AgentPath(), args, CleanAgentEnv());
  expectExit(agent, 7,
             "failed to get config from the API: decoding answer: want an object of texts, got "
             "array");
}

TEST(AgentConfig, PasswordsInURLsStayOutOfTheOutput) {
  TempDir dir;
  // A refused redirect names the request's URL.
  FakeApi api([](httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:1/elsewhere");
  });
  auto args = baseArgs(dir);
  args.push_back("--api-uri=" + api.URI("agent:s3cret-pw@"));
  Process redirected(AgentPath(), args, CleanAgentEnv());
  expectExit(redirected, 7, "api-client does not follow HTTP redirects");
  EXPECT_NE(redirected.Transcript().find("agent:xxxxx@127.0.0.1"), std::string::npos)
      << redirected.Transcript();
  EXPECT_EQ(redirected.Transcript().find("s3cret-pw"), std::string::npos)
      << redirected.Transcript();

  // The usage listing shows the current values of the options.
  Process help(AgentPath(), {"--help", "--proxy-uri=http://bob:pr0xy-pw@proxy.lan:3128"},
               CleanAgentEnv());
  ASSERT_EQ(help.Wait(30s), 0) << help.Transcript();
  bool shown = false;
  for (const auto& line : help.StdoutLines()) {
    EXPECT_EQ(line.find("pr0xy-pw"), std::string::npos) << line;
    shown = shown || line.find("\"http://bob:xxxxx@proxy.lan:3128\"") != std::string::npos;
  }
  EXPECT_TRUE(shown) << help.Transcript();
}

// 127.0.0.1:(P + 65536) was sent to port P. It is refused as a bad address, and the agent
// moves on to the next one.
TEST(AgentConfig, AggregatorAddressWithAnImpossiblePortIsSkipped) {
  TempDir dir;
  DevSink sink(dir);
  Witness wrapped(SOCK_DGRAM);
  std::string bad = "127.0.0.1:" + std::to_string(wrapped.port + 65536);
  auto args = baseArgs(dir);
  args.push_back("--api-uri=" + sink.apiUri);
  args.push_back("--aggr-uri=" + bad + "," + sink.udpAddress);
  Process agent(AgentPath(), args, CleanAgentEnv());
  EXPECT_TRUE(agent.WaitForStderr(
      "Ignoring aggregator URI " + bad + ": address " + bad + ": invalid port", 20s))
      << agent.Transcript();
  EXPECT_TRUE(sink.proc->WaitForStdout("os.mem.bytes_free=", 20s))
      << sink.proc->Transcript() << agent.Transcript();
  EXPECT_FALSE(wrapped.Reached());
  StopAgent(agent);
}

// Each mistake gets a line that names it; none of them starts the agent.
TEST(AgentConfig, OperatorMistakesEndStartUpWithALineNamingThem) {
  TempDir dir;
  Witness api(SOCK_STREAM);
  const std::string apiUri = "--api-uri=http://127.0.0.1:" + std::to_string(api.port) + "/api";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      // Parsing stopped at "false": --host-id=5 was never read.
      {{"--aggr-bin-proto", "false", "--host-id=5"},
       {},
       "arguments left after the options: \"false\" \"--host-id=5\"; options end at the first "
       "argument that is not one: a boolean option takes its value after \"=\", as in "
       "--aggr-bin-proto=false"},
      {{},
       {{"PX_LOG_LEVEL", "abc"}},
       "environment variable PX_LOG_LEVEL: invalid value \"abc\" for log-level: parse error"},
      {{},
       {{"PX_IGNORE_MOUNTS", "^/run/(scratch"}},
       "environment variable PX_IGNORE_MOUNTS: invalid value \"^/run/(scratch\" for "
       "ignore-mounts: not a regular expression: "},
      {{},
       {{"PX_API_TOKEN", "e2e-token\r"}},
       "api-token holds a carriage return at character 10 of 10 (a line ending copied in with "
       "it?); no request can carry it. The token itself is not shown; mend it where it is set (in "
       "the environment (PX_API_TOKEN))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto args = baseArgs(dir);
    if (c.env.count("PX_API_TOKEN")) DropFlag(args, "api-token");
    args.push_back(apiUri);
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto env = CleanAgentEnv();
    for (const auto& [k, v] : c.env) env[k] = v;
    Process agent(AgentPath(), args, env);
    expectExit(agent, 1, c.message);
    EXPECT_EQ(agent.Transcript().find("e2e-token"), std::string::npos) << agent.Transcript();
  }
  EXPECT_FALSE(api.Reached());
}

// Typos are named with the option meant; the family's shared file holds other agents' options
// and stays quiet; the API's own refused values are logged and skipped.
TEST(AgentConfig, UnknownNamesAndRefusedApiValuesAreWarnedAbout) {
  TempDir dir;
  DevSinkOptions so;
  so.apiConfig = R"({"log-level": "abc", "disk-full-threshhold-warn": "5", "max-processes": "20"})";
  DevSink sink(dir, so);
  const std::string own = dir.Path() + "/px-hoststat.conf";
  const std::string shared = dir.Path() + "/global.conf";
  std::ofstream(own) << R"({"log-levl": 5})";
  std::ofstream(shared) << R"({"mysql-dsn": "x", "lock-dirr": "/tmp"})";
  auto args = AgentArgs(sink, dir);
  args.push_back("--config-file=" + own + "," + shared);
  auto env = CleanAgentEnv();
  env["PX_HOTS_ID"] = "5";
  Process agent(AgentPath(), args, env);
  for (const std::string& line : std::vector<std::string>{
           "] " + own + ": \"log-levl\" names no option; ignored (did you mean log-level?)",
           "] environment variable PX_HOTS_ID: \"hots-id\" names no option; ignored (did you "
           "mean host-id?)",
           "] configuration from the API: \"disk-full-threshhold-warn\" names no option; ignored "
           "(did you mean disk-full-threshold-warn?)",
           "] configuration from the API: invalid value \"abc\" for log-level: parse error; "
           "ignored",
       }) {
    EXPECT_TRUE(agent.WaitForStderr(line, 20s)) << line << "\n" << agent.Transcript();
  }
  EXPECT_TRUE(sink.proc->WaitForStdout("api checkin POST", 20s)) << sink.proc->Transcript();
  StopAgent(agent);
  EXPECT_EQ(agent.Transcript().find("mysql-dsn"), std::string::npos) << agent.Transcript();
  EXPECT_EQ(agent.Transcript().find("lock-dirr"), std::string::npos) << agent.Transcript();
}

// A refused token or host is asked about again after 10 s, then after longer and longer gaps,
// instead of ending the agent to be restarted and ask again at once, for ever. The line says
// what to mend; once the API accepts, start-up goes on.
TEST(AgentConfig, RefusedTokenWaitsAndAsksAgainWithALineSayingWhatToMend) {
  TempDir dir;
  std::atomic<bool> accept{false};
  FakeApi api([&accept](httplib::Response& res) {
    if (accept) {
      res.set_content("{}", "application/json");
      return;
    }
    res.status = 401;
    res.set_content("{\"error\":\"token revoked\"}\r\n", "application/json");
  });
  auto args = baseArgs(dir);
  DropFlag(args, "api-token");
  args.push_back("--api-uri=" + api.URI("agent:s3cret-pw@"));
  auto env = CleanAgentEnv();
  env["PX_API_TOKEN"] = DevSink::kToken;
  Process agent(AgentPath(), args, env);
  const std::string want =
      "[WARN] pid[" + std::to_string(agent.Pid()) +
      "] failed to get config from the API: HTTP Status Code: 401 Unauthorized "
      "[sending 22 bytes]; the API says \"{\\\"error\\\":\\\"token revoked\\\"}\"; host-id 4242, "
      "GET http://agent:xxxxx@127.0.0.1:" +
      std::to_string(api.port) +
      "/api/v2/hosts/4242/agents/px-hoststat/config. The API refused the api-token: check "
      "api-token (set in the environment (PX_API_TOKEN)) and host-id (set on the command line "
      "(--host-id)); for the package both are set in /etc/pelorix/px-hoststat.env. Asking again "
      "in 10s";
  auto line = agent.WaitForStderr("failed to get config from the API", 20s);
  ASSERT_TRUE(line) << agent.Transcript();
  EXPECT_NE(line->find(want), std::string::npos) << *line << "\n" << want;
  EXPECT_FALSE(agent.Wait(3s)) << "ended instead of waiting\n" << agent.Transcript();
  EXPECT_EQ(api.fetches, 1);

  accept = true;
  EXPECT_TRUE(agent.WaitForStderr("configuration fetched from the API after 1 refusals", 20s))
      << agent.Transcript();
  // This fake answers nothing but the fetch; the report's failure comes once signal handling
  // has started.
  EXPECT_TRUE(agent.WaitForStderr("can't report config to API", 10s)) << agent.Transcript();
  EXPECT_EQ(api.fetches, 2);
  StopAgent(agent);
  EXPECT_EQ(agent.Transcript().find("s3cret-pw"), std::string::npos) << agent.Transcript();
  EXPECT_EQ(agent.Transcript().find(DevSink::kToken), std::string::npos) << agent.Transcript();
}

// The check reads every local source and asks nobody; its exit code is the verdict.
TEST(AgentConfig, CheckConfigShowsEachValueWithItsSourceAndJudges) {
  TempDir dir;
  Witness api(SOCK_STREAM);
  const std::string file = dir.Path() + "/px-hoststat.conf";
  std::ofstream(file) << R"({"log-level": 5, "log-levl": 6})";
  const std::vector<std::string> common{
      "--check-config", "--config-file=" + file,
      "--api-uri=http://agent:s3cret-pw@127.0.0.1:" + std::to_string(api.port) + "/api"};
  auto env = CleanAgentEnv();
  env["PX_API_TOKEN"] = DevSink::kToken;

  auto args = common;
  args.push_back("--host-id=7");
  Process good(AgentPath(), args, env);
  ASSERT_EQ(good.Wait(30s), 0) << good.Transcript();
  const std::vector<std::string> out = good.StdoutLines();
  auto has = [&out](const std::string& want) {
    return std::find(out.begin(), out.end(), want) != out.end();
  };
  EXPECT_TRUE(
      has("  api-token                      \"<sensitive>\"            in the environment "
          "(PX_API_TOKEN)"))
      << good.Transcript();
  EXPECT_TRUE(
      has("  host-id                        \"7\"                      on the command "
          "line (--host-id)"));
  EXPECT_TRUE(has("  log-level                      \"5\"                      in " + file));
  EXPECT_TRUE(
      has("  max-processes                  \"100\"                    nowhere (its "
          "default)"));
  EXPECT_TRUE(has("warning: " + file +
                  ": \"log-levl\" names no option; ignored (did you mean log-level?)"));
  EXPECT_EQ(out.back(), "configuration valid");
  EXPECT_EQ(good.Transcript().find("s3cret-pw"), std::string::npos) << good.Transcript();
  EXPECT_EQ(good.Transcript().find(DevSink::kToken), std::string::npos);

  Process bad(AgentPath(), common, env);
  ASSERT_EQ(bad.Wait(30s), 1) << bad.Transcript();
  const std::vector<std::string> badOut = bad.StdoutLines();
  EXPECT_NE(std::find(badOut.begin(), badOut.end(), "error: host-id flag required."), badOut.end())
      << bad.Transcript();
  EXPECT_EQ(badOut.back(), "configuration not valid: 1 error(s)");

  // A switch of the command line only: from the environment it starts no check.
  auto fromEnv = env;
  fromEnv["PX_CHECK_CONFIG"] = "true";
  Process ignored(AgentPath(), {"--config-file=" + file, "--host-id=0"}, fromEnv);
  expectExit(ignored, 1, "host-id flag required.");
  EXPECT_NE(ignored.Transcript().find("environment variable PX_CHECK_CONFIG: check-config can be "
                                      "given on the command line only; ignored"),
            std::string::npos)
      << ignored.Transcript();
  EXPECT_FALSE(api.Reached());
}

}  // namespace
}  // namespace px::testing
