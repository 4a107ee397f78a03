// The TCP and IP wrappers against the running system, with loopback connections of the test's
// own to find in the connection tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "w32/windows/platform.h"

namespace px::w32 {
namespace {

// A listening socket and a connection to it on a loopback address, closed at the end.
class LoopbackConnection {
 public:
  // Each early return leaves ok_ false and the sockets opened so far in their members, where the
  // destructor finds them. Tests must therefore check Ok() before they use the ports.
  explicit LoopbackConnection(int family) {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    // Zeroed, so the port is 0 and bind lets the system choose a free one. The getsockname call
    // after listen writes the chosen port back into addr, which connect and portOf then use.
    sockaddr_storage addr{};
    int length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    }
    listener_ = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    // One thread can connect first and accept afterwards, because the system completes the
    // handshake for a listening socket and queues the connection.
    client_ = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (client_ == INVALID_SOCKET ||
        ::connect(client_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
      return;
    }
    accepted_ = ::accept(listener_, nullptr, nullptr);
    // The client was never bound explicitly; connect gave it a port, so its address can be asked
    // for only from here on.
    sockaddr_storage local{};
    int localLength = sizeof local;
    if (accepted_ == INVALID_SOCKET ||
        ::getsockname(client_, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
      return;
    }
    serverPort_ = portOf(addr);
    clientPort_ = portOf(local);
    ok_ = true;
  }
  // Copes with a half-built object: sockets that were never opened still hold INVALID_SOCKET and
  // are passed over. WSACleanup comes last, as closesocket needs Winsock running, and only
  // balances a WSAStartup that succeeded.
  ~LoopbackConnection() {
    for (SOCKET s : {client_, accepted_, listener_}) {
      if (s != INVALID_SOCKET) ::closesocket(s);
    }
    if (started_) ::WSACleanup();
  }

  bool Ok() const { return ok_; }
  std::uint16_t ServerPort() const { return serverPort_; }
  std::uint16_t ClientPort() const { return clientPort_; }

 private:
  // Socket addresses carry ports in network byte order. Port 8080 is stored as the bytes 1F 90,
  // which a little-endian machine reads as 0x901F; ntohs makes it 8080 again, the form the
  // converted tables use.
  static std::uint16_t portOf(const sockaddr_storage& a) {
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  }

  bool started_ = false;
  bool ok_ = false;
  SOCKET listener_ = INVALID_SOCKET, client_ = INVALID_SOCKET, accepted_ = INVALID_SOCKET;
  std::uint16_t serverPort_ = 0, clientPort_ = 0;
};

TEST(Iphlpapi, StatisticsOfBothFamilies) {
  // Must outlive the readings below: the count of established connections relies on both of its
  // ends being open.
  LoopbackConnection conn(AF_INET);
  ASSERT_TRUE(conn.Ok());
  for (bool ipv6 : {false, true}) {
    TcpStatistics tcp = GetTcpStatisticsEx(ipv6);
    ASSERT_TRUE(tcp.Ok) << ipv6;
    IpStatistics ip = GetIpStatisticsEx(ipv6);
    ASSERT_TRUE(ip.Ok) << ipv6;
    // A TTL is a single byte in the IP header, so a larger value would mean the struct was filled
    // at the wrong offsets.
    EXPECT_LE(ip.Stats.DefaultTTL, 255u) << ipv6;
  }
  // Both ends of the test's own connection are established, system-wide.
  TcpStatistics v4 = GetTcpStatisticsEx(false);
  EXPECT_GE(v4.Stats.CurrEstab, 2u);
  // The fixture's own connect is an active open and its handshake sends segments, so neither
  // counter can be zero even on an otherwise idle system.
  EXPECT_GT(v4.Stats.ActiveOpens, 0u);
  EXPECT_GT(v4.Stats.OutSegs, 0u);
}

TEST(Iphlpapi, TcpTableHoldsTheOwnConnectionWithPortsInHostOrder) {
  LoopbackConnection conn(AF_INET);
  ASSERT_TRUE(conn.Ok());
  for (bool order : {false, true}) {
    TcpTable t = GetTcpTable(order);
    ASSERT_EQ(t.Status, 0u);
    // The row count the platform reported must match the rows that were converted.
    ASSERT_EQ(t.Table.NumEntries, t.Table.Table.size());
    // Row addresses stay in network byte order while row ports are in host order, so only the
    // address is converted for the comparison.
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    auto has = [&](std::uint32_t state, std::uint16_t local, std::uint16_t remote) {
      return std::any_of(t.Table.Table.begin(), t.Table.Table.end(), [&](const MIB_TCPROW& r) {
        return r.State == state && r.LocalAddr == loopback && r.LocalPort == local &&
               r.RemotePort == remote;
      });
    };
    // A listener has no peer, hence remote port 0. The connection itself shows up as two rows, one
    // for each end, with the ports swapped.
    EXPECT_TRUE(has(kMibTcpStateListen, conn.ServerPort(), 0)) << order;
    EXPECT_TRUE(has(kMibTcpStateEstab, conn.ClientPort(), conn.ServerPort())) << order;
    EXPECT_TRUE(has(kMibTcpStateEstab, conn.ServerPort(), conn.ClientPort())) << order;
    for (const MIB_TCPROW& r : t.Table.Table) {
      EXPECT_GE(r.State, kMibTcpStateClosed);
      EXPECT_LE(r.State, kMibTcpStateDeleteTcb);
    }
    // Only the sorted reading promises an order; the unsorted one may come in any.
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
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  // With 25 connections the port must occur 51 times, in 50 established rows and one listening
  // row. This is also more than the 20 spare rows of the IPv4 read margin.
  constexpr int kConnections = 25;
  std::vector<SOCKET> sockets;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockets.push_back(listener);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), length), 0);
  ASSERT_EQ(::listen(listener, kConnections), 0);
  // Replaces the port 0 given to bind with the real one; the connects below and the count both
  // depend on it.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  for (int i = 0; i < kConnections; ++i) {
    const SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(c, INVALID_SOCKET);
    sockets.push_back(c);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), length), 0);
    // Accepting right after each connect keeps at most one connection waiting in the listener's
    // queue.
    const SOCKET s = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    sockets.push_back(s);
  }
  const std::uint16_t port = ntohs(addr.sin_port);

  // Read while all the sockets are still open, since closing any would take its rows out of the
  // established state.
  TcpTable t = GetTcpTable(false);
  ASSERT_EQ(t.Status, 0u);
  int occurrences = 0, established = 0;
  for (const MIB_TCPROW& r : t.Table.Table) {
    // Counts the port on either side of a row. The listener and the accepted ends have it as local
    // port, the client ends as remote port, so each of these rows adds 1.
    const int here = (r.LocalPort == port) + (r.RemotePort == port);
    occurrences += here;
    if (here > 0 && r.State == kMibTcpStateEstab) ++established;
  }
  EXPECT_EQ(occurrences, 2 * kConnections + 1);
  EXPECT_EQ(established, 2 * kConnections);

  for (SOCKET s : sockets) ::closesocket(s);
  ::WSACleanup();
}

