// The Winsock back-end of the sockets against a listener of the test's own on loopback.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace px::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
 public:
  // Port 0 in the zeroed address makes the system pick a free port, which getsockname then reads
  // back. Winsock is started here because the raw socket is opened before the code under test has
  // run.
  Listener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s_, 4), 0);
    int len = sizeof a;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  SOCKET Accept() { return ::accept(s_, nullptr, nullptr); }
  // Resetting the handle lets a test close the listener early: the destructor then skips a handle
  // whose number the system may have given to another socket.
  void Close() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    s_ = INVALID_SOCKET;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  int port = 0;

 private:
  SOCKET s_ = INVALID_SOCKET;
};

// The loopback address of a listener on port.
SocketAddress loopback(int port) {
  auto a = LookupStream("127.0.0.1", std::to_string(port), Family::kIPv4, true);
  EXPECT_TRUE(a.ok()) << a.error().Text();
  // A failed lookup is recorded by the expectation above and yields an empty address, so the
  // result is never dereferenced without a value.
  return a.ok() && !a->empty() ? a->front() : SocketAddress{};
}

// Deadlines are absolute readings of the steady clock, not durations; 0 is kept for "no deadline".
std::int64_t in(std::chrono::milliseconds d) {
  return SteadyNowNs() + std::chrono::nanoseconds(d).count();
}

TEST(SocketsWindows, ConnectsSendsReceivesAndSeesTheEndOfTheStream) {
  Listener l;
  // One thread can connect first and accept later, because the system completes the handshake for
  // a connection waiting in the listen queue.
  auto s = ConnectStream(loopback(l.port), in(10s), 30s, nullptr);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(RemoteAddressText(*s), l.Address());
  EXPECT_EQ(LocalAddressText(*s).rfind("127.0.0.1:", 0), 0u) << LocalAddressText(*s);
  SOCKET peer = l.Accept();
  ASSERT_NE(peer, INVALID_SOCKET);

  const std::string hello = "hello over winsock";
  const std::atomic<bool> stop{false};
  ASSERT_TRUE(WaitReady(*s, true, in(10s), stop).ok());
  IoResult w = Send(*s, hello);
  ASSERT_TRUE(w.err.ok()) << w.err.Text();
  EXPECT_EQ(w.n, hello.size());
  char got[64] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), static_cast<int>(hello.size()));
  EXPECT_EQ(std::string(got, hello.size()), hello);

  ::send(peer, "back", 4, 0);
  ::closesocket(peer);
  std::string read;
  // The stream may arrive in pieces, so the loop gathers it: "would block" means wait and retry,
  // while zero bytes without an error mean the peer has closed. The peer's four bytes come out
  // before that end.
  for (;;) {
    char buf[16];
    IoResult r = Receive(*s, buf);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    if (r.wouldBlock) {
      ASSERT_TRUE(WaitReady(*s, false, in(10s), stop).ok());
      continue;
    }
    if (r.n == 0) break;
    read.append(buf, r.n);
  }
  EXPECT_EQ(read, "back");
  ASSERT_TRUE(SetLinger(*s, 0).ok());
  CloseSocket(*s);
}

TEST(SocketsWindows, RefusalTimeoutAndStopAreTold) {
  Listener l;
  // Resolved while the listener is open and kept, so that the same port can be tried again after
  // it closes.
  const SocketAddress open = loopback(l.port);
  auto s = ConnectStream(open, in(10s), 0s, nullptr);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  SOCKET peer = l.Accept();

  // Nothing to read: the deadline ends the wait; a set stop flag ends it at once.
  std::atomic<bool> stop{false};
  // The peer sends nothing, so 50 ms, shorter than one 100 ms slice, runs out and the next pass
  // reports the deadline.
  const Error late = WaitReady(*s, false, in(50ms), stop);
  EXPECT_EQ(late.Text(), kTimeoutText);
  EXPECT_EQ(late.code(), ErrorCode::kDeadlineExceeded);
  // With deadline 0 only the flag can end this wait. It is looked at between slices, so the return
  // comes within about 100 ms, and as success: a caller must check its own flag to tell a stop
  // from readiness.
  std::thread stopper([&] { stop = true; });
  EXPECT_TRUE(WaitReady(*s, false, 0, stop).ok());  // returns once the flag is seen
  stopper.join();
  CloseSocket(*s);
  ::closesocket(peer);

  l.Close();  // nothing listens on the port any more
  auto refused = ConnectStream(open, in(10s), 0s, nullptr);
  ASSERT_FALSE(refused.ok());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix
  // that names the failed step.
  EXPECT_EQ(refused.error().Text().rfind("connect: ", 0), 0u) << refused.error().Text();
  EXPECT_EQ(refused.error().code(), ErrorCode::kUnavailable);
}

