/*
 * Runs a MetricsServer on a loopback port and talks to it over real TCP connections. The fixture
 * starts the server with a stub page and a thread for Serve, and dial opens clients to it. The
 * tests send raw requests with ask, which parses a single answer, and use closedByServer to see
 * whether the server has hung up. They cover formats, other paths and methods, time and size
 * limits, and the bound on connections.
 */
#include "hoststat/prom/server.h"

#include <gtest/gtest.h>

#include <thread>

#include "xnet/conn/tcp.h"

namespace px::prom {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using xnet::conn::TCPConn;

struct Answer {
  std::string head;  // status line and fields
  std::string body;
  int status = 0;
};

// Reads one answer (`noBody`: to HEAD); status 0 when the server closed the connection first.
Answer readAnswer(TCPConn& c, bool noBody = false) {
  (void)c.SetReadDeadline(xnet::conn::Clock::now() + seconds(20));
  std::string buf;
  char chunk[4096];
  std::size_t end;
  // Reads until the blank line has come; what was read beyond it is the start of the body. Since
  // buf is local, requests must be sent one at a time, or part of the next answer would be lost.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    Result<std::size_t> n = c.Read(chunk);
    if (!n.ok() || *n == 0) return {};
    buf.append(chunk, *n);
  }
  Answer a;
  a.head = buf.substr(0, end);
  // The code follows "HTTP/1.1 ", which is nine characters.
  a.status = std::stoi(a.head.substr(9, 3));
  const std::size_t cl = a.head.find("Content-Length: ");
  const std::size_t length =
      cl == std::string::npos || noBody ? 0 : std::stoul(a.head.substr(cl + 16));
  a.body = buf.substr(end + 4);
  while (a.body.size() < length) {
    Result<std::size_t> n = c.Read(chunk);
    // An early end returns the short body, which then fails the caller's comparison.
    if (!n.ok() || *n == 0) break;
    a.body.append(chunk, *n);
  }
  return a;
}

Answer ask(TCPConn& c, const std::string& request) {
  if (!c.Write(request).ok()) return {};
  // An answer to HEAD announces a length but sends no body; waiting for one would last until the
  // deadline.
  return readAnswer(c, request.starts_with("HEAD "));
}

// True when the server closes the connection (within a generous bound).
bool closedByServer(TCPConn& c) {
  (void)c.SetReadDeadline(xnet::conn::Clock::now() + seconds(20));
  char b[256];
  for (;;) {
    Result<std::size_t> n = c.Read(b);
    // Any error but a timeout counts as closed, since the server's close may also show up as a
    // reset.
    if (!n.ok()) return n.error().Text().find("i/o timeout") == std::string::npos;
    if (*n == 0) return true;
  }
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    // Port 0 lets the system pick a free port, which dial then learns from Addr.
    auto l = xnet::conn::TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.ok()) << l.error().Text();
    server_ = std::make_unique<MetricsServer>(
        std::move(*l),
        [](Format f, std::string& out) {
          // The two bodies differ, so a test can tell from the text which format was rendered.
          out += f == Format::kOpenMetrics ? "om page\n# EOF\n" : "text page\n";
        },
        options);
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  std::unique_ptr<TCPConn> dial() {
    auto c = xnet::conn::DialTCP("tcp", server_->Addr(), {seconds(10)});
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c.ok() ? std::move(*c) : nullptr;
  }
  void TearDown() override {
    // Null when the test never started a server; then there is no thread to join either.
    if (!server_) return;
    // Close makes Serve return. Without it the join would wait forever, and a thread destroyed
    // unjoined ends the process.
    server_->Close();
    serving_.join();
  }
  std::unique_ptr<MetricsServer> server_;
  std::thread serving_;
};

