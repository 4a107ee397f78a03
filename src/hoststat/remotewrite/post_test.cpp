/*
 * Covers the sorting of answers, the parsing of Retry-After, the Authorization value and one real
 * request over loopback. The first three are tables or direct calls that pass in fixed times, so
 * they depend on neither the clock nor the network. The last starts a local HTTP server, records
 * what its handler receives and compares that with what Post was given.
 */
#include "hoststat/remotewrite/post.h"

#include <gtest/gtest.h>

#include <mutex>

#include "testing/http/httploop.h"

namespace px::remotewrite {
namespace {

using namespace std::chrono_literals;

xnet::Response answer(int code, std::string status, std::string body = "",
                      std::vector<xnet::Header> headers = {}) {
  xnet::Response r;
  r.status_code = code;
  // The status text carries the code as well, as in \"204 No Content\", and Classify puts it after
  // \"HTTP \" as it stands.
  r.status = std::to_string(code) + " " + status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(PostTest, AnswersAreSortedIntoDeliveredRetryAndRefused) {
  const auto now = std::chrono::system_clock::from_time_t(1767312000);  // 2026-01-02 00:00:00
  struct Case {
    Result<xnet::Response> answer;
    Outcome outcome;
    std::string reason;
    std::optional<std::chrono::seconds> retryAfter;
  };
  // The trailing newline after \"boom\" and the \\x01 after \"sample\" must vanish from the
  // reason. The 429 case spells its header in lower case, so the lookup has to ignore case; its
  // date is one minute after now, hence 60s. The 302 is refused, not followed.
  const Case cases[] = {
      {answer(200, "OK"), Outcome::kDelivered, "", std::nullopt},
      {answer(204, "No Content"), Outcome::kDelivered, "", std::nullopt},
      {Error("Post \"http://127.0.0.1:1/w\": connection refused"), Outcome::kRetry,
       "Post \"http://127.0.0.1:1/w\": connection refused", std::nullopt},
      {answer(500, "Internal Server Error", "boom\n"), Outcome::kRetry,
       "HTTP 500 Internal Server Error: boom", std::nullopt},
      {answer(503, "Service Unavailable", "", {{"Retry-After", "7"}}), Outcome::kRetry,
       "HTTP 503 Service Unavailable", 7s},
      {answer(429, "Too Many Requests", "", {{"retry-after", "Fri, 02 Jan 2026 00:01:00 GMT"}}),
       Outcome::kRetry, "HTTP 429 Too Many Requests", 60s},
      {answer(400, "Bad Request", "out of order sample\x01"), Outcome::kRefused,
       "HTTP 400 Bad Request: out of order sample", std::nullopt},
      {answer(401, "Unauthorized"), Outcome::kRefused, "HTTP 401 Unauthorized", std::nullopt},
      {answer(413, "Payload Too Large"), Outcome::kRefused, "HTTP 413 Payload Too Large",
       std::nullopt},
      {answer(302, "Found", "", {{"Location", "http://elsewhere/"}}), Outcome::kRefused,
       "HTTP 302 Found", std::nullopt},
  };
  for (const Case& c : cases) {
    const PostResult r = Classify(c.answer, now);
    EXPECT_EQ(r.outcome, c.outcome) << r.reason;
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.retryAfter, c.retryAfter) << r.reason;
    // The failed transport case has no response to read, so its status must be 0.
    EXPECT_EQ(r.status, c.answer.ok() ? c.answer->status_code : 0);
  }
}

TEST(PostTest, RetryAfterTakesSecondsOrADate) {
  const auto now = std::chrono::system_clock::from_time_t(1767312000);  // 2026-01-02 00:00:00
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> want;
  };
  // Twenty digits hit the cap instead of overflowing. \"-5\" and \"1.5\" are not all digits and do
  // not have the length of a date. The last three are 29 characters long but fail on the month
  // name, the zone and the hour in turn.
  const Case cases[] = {
      {"0", 0s},
      {" 120 ", 120s},
      {"99999999999999999999", 999999999s},
      {"Fri, 02 Jan 2026 00:00:30 GMT", 30s},
      {"Sat, 03 Jan 2026 00:00:00 GMT", 86400s},
      {"Thu, 01 Jan 2026 23:00:00 GMT", 0s},  // in the past
      {"Thu, 29 Feb 2024 12:00:00 GMT", 0s},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Fri, 02 Foo 2026 00:00:30 GMT", std::nullopt},
      {"Fri, 02 Jan 2026 00:00:30 UTC", std::nullopt},
      {"Fri, 02 Jan 2026 25:00:30 GMT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRetryAfter(c.value, now), c.want) << c.value;
}

TEST(PostTest, AuthorizationValues) {
  EXPECT_EQ(Authorization("", "", ""), "");
  EXPECT_EQ(Authorization("tok", "", ""), "Bearer tok");
  // The Basic inputs are 9, 19 and 2 bytes long, leaving 0, 1 and 2 bytes over a multiple of
  // three, so they cover no padding, two signs and one.
  EXPECT_EQ(Authorization("", "user", "pass"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(Authorization("", "Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // A user name with an empty password still gives a Basic value, colon included.
  EXPECT_EQ(Authorization("", "u", ""), "Basic dTo=");
}

// The request as a receiver sees it.
TEST(PostTest, SendsTheProtocolHeadersAndTheBodyAsItIs) {
  httplib::Server server;
  // The handler runs on a server thread while the test body reads the same variables, so both
  // sides take this lock.
  std::mutex mu;
  httplib::Headers seen;
  std::string seenBody, seenPath;
  server.Post("/api/v1/write", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen = req.headers;
    seenBody = req.body;
    seenPath = req.path;
    res.status = 204;
  });
  // A port picked by the system avoids clashes with whatever else is running on the machine.
  const int port = server.bind_to_any_port("127.0.0.1");
  httploop::Loop loop;
  loop.Start(server);

  // The null transport makes the request use the process-wide one.
  Endpoint e{"http://127.0.0.1:" + std::to_string(port) + "/api/v1/write", "Bearer s3cret",
             "px-hoststat/1.7.919", nullptr};
  // The length is given because the text starts with a zero byte; without it the string would be
  // empty. The zero and 0xff bytes show that the body is sent as binary.
  const std::string body("\x00\x01snappy\xff", 9);
  const PostResult r = Post(e, body, 10s);
  EXPECT_EQ(r.outcome, Outcome::kDelivered) << r.reason;
  EXPECT_EQ(r.status, 204);
  // The handler's writes are read from here on.
  std::lock_guard lock(mu);
  EXPECT_EQ(seenPath, "/api/v1/write");
  EXPECT_EQ(seenBody, body);
  auto header = [&](const std::string& name) {
    auto it = seen.find(name);
    return it == seen.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(header("Content-Encoding"), "snappy");
  EXPECT_EQ(header("X-Prometheus-Remote-Write-Version"), "0.1.0");
  EXPECT_EQ(header("User-Agent"), "px-hoststat/1.7.919");
  EXPECT_EQ(header("Authorization"), "Bearer s3cret");
  // Two bytes, the six letters and the final 0xff make 9.
  EXPECT_EQ(header("Content-Length"), "9");
}

}  // namespace
}  // namespace px::remotewrite
