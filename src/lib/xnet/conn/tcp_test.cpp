#include "xnet/conn/tcp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "testing/xnet/peers.h"

namespace px::xnet::conn {
namespace {

using namespace std::chrono_literals;

using testing::FullListener;
using testing::Listener;

TEST(DialTCP, ExchangesBytesAndReportsEndOfStream) {
  Listener l;
  auto c = DialTCP("tcp", l.Address(), {.timeout = 5s, .keep_alive = 22s});
  ASSERT_TRUE(c.ok()) << c.error().Text();
  // The dial has already succeeded here: the system completes the handshake from the listen
  // backlog, so dialing and accepting can share one thread.
  int peer = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ((*c)->RemoteAddr(), l.Address());
  EXPECT_TRUE((*c)->LocalAddr().starts_with("127.0.0.1:"));

  ASSERT_TRUE((*c)->Write(std::span<const char>("ping", 4)).ok());
  char buf[8] = {};
  ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
  // The peer closes straight after this send. Queued bytes are delivered before the end of the
  // stream, so "pong" must arrive whole before a read sees the end.
  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  ::close(peer);
  char got[4];
  EXPECT_TRUE(ReadFull(**c, got).ok());
  EXPECT_EQ(std::string(got, 4), "pong");
  // The end of the stream is a successful read of 0 bytes from Read, while ReadFull, which needs 4
  // bytes here, turns it into the error "EOF".
  auto eof = (*c)->Read(got);
  ASSERT_TRUE(eof.ok());
  EXPECT_EQ(*eof, 0u);
  EXPECT_EQ(ReadFull(**c, got).Text(), "EOF");
}

TEST(DialTCP, Errors) {
  int port;
  {
    Listener gone;
    port = gone.port;
  }
  std::string addr = "127.0.0.1:" + std::to_string(port);
  const std::string wrapped = "127.0.0.1:" + std::to_string(port + 65536);
  struct Case {
    std::string network, address;
    Error want;
  } cases[] = {
      {"tcp", addr,
       Error(ErrorCode::kUnavailable, "dial tcp " + addr + ": connect: Connection refused")},
      {"udp", addr,
       Error(ErrorCode::kInvalidArgument, "dial udp " + addr + ": unknown network udp")},
      {"tcp", "127.0.0.1",
       Error(ErrorCode::kInvalidArgument, "dial tcp: address 127.0.0.1: missing port in address")},
      // Refused before the system's lookup, which would wrap it around to another port.
      {"tcp", wrapped,
       Error(ErrorCode::kInvalidArgument, "dial tcp: address " + wrapped + ": invalid port")},
      {"tcp", "nosuchhost.invalid:80",
       Error(ErrorCode::kNotFound, "dial tcp: lookup nosuchhost.invalid: no such host")},
  };
  for (const auto& c : cases) {
    Error got = DialTCP(c.network, c.address, {}).error();
    EXPECT_EQ(got, c.want) << got.Text();
    EXPECT_FALSE(IsTimeout(got)) << got.Text();
  }
  EXPECT_EQ(DialTCP("tcp6", addr, {}).error().Text().rfind("dial tcp6: lookup 127.0.0.1: ", 0), 0u);
}

TEST(DialTCP, TimesOutOnAHangingHandshake) {
  FullListener l;
  auto start = Clock::now();
  auto c = DialTCP("tcp", l.Address(), {.timeout = 300ms});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text(), "dial tcp " + l.Address() + ": i/o timeout");
  EXPECT_TRUE(IsTimeout(c.error()));
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(DialTCP, CancelAbandonsTheDial) {
  FullListener l;
  CancelHandle ctx;
  auto f = std::async(std::launch::async,
                      [&] { return DialTCP("tcp", l.Address(), {.timeout = 60s, .ctx = &ctx}); });
  // Still pending after 100 ms, so the cancel below hits a dial in progress. With a 60 s timeout,
  // finishing within 10 s can only come from the cancel.
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  ctx.Cancel();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get().error().Text(), "dial tcp " + l.Address() + ": operation was canceled");

  // A handle cancelled beforehand gives the same error as one cancelled midway.
  CancelHandle done;
  done.Cancel();
  EXPECT_EQ(DialTCP("tcp", l.Address(), {.ctx = &done}).error().Text(),
            "dial tcp " + l.Address() + ": operation was canceled");
}

TEST(TCPConn, ReadDeadlineAndCloseWakeReaders) {
  Listener l;
  auto c = DialTCP("tcp", l.Address(), {});
  ASSERT_TRUE(c.ok());
  int peer = ::accept(l.fd, nullptr, nullptr);
  char buf[4];

  ASSERT_TRUE((*c)->SetReadDeadline(Clock::now() + 50ms).ok());
  auto r = (*c)->Read(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsTimeout(r.error())) << r.error().Text();
  EXPECT_EQ(r.error().Text(),
            "read tcp " + (*c)->LocalAddr() + "->" + l.Address() + ": i/o timeout");

  // An empty time point lifts the deadline. With the expired one still set, the next read would
  // time out instead of blocking until the close.
  ASSERT_TRUE((*c)->SetReadDeadline({}).ok());
  auto blocked = std::async(std::launch::async, [&] { return (*c)->Read(buf); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE((*c)->Close().ok());
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  auto closed = blocked.get();
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(closed.error().Text().ends_with("use of closed network connection"));
  EXPECT_FALSE((*c)->Close().ok());
  EXPECT_FALSE((*c)->Write(std::span<const char>("x", 1)).ok());
  ::close(peer);
}

TEST(TCPConn, WriteDeadlineWhenThePeerDoesNotRead) {
  Listener l;
  auto c = DialTCP("tcp", l.Address(), {});
  ASSERT_TRUE(c.ok());
  int peer = ::accept(l.fd, nullptr, nullptr);
  ASSERT_TRUE((*c)->SetWriteDeadline(Clock::now() + 200ms).ok());
  // 64 MiB is meant to exceed what the socket buffers on both sides take, so Write has to wait for
  // a peer that never reads and runs into its deadline.
  std::string big(64 << 20, 'x');
  auto w = (*c)->Write(std::span<const char>(big.data(), big.size()));
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(IsTimeout(w.error())) << w.error().Text();
  ::close(peer);
}

}  // namespace
}  // namespace px::xnet::conn
