// The Winsock back-end of the TCP dialer against a listener of the test's own on loopback.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "xnet/conn/tcp.h"

namespace px::xnet::conn {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
 public:
  // Starts Winsock itself, because the listener makes its socket before the dialer has run.
  // WSAStartup may be called repeatedly in one process.
  Listener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, which lets the system choose a free one at bind; getsockname then reads
    // back the number that Address() reports.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The backlog lets a dial complete before Accept is called, so most tests need no second
    // thread.
    EXPECT_EQ(::listen(s_, 4), 0);
    int len = sizeof a;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  SOCKET Accept() { return ::accept(s_, nullptr, nullptr); }
  // Can be called early by a test and again by the destructor: the handle is reset, so it is not
  // closed twice.
  void Close() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  int port = 0;

 private:
  SOCKET s_ = INVALID_SOCKET;
};

TEST(TCPWindows, DialsWritesReadsAndSeesTheEndOfTheStream) {
  Listener l;
  auto c = DialTCP("tcp", l.Address(), {.timeout = 10s});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ((*c)->RemoteAddr(), l.Address());
  EXPECT_EQ((*c)->LocalAddr().rfind("127.0.0.1:", 0), 0u) << (*c)->LocalAddr();
  SOCKET peer = l.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);

  const std::string hello = "hello over winsock";
  auto w = (*c)->Write(hello);
  ASSERT_TRUE(w.ok()) << w.error().Text();
  char got[64] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), static_cast<int>(hello.size()));
  EXPECT_EQ(std::string(got, hello.size()), hello);

  ::send(peer, "back", 4, 0);
  ::closesocket(peer);
  std::string read;
  for (;;) {
    char buf[16];
    auto n = (*c)->Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    if (*n == 0) break;
    read.append(buf, *n);
  }
  EXPECT_EQ(read, "back");
}

TEST(TCPWindows, RefusedConnectionAndBadAddressesAreErrors) {
  Listener l;
  const std::string address = l.Address();
  l.Close();  // nothing listens on the port any more
  auto refused = DialTCP("tcp4", address, {.timeout = 10s});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text().rfind("dial tcp4 " + address + ": connect: ", 0), 0u)
      << refused.error().Text();
  EXPECT_EQ(refused.error().code(), ErrorCode::kUnavailable) << refused.error().Text();
  EXPECT_FALSE(IsTimeout(refused.error()));

  EXPECT_EQ(DialTCP("udp", address, {}).error(),
            Error(ErrorCode::kInvalidArgument, "dial udp " + address + ": unknown network udp"));
  EXPECT_FALSE(DialTCP("tcp", "127.0.0.1:99999", {}).ok());
}

TEST(TCPWindows, ReadDeadlineTimesOutAndCloseWakesABlockedRead) {
  Listener l;
  auto c = DialTCP("tcp", l.Address(), {.timeout = 10s});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  SOCKET peer = l.Accept();
  char buf[8];

  (*c)->SetReadDeadline(Clock::now() + 50ms);
  auto late = (*c)->Read(buf);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(IsTimeout(late.error())) << late.error().Text();

  (*c)->SetReadDeadline({});
  std::thread closer([&] { (*c)->Close(); });
  auto closed = (*c)->Read(buf);  // blocks until the close, however the threads interleave
  closer.join();
  ASSERT_FALSE(closed.ok());
  EXPECT_NE(closed.error().Text().find("use of closed network connection"), std::string::npos)
      << closed.error().Text();
  ::closesocket(peer);
}

TEST(TCPWindows, CancelledContextAbandonsTheDial) {
  Listener l;
  CancelHandle ctx;
  ctx.Cancel();
  auto c = DialTCP("tcp", l.Address(), {.timeout = 10s, .ctx = &ctx});
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().Text().find("operation was canceled"), std::string::npos)
      << c.error().Text();
}

}  // namespace
}  // namespace px::xnet::conn
