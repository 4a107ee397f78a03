// The TCP and IP wrappers against the running system, with loopback connections of the test's
// own to find in the connection tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "w32/loopback_connections.h"
#include "w32/windows/platform.h"

namespace px::w32 {
namespace {

TEST(Iphlpapi, StatisticsOfBothFamilies) {
  LoopbackConnections conn(false);
  ASSERT_TRUE(conn.Ok());
  for (bool ipv6 : {false, true}) {
    TcpStatistics tcp = GetTcpStatisticsEx(ipv6);
    ASSERT_TRUE(tcp.Ok) << ipv6;
    IpStatistics ip = GetIpStatisticsEx(ipv6);
    ASSERT_TRUE(ip.Ok) << ipv6;
    // The TTL is a single byte in the IP header, so a larger value would mean the record was read
    // at wrong offsets.
    EXPECT_LE(ip.Stats.DefaultTTL, 255u) << ipv6;
  }
  // Both ends of the test's own connection are established, system-wide.
  TcpStatistics v4 = GetTcpStatisticsEx(false);
  EXPECT_GE(v4.Stats.CurrEstab, 2u);
  // Both counters are cumulative, and opening the test's own connection adds an active open and
  // sent segments.
  EXPECT_GT(v4.Stats.ActiveOpens, 0u);
  EXPECT_GT(v4.Stats.OutSegs, 0u);
}

TEST(Iphlpapi, TcpTableHoldsTheOwnConnectionWithPortsInHostOrder) {
  LoopbackConnections conn(false);
  ASSERT_TRUE(conn.Ok());
  for (bool order : {false, true}) {
    TcpTable t = GetTcpTable(order);
    ASSERT_EQ(t.Status, 0u);
    ASSERT_EQ(t.Table.NumEntries, t.Table.Table.size());
    // Table addresses stay in network byte order, so the constant is converted once here, while
    // ports are compared in host order.
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    auto has = [&](std::uint32_t state, std::uint16_t local, std::uint16_t remote) {
      return std::any_of(t.Table.Table.begin(), t.Table.Table.end(), [&](const MIB_TCPROW& r) {
        return r.State == state && r.LocalAddr == loopback && r.LocalPort == local &&
               r.RemotePort == remote;
      });
    };
    // A listener has no peer, so its remote port is expected to be 0.
    EXPECT_TRUE(has(kMibTcpStateListen, conn.ServerPort(), 0)) << order;
    EXPECT_TRUE(has(kMibTcpStateEstab, conn.ClientPort(), conn.ServerPort())) << order;
    EXPECT_TRUE(has(kMibTcpStateEstab, conn.ServerPort(), conn.ClientPort())) << order;
    for (const MIB_TCPROW& r : t.Table.Table) {
      EXPECT_GE(r.State, kMibTcpStateClosed);
      EXPECT_LE(r.State, kMibTcpStateDeleteTcb);
    }
    if (order) {
      EXPECT_TRUE(std::is_sorted(t.Table.Table.begin(), t.Table.Table.end(),
                                 [](const MIB_TCPROW& a, const MIB_TCPROW& b) {
                                   return ntohl(a.LocalAddr) < ntohl(b.LocalAddr) ||
                                          (a.LocalAddr == b.LocalAddr && a.LocalPort < b.LocalPort);
                                 }));
    }
  }
}

// What the socket collector counts: n connections to one listening port make that port occur
// 2n + 1 times (each connection's two ends, and the listener), 2n of them established.
TEST(Iphlpapi, TcpTableCountsEveryConnectionToOnePort) {
  constexpr int kConnections = 25;
  // Must stay in scope until the table has been read, since the expected rows are those of its
  // open connections.
  LoopbackConnections conns(false, kConnections);
  ASSERT_TRUE(conns.Ok());
  const std::uint16_t port = conns.ServerPort();

  TcpTable t = GetTcpTable(false);
  ASSERT_EQ(t.Status, 0u);
  int occurrences = 0, established = 0;
  for (const MIB_TCPROW& r : t.Table.Table) {
    // The client's row has the port as remote, the server's row and the listener's have it as
    // local.
    const int here = (r.LocalPort == port) + (r.RemotePort == port);
    occurrences += here;
    if (here > 0 && r.State == kMibTcpStateEstab) ++established;
  }
  // With 25 connections that is 51 occurrences, 50 of them in established rows; the listener makes
  // up the difference.
  EXPECT_EQ(occurrences, 2 * kConnections + 1);
  EXPECT_EQ(established, 2 * kConnections);
}

TEST(Iphlpapi, Tcp6TableHoldsTheOwnConnection) {
  LoopbackConnections conn(true);
  // A host without IPv6 is a valid place to run, so this skips instead of failing.
  if (!conn.Ok()) GTEST_SKIP() << "no IPv6 loopback here";
  Tcp6Table t = GetTcp6Table(false);
  ASSERT_EQ(t.Status, 0u);
  ASSERT_EQ(t.Table.NumEntries, t.Table.Table.size());
  std::array<std::uint8_t, 16> loopback{};
  // The IPv6 loopback address ::1 has only its last byte set.
  loopback[15] = 1;
  auto has = [&](std::uint32_t state, std::uint16_t local, std::uint16_t remote) {
    return std::any_of(t.Table.Table.begin(), t.Table.Table.end(), [&](const MIB_TCP6ROW& r) {
      // The remote address is compared for established rows only, as a listener has no peer to be
      // loopback.
      return r.State == state && r.LocalAddr == loopback && r.LocalPort == local &&
             r.RemotePort == remote && (state == kMibTcpStateListen || r.RemoteAddr == loopback);
    });
  };
  EXPECT_TRUE(has(kMibTcpStateListen, conn.ServerPort(), 0));
  EXPECT_TRUE(has(kMibTcpStateEstab, conn.ClientPort(), conn.ServerPort()));
}

}  // namespace
}  // namespace px::w32
