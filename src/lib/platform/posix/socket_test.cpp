// The POSIX back-end's listening sockets on loopback: listen, accept, stop, and the failures a
// server acts on.

#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

namespace px::platform {
namespace {

using namespace std::chrono_literals;

// The waits take a point on the steady clock, not a duration.
std::int64_t in(std::chrono::milliseconds d) {
  return SteadyNowNs() + std::chrono::nanoseconds(d).count();
}

// A connection to the listener's address ("127.0.0.1:port").
Result<Socket> dial(const std::string& address) {
  // The last colon separates the port. The caller owns the socket that comes back.
  const std::size_t colon = address.rfind(':');
  auto to = LookupStream(address.substr(0, colon), address.substr(colon + 1), Family::kIPv4, true);
  if (!to.ok()) return to.error();
  return ConnectStream(to->front(), in(10s), 0s, nullptr);
}

// Owns a listener on a port the system picks (port 0). A constructor cannot use ASSERT, so a
// failure leaves s at kNoSocket and each test checks that first.
struct Listening {
  explicit Listening(const std::string& host = "127.0.0.1") {
    auto l = ListenStream(host, "0");
    EXPECT_TRUE(l.ok()) << l.error().Text();
    if (l.ok()) s = *l;
  }
  ~Listening() { CloseSocket(s); }
  Socket s = kNoSocket;
};

TEST(SocketsPosix, ListensOnThePortTheSystemPicksAndAcceptsReadyPeers) {
  Listening l;
  ASSERT_NE(l.s, kNoSocket);
  const std::string address = LocalAddressText(l.s);
  // rfind with position 0 looks only at the start, which makes it a prefix test.
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  EXPECT_NE(address, "127.0.0.1:0");

  // The system completes the connection in the listener's backlog, so one thread can connect first
  // and accept afterwards.
  auto c = dial(address);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  auto peer = AcceptStream(l.s, nullptr);
  ASSERT_TRUE(peer.ok()) << peer.error().Text();
  // The two ends agree on the address, which shows that the accepted peer is this very connection.
  EXPECT_EQ(RemoteAddressText(*peer), LocalAddressText(*c));
  EXPECT_TRUE(::fcntl(static_cast<int>(*peer), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(static_cast<int>(*peer), F_GETFD) & FD_CLOEXEC);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(static_cast<int>(*peer), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);

  // WaitReady asks for a flag; it stays false here.
  const std::atomic<bool> stop{false};
  IoResult w = Send(*c, std::string_view("hello"));
  ASSERT_TRUE(w.err.ok()) << w.err.Text();
  ASSERT_TRUE(WaitReady(*peer, false, in(10s), stop).ok());
  char got[8] = {};
  IoResult r = Receive(*peer, got);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(std::string(got, r.n), "hello");
  CloseSocket(*peer);
  CloseSocket(*c);
}

TEST(SocketsPosix, EveryAddressWhenTheHostIsEmpty) {
  Listening l("");
  ASSERT_NE(l.s, kNoSocket);
  const std::string address = LocalAddressText(l.s);
  // Which form appears depends on whether the system listens by IPv4 or IPv6.
  EXPECT_TRUE(address.rfind("0.0.0.0:", 0) == 0 || address.rfind("[::]:", 0) == 0) << address;
}

TEST(SocketsPosix, APortInUseIsTold) {
  Listening held;
  ASSERT_NE(held.s, kNoSocket);
  const std::string address = LocalAddressText(held.s);
  // The first listener is still open, so the port is taken when the second asks for it.
  auto again = ListenStream("127.0.0.1", address.substr(address.rfind(':') + 1));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "bind: Address already in use");
}

TEST(SocketsPosix, AWakeOrAShutdownEndsAPendingAccept) {
  struct Case {
    const char* name;
    bool wake;  // else ShutdownBoth on the listener
  } cases[] = {{"wake", true}, {"shutdown", false}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Listening l;
    ASSERT_NE(l.s, kNoSocket);
    WaitInterrupt stop;
    // Accepts on another thread, since the call blocks with no peer waiting.
    auto pending = std::async(std::launch::async, [&] { return AcceptStream(l.s, &stop); });
    // Still pending after 100 ms: the accept is really waiting, so what ends it is the step that
    // follows.
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    if (tc.wake) {
      stop.Wake();
    } else {
      // The descriptor stays open until Listening closes it, so its number cannot be reused while
      // the other thread still waits on it.
      ShutdownBoth(l.s);
    }
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto got = pending.get();
    ASSERT_FALSE(got.ok());
    if (tc.wake) {
      EXPECT_EQ(got.error().Text(), kCanceledText);
    } else {
      // A shut-down listener refuses new peers.
      EXPECT_FALSE(dial(LocalAddressText(l.s)).ok());
    }
  }
}

// Lowers the descriptor limit so that no new descriptor can be made, for as long as it lives.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest = ::dup(0);  // the lowest free descriptor number
    if (lowest < 0) return;
    ::close(lowest);
    rlimit low = saved_;
    // The limit is one above the highest number allowed: if 7 is the lowest free one, a limit of 7
    // permits 0 to 6, all of them in use.
    low.rlim_cur = static_cast<rlim_t>(lowest);
    // Only the soft limit changes; the hard one stays, so the destructor may raise it again
    // without special rights.
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // Must be checked before the test relies on the shortage, as the constructor can only record a
  // failure.
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(SocketsPosix, RunningOutOfDescriptorsIsAPassingFailureAndThePeerWaits) {
  Listening l;
  ASSERT_NE(l.s, kNoSocket);
  // Connects before the limit drops, since the client's socket needs a descriptor too.
  auto c = dial(LocalAddressText(l.s));
  ASSERT_TRUE(c.ok()) << c.error().Text();
  {
    NoFreeDescriptors limit;
    ASSERT_TRUE(limit.Ok());
    // The connection is already waiting, so the lack of a descriptor is what makes this fail.
    auto failed = AcceptStream(l.s, nullptr);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), ErrorCode::kUnavailable);
    EXPECT_EQ(failed.error().Text(), "Too many open files");
  }
  // With the limit restored, the same connection is accepted: the failed attempt left it in the
  // queue.
  auto peer = AcceptStream(l.s, nullptr);
  ASSERT_TRUE(peer.ok()) << peer.error().Text();
  EXPECT_EQ(RemoteAddressText(*peer), LocalAddressText(*c));
  CloseSocket(*peer);
  CloseSocket(*c);
}

}  // namespace
}  // namespace px::platform