TEST(Iphlpapi, Tcp6TableHoldsTheOwnConnection) {
  LoopbackConnection conn(AF_INET6);
  // A host may have IPv6 switched off, which says nothing about the wrapper, so the test is
  // skipped and does not fail.
  if (!conn.Ok()) GTEST_SKIP() << "no IPv6 loopback here";
  Tcp6Table t = GetTcp6Table(false);
  ASSERT_EQ(t.Status, 0u);
  ASSERT_EQ(t.Table.NumEntries, t.Table.Table.size());
  std::array<std::uint8_t, 16> loopback{};
  // Fifteen zero bytes and a final 1 are ::1, the IPv6 loopback address.
  loopback[15] = 1;
  // The remote address is compared for connections only, as a listener has no peer whose address
  // could be the loopback one.
  auto has = [&](std::uint32_t state, std::uint16_t local, std::uint16_t remote) {
    return std::any_of(t.Table.Table.begin(), t.Table.Table.end(), [&](const MIB_TCP6ROW& r) {
      return r.State == state && r.LocalAddr == loopback && r.LocalPort == local &&
             r.RemotePort == remote && (state == kMibTcpStateListen || r.RemoteAddr == loopback);
    });
  };
  EXPECT_TRUE(has(kMibTcpStateListen, conn.ServerPort(), 0));
  EXPECT_TRUE(has(kMibTcpStateEstab, conn.ClientPort(), conn.ServerPort()));
}

}  // namespace
}  // namespace px::w32
