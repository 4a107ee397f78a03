#include "core/aggregator/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "testing/aggregator/client_cases.h"
#include "testing/aggregator/udp_peer.h"

namespace px::aggregator {
namespace {

using testing::ClientCase;
using testing::ExpectClients;
using testing::UdpPeer;

// A name whose 70-byte label cannot be put into a DNS query: the resolver fails on this
// machine without sending anything.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid";

TEST(NewClient, PicksTheClientByNetworkAndAddress) {
  UdpPeer udp;
  const ClientCase cases[] = {
      {"auto", udp.Address(), true},        {"udp", udp.Address(), true},
      {"udp4", udp.Address(), true},        {"udp6", "[::1]:" + std::to_string(udp.Port()), true},
      {"auto", "STA_test_dummy", true},     {"unix", "STA_test_dummy", true},
      {"whatever", "STA_test_dummy", true},
  };
  ExpectClients(cases);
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
  std::vector<std::string> told;
  for (const std::string& why : testing::DatagramRefusedTexts()) {
    told.push_back("write udp 127.0.0.1:" + std::to_string(port) + ": " + why +
                   " (nothing listens at the aggregator address)");
  }
  EXPECT_THAT(refused.Text(), ::testing::AnyOfArray(told));

  // Once something listens there, the same client's writes go through again.
  UdpPeer back(port);
  (void)(*c)->Write("lost");  // takes a refusal still pending, if any
  EXPECT_TRUE((*c)->Write("again").err.ok());
  std::optional<std::string> got;
  do {
    got = back.Recv();
    ASSERT_TRUE(got);
  } while (*got != "again");
}

}  // namespace
}  // namespace px::aggregator