TEST_F(ServerTest, ServesThePageInTheAskedFormatOverOneConnection) {
  start();
  auto c = dial();
  ASSERT_TRUE(c);
  Answer text = ask(*c, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(text.status, 200);
  EXPECT_NE(text.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
            std::string::npos);
  EXPECT_EQ(text.body, "text page\n");
  Answer om = ask(*c,
                  "GET /metrics HTTP/1.1\r\nAccept: application/openmetrics-text;version=1.0.0,"
                  "text/plain;version=0.0.4;q=0.5\r\n\r\n");
  EXPECT_EQ(om.status, 200);
  EXPECT_NE(om.head.find("Content-Type: application/openmetrics-text; version=1.0.0"),
            std::string::npos);
  EXPECT_EQ(om.body, "om page\n# EOF\n");
  Answer head = ask(*c, "HEAD /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // "text page\n" is 10 bytes: HEAD reports the length that GET would send.
  EXPECT_NE(head.head.find("Content-Length: 10"), std::string::npos);
  // Three requests so far, but HEAD is not counted.
  EXPECT_EQ(server_->Scrapes(), 2u);
  // Connection: close is honoured.
  Answer last = ask(*c, "GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(last.status, 200);
  EXPECT_NE(last.head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closedByServer(*c));
}

TEST_F(ServerTest, OtherPathsAndMethods) {
  start();
  auto c = dial();
  ASSERT_TRUE(c);
  EXPECT_EQ(ask(*c, "GET / HTTP/1.1\r\n\r\n").status, 404);
  // The path must match whole, not just begin with "/metrics".
  EXPECT_EQ(ask(*c, "GET /metricsx HTTP/1.1\r\n\r\n").status, 404);
  Answer post = ask(*c, "DELETE /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos);
  // The connection still serves after those.
  EXPECT_EQ(ask(*c, "GET /metrics HTTP/1.1\r\n\r\n").body, "text page\n");
  // A body is refused and the connection closed: the endpoint takes no input.
  EXPECT_EQ(ask(*c, "POST /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd").status, 413);
  // The four body bytes are not taken for another request, because the server hangs up after the
  // refusal.
  EXPECT_TRUE(closedByServer(*c));
  // Neither the 404s nor the 405 nor the 413 counts, only the one page.
  EXPECT_EQ(server_->Scrapes(), 1u);
}

TEST_F(ServerTest, SlowHugeAndTooManyConnectionsAreCut) {
  ServerOptions o;
  // Far below the 20 seconds closedByServer waits, so a cut by the server is told from a test that
  // timed out.
  o.limits.head = milliseconds(300);
  o.limits.idle = milliseconds(300);
  o.limits.maxHeadBytes = 1024;
  o.maxConnections = 2;
  start(o);
  {
    // A head that does not end in time.
    auto slow = dial();
    ASSERT_TRUE(slow);
    // The head has begun but its blank line never comes, so the head limit ends it; the silent
    // connection below meets the idle limit instead.
    ASSERT_TRUE(slow->Write(std::string("GET /metrics HTTP/1.1\r\nHost:")).ok());
    EXPECT_TRUE(closedByServer(*slow));
  }
  {
    // A connection that stays silent.
    auto idle = dial();
    ASSERT_TRUE(idle);
    EXPECT_TRUE(closedByServer(*idle));
  }
  {
    auto huge = dial();
    ASSERT_TRUE(huge);
    // About 4000 bytes against a limit of 1024: the server answers 431 without having read the
    // whole head.
    Answer a = ask(*huge, "GET /metrics HTTP/1.1\r\nX: " + std::string(4000, 'a') + "\r\n\r\n");
    EXPECT_EQ(a.status, 431);
    EXPECT_TRUE(closedByServer(*huge));
  }
}

TEST_F(ServerTest, ConnectionsBeyondTheBoundAreClosedOthersGoOn) {
  ServerOptions o;
  o.maxConnections = 1;
  start(o);
  auto first = dial();
  ASSERT_TRUE(first);
  // The answer shows that the first connection is being served and holds the only place before the
  // second one dials.
  ASSERT_EQ(ask(*first, "GET /metrics HTTP/1.1\r\n\r\n").status, 200);
  auto second = dial();
  ASSERT_TRUE(second);
  EXPECT_TRUE(closedByServer(*second));
  // Turning the second connection away must leave the first one working.
  EXPECT_EQ(ask(*first, "GET /metrics HTTP/1.1\r\n\r\n").status, 200);
}

}  // namespace
}  // namespace px::prom
