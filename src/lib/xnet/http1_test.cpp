// The HTTP/1 answer reader over connections that hand the server's bytes out in pieces of
// every size, as a network may split them.

#include <gtest/gtest.h>

#include <string>

#include "xnet/http1.h"
#include "xnet/xnettest/scripted_conn.h"

namespace px::xnet {
namespace {

TEST(ReadResponse, ChunkedBodiesInAnyPieces) {
  struct Case {
    const char* name;
    std::string answer;
    std::string body;
  } cases[] = {
      {"empty body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"empty body with a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\r\n\r\n", ""},
      {"two chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n1\r\n\n\r\n0\r\n\r\n",
       "{}\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 2, 3, 4, 5, 7, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      xnettest::ScriptedConn conn(c.answer, piece);
      auto r = ReadResponse(conn, false, nullptr);
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->status_code, 200);
      EXPECT_EQ(r->body, c.body);
    }
  }
}

// A fuzzed answer: an empty chunked body whose last chunk is followed by broken trailers,
// arriving a byte at a time. Builds with assertions used to abort inside the parser.
TEST(ReadResponse, BrokenTrailersOfAnEmptyChunkedBodyAreAnError) {
  const std::string answer =
      "HTTP/1.1 200 OK\xea\xea\xea\xeaZZZZZZ\xea\xea\xea\xea\xea\xea-\r\n"
      "Transfer-Encoding: chunked\r\n\r\n0\r\n.d\r\n\x0f\n0\r;;;;";
  xnettest::ScriptedConn conn(answer, 1);
  auto r = ReadResponse(conn, false, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unexpected EOF");
}

}  // namespace
}  // namespace px::xnet
