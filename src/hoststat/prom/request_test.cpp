/*
 * Checks the request parser on whole heads and the reader on scripted connections. The parser
 * tests run tables of heads, good ones with the fields expected and bad ones with the status
 * expected. The reader tests feed the same kind of text through a ScriptedConn in pieces of a
 * chosen size, to show that the result does not depend on how the bytes arrive and that an
 * oversized or cut head ends in the right outcome.
 */
#include "hoststat/prom/request.h"

#include <gtest/gtest.h>

#include "xnet/xnettest/scripted_conn.h"

namespace px::prom {
namespace {

TEST(RequestHead, GoodHeads) {
  struct Case {
    const char* head;
    const char* method;
    const char* path;
    const char* accept;
    bool keepAlive;
  };
  // Covers both defaults of keepAlive and a Connection field turning each around, repeated Accept
  // fields joined with a comma, and a zero Content-Length, which announces no body.
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: a", "GET", "/metrics", "", true},
      {"GET /metrics?x=1&y HTTP/1.1", "GET", "/metrics", "", true},
      {"GET /metrics HTTP/1.0", "GET", "/metrics", "", false},
      {"GET /metrics HTTP/1.0\nConnection: Keep-Alive", "GET", "/metrics", "", true},
      {"GET /metrics HTTP/1.1\r\nConnection: foo, close", "GET", "/metrics", "", false},
      {"HEAD / HTTP/1.1\r\naccept: a/b\r\nACCEPT:  c/d ", "HEAD", "/", "a/b,c/d", true},
      {"GET /metrics HTTP/1.1\r\nContent-Length: 0", "GET", "/metrics", "", true},
      {"OPTIONS * HTTP/1.1", "OPTIONS", "*", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    RequestOutcome o = ParseRequestHead(c.head, RequestLimits{});
    // Stops here on a refusal, since the lines below read through the optional.
    ASSERT_TRUE(o.request.has_value()) << o.why;
    EXPECT_EQ(o.request->method, c.method);
    EXPECT_EQ(o.request->path, c.path);
    EXPECT_EQ(o.request->accept, c.accept);
    EXPECT_EQ(o.request->keepAlive, c.keepAlive);
  }
}

TEST(RequestHead, BadHeads) {
  // Each entry breaks one rule. The last is over the default 8192 bytes, and size is checked
  // before syntax, so it gets 431.
  const std::pair<std::string, int> cases[] = {
      {"", 400},
      {"GET /metrics", 400},
      {"GET  /metrics HTTP/1.1", 400},
      {"GET /metrics HTTP/1.1 x", 400},
      {"G(T /metrics HTTP/1.1", 400},
      {"GET metrics HTTP/1.1", 400},
      {"GET /met\x01rics HTTP/1.1", 400},
      {"GET /metrics HTTP/2.0", 505},
      {"GET /metrics HTTP/1.1x", 400},
      {"GET /metrics HTTP/1.1\r\nNo colon", 400},
      {"GET /metrics HTTP/1.1\r\nBad name: x", 400},
      {"GET /metrics HTTP/1.1\r\n folded: x", 400},
      {"GET /metrics HTTP/1.1\r\nX: a\x01", 400},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 5", 413},
      {"POST /metrics HTTP/1.1\r\nContent-Length: x", 413},
      {"POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked", 413},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1", 431},
  };
  for (const auto& [head, status] : cases) {
    // Shortened so that the 9000-byte target does not flood a failure message.
    SCOPED_TRACE(head.substr(0, 60));
    RequestOutcome o = ParseRequestHead(head, RequestLimits{});
    EXPECT_FALSE(o.request.has_value());
    EXPECT_EQ(o.status, status);
    EXPECT_FALSE(o.why.empty());
  }
  RequestLimits few;
  // The request line is not counted, so A and B fit and C is the one refused.
  few.maxFields = 2;
  EXPECT_EQ(ParseRequestHead("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3", few).status, 431);
}

// Requests in turn on one connection, however the network splits them; then the end.
TEST(RequestReader, KeepAliveRequestsInAnyPieces) {
  const std::string bytes =
      "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /other HTTP/1.1\r\nConnection: close\r\n\r\n";
  // Pieces of 1 and 2 split the line ends and the blank lines; 4096 is more than both requests
  // together, so the second can come out of the reader's buffer.
  for (std::size_t piece : {1, 2, 7, 4096}) {
    SCOPED_TRACE(piece);
    xnet::xnettest::ScriptedConn c(bytes, piece);
    RequestReader r(c, RequestLimits{});
    RequestOutcome first = r.Next();
    ASSERT_TRUE(first.request.has_value()) << first.why;
    EXPECT_EQ(first.request->path, "/metrics");
    RequestOutcome second = r.Next();
    ASSERT_TRUE(second.request.has_value()) << second.why;
    EXPECT_EQ(second.request->path, "/other");
    EXPECT_FALSE(second.request->keepAlive);
    // The reader only reports keepAlive and does not act on it, so a third call still reads and
    // meets the end with an empty buffer.
    RequestOutcome end = r.Next();
    EXPECT_FALSE(end.request.has_value());
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.why, "EOF");
  }
}

TEST(RequestReader, HugeAndCutHeads) {
  RequestLimits small;
  small.maxHeadBytes = 64;
  // A head that never ends is refused once it outgrows the bound, not read on.
  const std::string endless = "GET /metrics HTTP/1.1\r\nX: " + std::string(1 << 20, 'a');
  xnet::xnettest::ScriptedConn big(endless, 4096);
  // The reader holds at most 67 bytes here (64 and 3 more) of a head of over a million.
  RequestOutcome o = RequestReader(big, small).Next();
  EXPECT_EQ(o.status, 431);

  xnet::xnettest::ScriptedConn cut("GET /metrics HTTP/1.1\r\nHost:", 5);
  // The peer ends after part of a head: the status is 0 as for a plain end, but the reason differs
  // from "EOF".
  o = RequestReader(cut, RequestLimits{}).Next();
  EXPECT_FALSE(o.request.has_value());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.why, "connection closed inside a request");
}

}  // namespace
}  // namespace px::prom
