#include "xnet/dial.h"

#include <gtest/gtest.h>

#include "testing/base/free_port.h"
#include "testing/base/log_capture.h"
#include "testing/xnet/peers.h"
#include "testing/xnet/servers.h"

namespace px::xnet {
namespace {

using namespace std::chrono_literals;

TEST(Dial, FailureIsLoggedAtDebugAndReturned) {
  testing::LogCapture logs(log::DEBUG);
  int port = testing::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  auto c = Dial(nullptr, "tcp", addr, 30s, 0s);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text(), "dial tcp " + addr + ": connect: Connection refused");
  auto lines = logs->Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[DEBUG] Dial(false, tcp, " + addr + ", 30s, 0s) failed: dial tcp " + addr +
                          ": connect: Connection refused\n");
}

TEST(Dial, WithoutReadWriteTimeOutTheConnectionIsNotWrapped) {
  testing::RecordingServer server({"-"});
  std::uint32_t before = WrappedConnections();
  auto c = Dial(nullptr, "tcp", "127.0.0.1:" + std::to_string(server.Port()), 5s, 1ns);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(WrappedConnections(), before);
}

TEST(Dial, WrappedConnectionIsClosedOnceByATimeOut) {
  testing::RecordingServer server({""});  // accepts, reads, never answers
  testing::LogCapture logs(log::DEBUG);
  std::uint32_t number = WrappedConnections() + 1;
  std::uint32_t open = OpenWrappedConnections();
  std::string addr = "127.0.0.1:" + std::to_string(server.Port());

  auto c = Dial(nullptr, "tcp", addr, 5s, 150ms);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(WrappedConnections(), number);
  EXPECT_EQ(OpenWrappedConnections(), open + 1);
  std::string request = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_TRUE((*c)->Write(std::span<const char>(request.data(), request.size())).ok());
  // Deadlines are left to the wrapper.
  EXPECT_TRUE((*c)->SetDeadline(conn::Clock::now()).ok());

  char buf[16];
  auto r = (*c)->Read(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(conn::IsTimeout(r.error())) << r.error().Text();
  EXPECT_EQ(OpenWrappedConnections(), open);
  auto again = (*c)->Read(buf);  // the connection is closed now
  ASSERT_FALSE(again.ok());
  (void)(*c)->Close();
  c->reset();
  EXPECT_EQ(OpenWrappedConnections(), open);

  auto lines = logs->Messages();
  ASSERT_EQ(lines.size(), 2u) << logs->Text();
  // The head carries the local time as 20240301120005 with at most two decimals.
  auto lp = lines[0].find('('), rp = lines[0].find(')');
  ASSERT_NE(rp, std::string::npos);
  std::string time = lines[0].substr(lp + 1, rp - lp - 1);
  EXPECT_TRUE(time.size() == 14 || (time.size() >= 16 && time.size() <= 17 && time[14] == '.'))
      << time;
  EXPECT_EQ(time.find_first_not_of("0123456789."), std::string::npos) << time;
  std::string head =
      "{conn:" + std::to_string(number) + " (" + time + ") addr:" + addr + " tout:150ms}";
  EXPECT_EQ(lines[0], "[DEBUG] " + head + " dial; " + std::to_string(open + 1) + " open\n");
  EXPECT_EQ(lines[1],
            "[INFO] " + head + " read timeout, closing; " + std::to_string(open) + " open\n");
}

TEST(Dial, WrappedConnectionCloseCountsOnceAndDroppingCloses) {
  testing::RecordingServer server({"-", "-"});
  testing::LogCapture logs(log::DEBUG);
  std::uint32_t open = OpenWrappedConnections();
  std::string addr = "127.0.0.1:" + std::to_string(server.Port());
  auto c = Dial(nullptr, "tcp", addr, 5s, 10s);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE((*c)->Close().ok());
  EXPECT_FALSE((*c)->Close().ok());  // the underlying connection reports the second close
  EXPECT_EQ(OpenWrappedConnections(), open);

  auto dropped = Dial(nullptr, "tcp", addr, 5s, 10s);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(OpenWrappedConnections(), open + 1);
  dropped->reset();
  EXPECT_EQ(OpenWrappedConnections(), open);
  std::string all = logs->Text();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4) << all;
  EXPECT_NE(all.find("close; " + std::to_string(open) + " open"), std::string::npos);
}

TEST(timeoutCapableDialer, TakesTheProcessWideReadWriteTimeOutAtEachDial) {
  testing::RecordingServer server({"-", "-"});
  std::string addr = "127.0.0.1:" + std::to_string(server.Port());
  timeoutCapableDialer d(5s);
  std::uint32_t before = WrappedConnections();
  ASSERT_TRUE(d.Dial("tcp", addr).ok());
  EXPECT_EQ(WrappedConnections(), before);
  SetReadWriteTimeout(5s);
  ASSERT_TRUE(d.Dial("tcp", addr).ok());
  SetReadWriteTimeout(0s);
  EXPECT_EQ(WrappedConnections(), before + 1);
}

}  // namespace
}  // namespace px::xnet