TEST(SocketsWindows, AWokenInterruptAbandonsTheConnect) {
  Listener l;
  WaitInterrupt interrupt;
  // Wake sets a flag that stays set, so waking before the connect needs no second thread and no
  // timing.
  interrupt.Wake();
  auto s = ConnectStream(loopback(l.port), in(10s), 0s, &interrupt);
  // Loopback may connect before the first wait; otherwise the wait sees the interrupt.
  if (s.ok()) {
    CloseSocket(*s);
  } else {
    EXPECT_EQ(s.error().Text(), kCanceledText);
  }
}

TEST(SocketsWindows, ListensAcceptsAndAWakeEndsAPendingAccept) {
  auto l = ListenStream("127.0.0.1", "0");
  ASSERT_TRUE(l.ok()) << l.error().Text();
  const std::string address = LocalAddressText(*l);
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  EXPECT_NE(port, 0);
  // The first listener still holds the port, so a second one must fail at bind.
  auto again = ListenStream("127.0.0.1", std::to_string(port));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text().rfind("bind: ", 0), 0u) << again.error().Text();

  auto c = ConnectStream(loopback(port), in(10s), 0s, nullptr);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto peer = AcceptStream(*l, nullptr);
  ASSERT_TRUE(peer.ok()) << peer.error().Text();
  // Each end must name the other: the peer's remote address is the client's local one.
  EXPECT_EQ(RemoteAddressText(*peer), LocalAddressText(*c));
  // The accepted socket is non-blocking: nothing to read yet.
  char buf[4];
  EXPECT_TRUE(Receive(*peer, buf).wouldBlock);
  CloseSocket(*peer);
  CloseSocket(*c);

  WaitInterrupt stop;
  std::thread waker([&] {
    // The pause makes it likely that the accept is already waiting when the wake comes.
    std::this_thread::sleep_for(100ms);
    stop.Wake();
  });
  auto woken = AcceptStream(*l, &stop);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a joinable
  // thread would end the process.
  waker.join();
  ASSERT_FALSE(woken.ok());
  EXPECT_EQ(woken.error().Text(), kCanceledText);
  CloseSocket(*l);
}

TEST(SocketsWindows, DatagramsAndNoLocalStreamSockets) {
  auto s = OpenDatagram("udp4");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // No receiver is needed on the port: connecting a datagram socket only fixes its destination,
  // and a send succeeds once the system has taken the bytes.
  auto dst = ResolveDatagram(*s, "udp4", "127.0.0.1", "9");
  ASSERT_TRUE(dst.ok()) << dst.error().Text();
  ASSERT_TRUE(ConnectDatagram(*s, *dst, "127.0.0.1:9").ok());
  auto n = SendDatagram(*s, "x", "127.0.0.1:9", {});
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(*n, 1u);
  CloseSocket(*s);

  EXPECT_EQ(CheckLocalStreamPath("C:\\agg.sock").Text(), kErrSocketTypeNotSupported);
  EXPECT_EQ(ConnectLocalStream("C:\\agg.sock", 1s, {}).error().Text(), kErrSocketTypeNotSupported);
}

}  // namespace
}  // namespace px::platform
