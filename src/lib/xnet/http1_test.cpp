// The HTTP/1 answer reader over connections that hand the server's bytes out in pieces of
// every size, as a network may split them.

#include "xnet/http1.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/xnet/scripted_conn.h"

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
      {"two chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n1\r\n\n\r\n0\r\n\r\n",
       "{}\n"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1, 2, 3, 4, 5, 7, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      testing::ScriptedConn conn(c.answer, piece);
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
  testing::ScriptedConn conn(answer, 1);
  auto r = ReadResponse(conn, false, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unexpected EOF");
}

// A connection that hands out a fixed prefix and then the same pattern for ever, as a hostile
// server can: the reader must give up at its bound, not when memory runs out.
class EndlessConn final : public conn::Conn {
 public:
  EndlessConn(std::string prefix, std::string pattern)
      : prefix_(std::move(prefix)), pattern_(std::move(pattern)) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    for (char& b : buf) {
      b = at_ < prefix_.size() ? prefix_[at_] : pattern_[(at_ - prefix_.size()) % pattern_.size()];
      ++at_;
    }
    return buf.size();
  }
  Result<std::size_t> Write(std::span<const char> d) override { return d.size(); }
  Error Close() override { return Error(); }
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "127.0.0.1:2"; }
  Error SetDeadline(conn::Clock::time_point) override { return Error(); }
  Error SetReadDeadline(conn::Clock::time_point) override { return Error(); }
  Error SetWriteDeadline(conn::Clock::time_point) override { return Error(); }
  std::size_t Total() const { return at_; }

 private:
  std::string prefix_, pattern_;
  std::size_t at_ = 0;
};

// Every part of an answer counts against the bound: without one, an endless chunk extension or
// trailer section is read into memory until the process runs out of it.
TEST(ReadResponse, EndlessAnswersStopAtTheBound) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string prefix, pattern;
  } cases[] = {
      {"chunk extension", chunked + "1;x=", "a"},
      {"last chunk's extension", chunked + "0;x=", "a"},
      {"trailers", chunked + "0\r\n", "a:b\r\n"},
      {"chunks", chunked, "10\r\n0123456789abcdef\r\n"},
      {"unannounced body", "HTTP/1.1 200 OK\r\n\r\n", "a"},
      {"informational answers", "", "HTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessConn conn(c.prefix, c.pattern);
    auto r = ReadResponse(conn, false, nullptr, 100 * 1024);
    ASSERT_FALSE(r.ok());
    if (std::string_view(c.name) == "informational answers") {
      EXPECT_EQ(r.error().Text(), "too many 1xx informational responses");
    } else {
      EXPECT_EQ(r.error().Text(), "answer larger than 102400 bytes");
    }
    EXPECT_LE(conn.Total(), 100u * 1024);
  }
}

TEST(ReadResponse, TheBoundCoversTheWholeAnswerToTheByte) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4;ext=1\r\nbody\r\n0\r\nX-Sum: 1\r\n\r\n";
  testing::ScriptedConn exact(answer, 7);
  auto r = ReadResponse(exact, false, nullptr, answer.size());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->body, "body");
  // Trailers are read but not kept.
  EXPECT_EQ(r->Get("X-Sum"), "");
  EXPECT_EQ(r->Get("Transfer-Encoding"), "chunked");

  testing::ScriptedConn over(answer, 7);
  r = ReadResponse(over, false, nullptr, answer.size() - 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "answer larger than " + std::to_string(answer.size() - 1) + " bytes");

  // An announced body beyond the bound is refused before it is read.
  const std::string announced = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
  testing::ScriptedConn big(announced, 64);
  r = ReadResponse(big, false, nullptr, 4096);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "answer body larger than 4096 bytes");
}

}  // namespace
}  // namespace px::xnet
