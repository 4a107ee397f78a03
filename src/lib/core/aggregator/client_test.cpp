#include "core/aggregator/client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/panic.h"
#include "core/aggregator/test_support.h"

namespace px::aggregator {
namespace {

using testing::StalledUnixPeer;
using testing::UdpPeer;
using testing::UnixPeer;

// A name whose 70-byte label cannot be put into a DNS query: the resolver fails on this
// machine without sending anything.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid";

TEST(NewClient, PicksTheClientByNetworkAndAddress) {
  UdpPeer udp;
  UnixPeer local;
  struct Case {
    std::string network, address;
    bool packets;
  };
  const Case cases[] = {
      {"auto", udp.Address(), true},        {"udp", udp.Address(), true},
      {"udp4", udp.Address(), true},        {"udp6", "[::1]:" + std::to_string(udp.Port()), true},
      {"auto", local.Path(), false},        {"unix", local.Path(), false},
      {"auto", "STA_test_dummy", true},     {"unix", "STA_test_dummy", true},
      {"whatever", "STA_test_dummy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network + " " + c.address);
    auto client = NewClient(c.network, c.address);
    ASSERT_TRUE(client.ok()) << client.error().Text();
    EXPECT_EQ((*client)->IsPacketOriented(), c.packets);
    EXPECT_TRUE((*client)->Close().ok());
  }
}

TEST(NewClient, UnknownNetworkIsAProgrammingError) {
  try {
    (void)NewClient("tcp", "127.0.0.1:8034");
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "unsupported network type: tcp");
  }
}

TEST(NewClient, BadUdpAddressesFailWithTheirReason) {
  struct Case {
    std::string network, address, text;
  };
  const Case cases[] = {
      {"udp", "127.0.0.1", "missing port in address"},
      {"udp", "127.0.0.1:", "missing port in address"},
      {"udp", "::1:8034", "too many colons in address"},
      {"udp", "[::1:8034", "missing ']' in address"},
      // The system would send to port 34463, 65535 and 8034 instead.
      {"udp", "127.0.0.1:99999", "address 127.0.0.1:99999: invalid port"},
      {"udp", "127.0.0.1:-1", "address 127.0.0.1:-1: invalid port"},
      {"udp", "[::1]:73570", "address [::1]:73570: invalid port"},
      {"udp", "127.0.0.1:0", "address 127.0.0.1:0: invalid port"},
      {"udp", kUnresolvable + ":8034", "lookup " + kUnresolvable + ": "},
      {"udp6", "127.0.0.1:8034", "lookup 127.0.0.1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto client = NewClient(c.network, c.address);
    ASSERT_FALSE(client.ok());
    EXPECT_NE(client.error().Text().find(c.text), std::string::npos) << client.error().Text();
  }
}

TEST(DummyClient, KeepsEveryWriteAsOneLineAndIsEmptiedByNewClient) {
  auto first = NewClient("auto", "STA_test_dummy");
  ASSERT_TRUE(first.ok());
  (void)(*first)->Write("stale");
  auto c = NewClient("auto", "STA_test_dummy");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(TestBuffer(), "");
  const WriteResult a = (*c)->Write("a 1 g");
  const WriteResult b = (*c)->Write("b 2 g\n");
  const WriteResult empty = (*c)->Write("");
  EXPECT_EQ(a.n, 5u);
  EXPECT_EQ(b.n, 6u);
  EXPECT_EQ(empty.n, 0u);
  EXPECT_TRUE(a.err.ok() && b.err.ok() && empty.err.ok());
  EXPECT_EQ(TestBuffer(), "a 1 g\nb 2 g\n");
}

TEST(UdpClient, SendsEachWriteAsOneDatagramIncludingAnEmptyProbe) {
  UdpPeer peer;
  for (const std::string network : {"udp", "udp4"}) {
    SCOPED_TRACE(network);
    auto c = UDPClient(network, peer.Address());
    ASSERT_TRUE(c.ok()) << c.error().Text();
    const WriteResult probe = (*c)->Write("");
    EXPECT_TRUE(probe.err.ok());
    EXPECT_EQ(probe.n, 0u);
    EXPECT_EQ(peer.Recv(), "");
    const WriteResult w = (*c)->Write("hello");
    EXPECT_EQ(w.n, 5u);
    EXPECT_EQ(peer.Recv(), "hello");
    EXPECT_TRUE((*c)->Close().ok());
    EXPECT_FALSE((*c)->Write("late").err.ok());
  }
}

TEST(UdpClient, ResolvesHostNames) {
  UdpPeer peer;
  auto c = UDPClient("udp", "localhost:" + std::to_string(peer.Port()));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ((*c)->Write("by name").n, 7u);
  EXPECT_EQ(peer.Recv(), "by name");
}

TEST(UnixClient, ConnectsOnTheFirstWriteOnly) {
  UnixPeer peer;
  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE((*c)->IsPacketOriented());
  EXPECT_TRUE(peer.Connections().empty());
  EXPECT_EQ((*c)->Write("abc").n, 3u);
  EXPECT_EQ((*c)->Write("def").n, 3u);
  EXPECT_TRUE((*c)->Close().ok());
  ASSERT_TRUE(peer.WaitClosed(1));
  EXPECT_EQ(peer.Connections(), std::vector<std::string>{"abcdef"});
}

TEST(UnixClient, ReconnectsAfterAFailedWriteAndAfterReset) {
  UnixPeer peer;
  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  ASSERT_EQ((*c)->Write("one").n, 3u);
  peer.DropCurrent();
  ASSERT_TRUE(peer.WaitClosed(1));
  // The peer is gone: writes fail (the first may still be buffered by the kernel), then the
  // client drops its connection, and the next write connects afresh.
  WriteResult w;
  for (int i = 0; i < 10 && w.err.ok(); ++i) w = (*c)->Write(std::string(4096, 'x'));
  ASSERT_FALSE(w.err.ok());
  EXPECT_NE(w.err.Text().find("write unix " + peer.Path()), std::string::npos) << w.err.Text();
  EXPECT_EQ((*c)->Write("two").n, 3u);
  (*c)->Reset();
  EXPECT_EQ((*c)->Write("three").n, 5u);
  (void)(*c)->Close();
  ASSERT_TRUE(peer.WaitClosed(3));
  const auto conns = peer.Connections();
  ASSERT_EQ(conns.size(), 3u);
  EXPECT_EQ(conns[1], "two");
  EXPECT_EQ(conns[2], "three");
}

TEST(UnixClient, AWriteThatCannotFinishInTimeFailsAndTheNextOneReconnects) {
  StalledUnixPeer peer;
  auto c = UnixClient(peer.Path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(c.ok());
  // The peer reads nothing: once the buffers are full a write waits for its limit, then fails.
  const std::string chunk(64 * 1024, 'x');
  WriteResult w;
  std::size_t total = 0;
  for (int i = 0; i < 200 && w.err.ok(); ++i) {
    w = (*c)->Write(chunk);
    total += w.n;
  }
  ASSERT_FALSE(w.err.ok());
  EXPECT_EQ(w.err.Text(), "write unix " + peer.Path() + ": i/o timeout");
  EXPECT_LT(w.n, chunk.size());
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(peer.WaitAccepted(1));
  // The broken connection was dropped: the next write gets a connection of its own.
  EXPECT_EQ((*c)->Write("again").n, 5u);
  EXPECT_TRUE(peer.WaitAccepted(2));
}

TEST(UnixClient, APeerThatNeverAcceptsFailsTheConnectAfterTheLimit) {
  StalledUnixPeer peer(/*accepting=*/false);
  auto first = UnixClient(peer.Path(), std::chrono::milliseconds(200));
  auto second = UnixClient(peer.Path(), std::chrono::milliseconds(200));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ((*first)->Write("x").n, 1u);  // takes the one place in the backlog
  const WriteResult w = (*second)->Write("y");
  EXPECT_EQ(w.err.Text(), "UnixClient.Write: cannot connect: dial unix " + peer.Path() +
                             ": Resource temporarily unavailable (its backlog stayed full)");
  EXPECT_EQ(w.n, 0u);
}

TEST(UnixClient, ReportsTheExactErrors) {
  UnixPeer peer;
  const std::string none = peer.Path() + ".none";
  auto nobody = UnixClient(none);
  ASSERT_TRUE(nobody.ok());
  const std::string missing =
      "UnixClient.Write: cannot connect: dial unix " + none + ": No such file or directory";
  EXPECT_EQ((*nobody)->Write("x").err.Text(), missing);
  EXPECT_EQ((*nobody)->Write("").err.Text(), missing);

  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->Write("x").n, 1u);
  EXPECT_TRUE((*c)->Close().ok());
  for (int i = 0; i < 2; ++i) {
    const WriteResult w = (*c)->Write("y");
    EXPECT_EQ(w.err.Text(), "UnixClient.Write: closed");
    EXPECT_EQ(w.n, 0u);
  }
  EXPECT_FALSE(UnixClient("/" + std::string(200, 'p')).ok());
}

// A local address that cannot take the stream says why: the operator mends the address or the
// aggregator from that text alone.
TEST(UnixClient, ARefusedConnectSaysWhy) {
  UnixPeer peer;  // for its temporary directory
  const std::string dir = peer.Path() + ".d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto bindUnix = [](const std::string& path, int type) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    return fd;
  };
  // A socket left behind by an aggregator that stopped: bound, never listening.
  const int stale = bindUnix(dir + "/stale.sock", SOCK_STREAM);
  // A datagram socket where a stream socket was expected.
  const int datagram = bindUnix(dir + "/dgram.sock", SOCK_DGRAM);
  struct Case {
    std::string path, why;
  };
  const Case cases[] = {
      {dir + "/missing.sock", "No such file or directory"},
      {dir + "/stale.sock", "Connection refused (no aggregator listens there)"},
      {dir + "/dgram.sock", "Protocol wrong type for socket (not a stream socket)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto client = UnixClient(c.path);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ((*client)->Write("x").err.Text(),
              "UnixClient.Write: cannot connect: dial unix " + c.path + ": " + c.why);
  }
  ::close(stale);
  ::close(datagram);
}

// Nothing listening at a UDP address: the port-unreachable answer to one datagram makes a later
// write fail, so the sender can tell and say so.
TEST(UDPClient, ADestinationWithNothingListeningIsReportedOnALaterWrite) {
  int port = 0;
  {
    UdpPeer gone;
    port = gone.Port();
  }
  auto c = UDPClient("udp", "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_TRUE((*c)->Write("").err.ok());  // the probe itself goes out
  Error refused;
  for (int i = 0; i < 200 && refused.ok(); ++i) {
    refused = (*c)->Write("os.mem.bytes_free 1 g").err;
    if (refused.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(refused.Text(), "write udp 127.0.0.1:" + std::to_string(port) +
                                ": Connection refused (nothing listens at the aggregator address)");

  // Once something listens there, the same client's writes go through again.
  const int back = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(back, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const timeval limit{5, 0};
  ::setsockopt(back, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)(*c)->Write("lost");  // takes a refusal still pending, if any
  EXPECT_TRUE((*c)->Write("again").err.ok());
  char buf[64];
  std::string got;
  while (got != "again") {
    const ssize_t n = ::recv(back, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.assign(buf, static_cast<std::size_t>(n));
  }
  ::close(back);
}

}  // namespace
}  // namespace px::aggregator
