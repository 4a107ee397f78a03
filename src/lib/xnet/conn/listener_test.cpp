/*
 * Runs the listener against real loopback sockets, using port 0 so that the system picks a free
 * port. The tests follow a connection from dial to received bytes, check how failures to listen
 * are reported, and close the listener under a waiting Accept.
 */
#include "xnet/conn/listener.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "xnet/conn/addr.h"

namespace px::xnet::conn {
namespace {

using namespace std::chrono_literals;

TEST(TCPListener, TakesPeersAndTellsTheAddressItHolds) {
  auto l = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.error().Text();
  auto hp = SplitHostPort((*l)->Addr());
  ASSERT_TRUE(hp.ok()) << (*l)->Addr();
  EXPECT_EQ(hp->host, "127.0.0.1");
  EXPECT_NE(hp->port, "0");

  // One thread is enough: the system completes the connection in the listen queue before Accept is
  // called.
  auto dialed = DialTCP("tcp", (*l)->Addr(), {.timeout = 10s});
  ASSERT_TRUE(dialed.ok()) << dialed.error().Text();
  auto taken = (*l)->Accept();
  ASSERT_TRUE(taken.ok()) << taken.error().Text();
  EXPECT_EQ((*taken)->RemoteAddr(), (*dialed)->LocalAddr());
  EXPECT_EQ((*taken)->LocalAddr(), (*l)->Addr());

  ASSERT_TRUE((*dialed)->Write(std::span<const char>("ping", 4)).ok());
  char got[4];
  (void)(*taken)->SetReadDeadline(Clock::now() + 10s);
  // ReadFull is used because a single Read may return fewer than the four bytes.
  ASSERT_TRUE(ReadFull(**taken, got).ok());
  EXPECT_EQ(std::string(got, 4), "ping");
}

TEST(TCPListener, FailuresNameTheAddressAndTheStep) {
  auto held = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(held.ok()) << held.error().Text();
  const std::string taken = (*held)->Addr();
  // The first listener still holds the port, so the second must fail in the bind step and say so.
  auto again = TCPListener::Listen(taken);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Text().starts_with("listen tcp " + taken + ": bind: "))
      << again.error().Text();

  // Without a colon the address is refused before a socket is made, hence the different error
  // code.
  auto malformed = TCPListener::Listen("no-port");
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().code(), ErrorCode::kInvalidArgument);
}

TEST(TCPListener, CloseEndsAPendingAcceptAndAllLaterOnes) {
  auto l = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.error().Text();
  TCPListener& listener = **l;
  const std::string closed = "accept tcp " + listener.Addr() + ": use of closed network connection";
  // The future is declared after the listener, so it is destroyed first; its destructor waits for
  // the task, and the task therefore does not outlive the listener it uses.
  auto pending = std::async(std::launch::async, [&] { return listener.Accept(); });
  // Give the accept time to wait; Close must end it however far it got.
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  listener.Close();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto woken = pending.get();
  ASSERT_FALSE(woken.ok());
  EXPECT_EQ(woken.error().Text(), closed);
  auto later = listener.Accept();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().Text(), closed);
  listener.Close();  // a second Close changes nothing
}

}  // namespace
}  // namespace px::xnet::conn
