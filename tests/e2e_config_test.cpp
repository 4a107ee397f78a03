// The built agent given hostile or mistaken configuration: files that are not files, numbers
// that must stay exact, addresses without a host or with impossible ports, answers built to
// exhaust memory, and passwords that must not reach its output.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "httploop/httploop.h"
#include "support/devsink.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// An API whose configuration fetch gets the answer the test sets.
class FakeApi {
 public:
  explicit FakeApi(std::function<void(httplib::Response&)> answer) {
    server.Get(".*", [answer](const httplib::Request&, httplib::Response& res) { answer(res); });
    port = server.bind_to_any_port("127.0.0.1");
    loop.Start(server);
  }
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
          "--lock-dir=" + dir.Path(), "--log-dir=" + dir.Path(), "--enable-cloudwatch=false"};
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
      {{"--config-file=" + huge}, 1,
       huge + ": larger than 1048576 bytes, too large for a configuration file"},
      {{"--log-max-size=9223372036854775807"}, 1,
       "invalid value \"9223372036854775807\" for flag -log-max-size: value out of range"},
      // No host: this machine would be dialed and no certificate name checked.
      {{"--api-uri=https://:" + std::to_string(tls.port) + "/api"}, 7,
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
  EXPECT_TRUE(agent.WaitForStderr("Ignoring aggregator URI " + bad + ": address " + bad +
                                      ": invalid port",
                                  20s))
      << agent.Transcript();
  EXPECT_TRUE(sink.proc->WaitForStdout("os.mem.bytes_free=", 20s))
      << sink.proc->Transcript() << agent.Transcript();
  EXPECT_FALSE(wrapped.Reached());
  StopAgent(agent);
}

}  // namespace
}  // namespace px::testing
