// The built agent's network samples against the dev sink on loopback: a few hundred loopback
// connections to one port must show that port among the busiest, with the right count, and
// the established state counting them.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/devsink.h"
#include "support/loopback.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;

// The value of a point line "point udp/text host=H ts=T name=value type=g".
double valueOf(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return -1;
  return std::stod(line.substr(at + name.size() + 2));
}

TEST(AgentNetwork, BusiestPortAndSocketStatesOfLoopbackConnections) {
  // The ten busiest ports are the host's, not this test's: more connections than any other test
  // holds (the profiling tests hold 3,000) keep this port among them when tests run side by
  // side.
  constexpr int kConnections = 3500;
  LoopbackConnections conns(kConnections);
  ASSERT_TRUE(conns.Ok()) << "could not open the loopback connections: " << std::strerror(errno);

  TempDir dir;
  DevSink sink(dir);
  auto args = AgentArgs(sink, dir, 4343);
  args.push_back("--aggr-bin-proto=false");
  Process agent(AgentPath(), args, CleanAgentEnv());

  // Every connection counts its port twice (the client's remote port and the accepted end's
  // local port), and the listener once more.
  const std::string portMetric = "os.net.socket.port.p" + std::to_string(conns.Port());
  auto portLine = sink.proc->WaitForStdout(" " + portMetric + "=", 30s);
  ASSERT_TRUE(portLine) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_EQ(valueOf(*portLine, portMetric), 2 * kConnections + 1) << *portLine;
  EXPECT_NE(portLine->find("point udp/text host=4343 "), std::string::npos) << *portLine;
  EXPECT_NE(portLine->find(" type=g"), std::string::npos) << *portLine;

  // The established state of the same sample counts both ends of every connection.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*portLine, m, std::regex(R"( ts=(\d+) )")));
  auto established =
      sink.proc->WaitForStdout(" ts=" + m[1].str() + " os.net.socket.state.established=", 10s);
  ASSERT_TRUE(established) << sink.proc->Transcript();
  EXPECT_GE(valueOf(*established, "os.net.socket.state.established"), 2 * kConnections)
      << *established;

  // The interface, TCP and IP samples arrive too.
  for (const char* metric : {" os.net.rx_bytes=", " os.netstat.ip.inreceives="}) {
    auto line = sink.proc->WaitForStdout(metric, 20s);
    ASSERT_TRUE(line) << metric << "\n" << sink.proc->Transcript() << agent.Transcript();
  }
  auto currEstab = sink.proc->WaitForStdout(" os.netstat.tcp.currestab=", 20s);
  ASSERT_TRUE(currEstab) << sink.proc->Transcript();
  EXPECT_GE(valueOf(*currEstab, "os.netstat.tcp.currestab"), 2 * kConnections) << *currEstab;
  // Loopback is no interface of the sample.
  for (const std::string& line : sink.proc->StdoutLines()) {
    EXPECT_EQ(line.find(" os.net.lo."), std::string::npos) << line;
  }

  StopAgent(agent);
}

}  // namespace
}  // namespace px::testing
