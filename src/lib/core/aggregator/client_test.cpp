/*
 * Runs the aggregator's clients against local peers: a datagram socket, a stream socket that
 * records the bytes of each connection, and a stream socket that never reads. A test creates a
 * client through NewClient or a factory, writes to it and then asks the peer what arrived. Stream
 * tests wait until the peer has seen a connection end before they compare its bytes, since
 * delivery runs beside the test. The in-memory client keeps its text in a buffer that outlives the
 * client, so its test depends on NewClient to empty it.
 */
#include "core/aggregator/client.h"

#include <gtest/gtest.h>

#include <string>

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
  // The test address wins over the network: it gives a packet-oriented client even for "unix" and
  // for "whatever", which would otherwise panic. For "auto" the leading "/" of the socket path is
  // what selects the stream client.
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
    EXPECT_FALSE((*client)->Close());
  }
}

TEST(NewClient, UnknownNetworkIsAProgrammingError) {
  try {
    (void)NewClient("tcp", "127.0.0.1:8034");
    // Reached only if NewClient returns normally, with a value or with an error Result. An unknown
    // network must arrive as a Panic, not as an error the sender could handle.
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "unsupported network type: tcp");
  }
}

// The address is split, checked and resolved when the client is created, so each of these fails
// before any Write.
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
    // Only a part of the text is compared, because what follows "lookup <host>: " is the
    // resolver's own message and differs between systems.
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
  // The count covers the caller's bytes only: "a 1 g" reports 5 although a newline is stored after
  // it. "b 2 g\n" already ends its line and gets no second newline, and an empty write stores
  // nothing at all.
  const WriteResult a = (*c)->Write("a 1 g");
  const WriteResult b = (*c)->Write("b 2 g\n");
  const WriteResult empty = (*c)->Write("");
  EXPECT_EQ(a.n, 5u);
  EXPECT_EQ(b.n, 6u);
  EXPECT_EQ(empty.n, 0u);
  EXPECT_FALSE(a.err || b.err || empty.err);
  EXPECT_EQ(TestBuffer(), "a 1 g\nb 2 g\n");
}

TEST(UdpClient, SendsEachWriteAsOneDatagramIncludingAnEmptyProbe) {
  UdpPeer peer;
  for (const std::string network : {"udp", "udp4"}) {
    SCOPED_TRACE(network);
    auto c = UDPClient(network, peer.Address());
    ASSERT_TRUE(c.ok()) << c.error().Text();
    const WriteResult probe = (*c)->Write("");
    EXPECT_FALSE(probe.err);
    EXPECT_EQ(probe.n, 0u);
    // The empty datagram must be received before "hello" is sent. This shows that a write of no
    // bytes really sends a packet and isn't dropped as having nothing to do.
    EXPECT_EQ(peer.Recv(), "");
    const WriteResult w = (*c)->Write("hello");
    EXPECT_EQ(w.n, 5u);
    EXPECT_EQ(peer.Recv(), "hello");
    EXPECT_FALSE((*c)->Close());
    EXPECT_TRUE((*c)->Write("late").err);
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
  // Creating the client must not touch the socket; the connection is made by the first Write. Both
  // writes then share it, so the peer sees the single stream "abcdef" with no boundary between
  // them.
  EXPECT_TRUE(peer.Connections().empty());
  EXPECT_EQ((*c)->Write("abc").n, 3u);
  EXPECT_EQ((*c)->Write("def").n, 3u);
  EXPECT_FALSE((*c)->Close());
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
  // The number of writes before the failure depends on the kernel, so the loop stops at the first
  // error and gives up after ten.
  for (int i = 0; i < 10 && !w.err; ++i) w = (*c)->Write(std::string(4096, 'x'));
  ASSERT_TRUE(w.err);
  EXPECT_NE(w.err.Text().find("write unix " + peer.Path()), std::string::npos) << w.err.Text();
  // No Reset is needed here: the failed write has already dropped the connection, so "two" opens
  // the second one. The Reset that follows drops a working connection, which sends "three" over a
  // third.
  EXPECT_EQ((*c)->Write("two").n, 3u);
  (*c)->Reset();
  EXPECT_EQ((*c)->Write("three").n, 5u);
  (void)(*c)->Close();
  ASSERT_TRUE(peer.WaitClosed(3));
  const auto conns = peer.Connections();
  // The content of the first connection is left unchecked, because some of the 4096-byte writes
  // may or may not have been taken before the drop.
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
  // 200 chunks of 64 KiB come to 12.5 MiB, meant to be far more than the socket buffers hold, so a
  // write has to block before the loop runs out.
  for (int i = 0; i < 200 && !w.err; ++i) {
    w = (*c)->Write(chunk);
    total += w.n;
  }
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err.Text(), "write unix " + peer.Path() + ": i/o timeout");
  // A timed-out write may have sent part of its chunk; n reports that part and stays below the
  // full size.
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
  // The kernel completes this connect and buffers the byte without any accept. The second client
  // then finds the backlog full, waits out its 200 ms and reports a failed connect, not an "i/o
  // timeout".
  EXPECT_EQ((*first)->Write("x").n, 1u);  // takes the one place in the backlog
  const WriteResult w = (*second)->Write("y");
  EXPECT_EQ(w.err.Text(), "UnixClient.Write: cannot connect");
  EXPECT_EQ(w.n, 0u);
}

TEST(UnixClient, ReportsTheExactErrors) {
  UnixPeer peer;
  auto nobody = UnixClient(peer.Path() + ".none");
  ASSERT_TRUE(nobody.ok());
  EXPECT_EQ((*nobody)->Write("x").err.Text(), "UnixClient.Write: cannot connect");
  // An empty write connects too, so it can be used to probe whether somebody is listening.
  EXPECT_EQ((*nobody)->Write("").err.Text(), "UnixClient.Write: cannot connect");

  auto c = UnixClient(peer.Path());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ((*c)->Write("x").n, 1u);
  EXPECT_FALSE((*c)->Close());
  // Close is final, unlike Reset: later writes report "closed" each time and never reconnect.
  for (int i = 0; i < 2; ++i) {
    const WriteResult w = (*c)->Write("y");
    EXPECT_EQ(w.err.Text(), "UnixClient.Write: closed");
    EXPECT_EQ(w.n, 0u);
  }
  // A path of 201 characters doesn't fit the fixed-size path field of a local socket address, so
  // creation itself fails.
  EXPECT_FALSE(UnixClient("/" + std::string(200, 'p')).ok());
}

}  // namespace
}  // namespace px::aggregator
