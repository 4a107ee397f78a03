/*
 * Drives real transports against local servers that play back scripted answers, and checks the
 * bytes sent, the parsed responses and the exact error texts. An empty script stands for a server
 * that stays silent, which the timeout and cancellation tests build on. As each way of stopping a
 * request leaves its own reason in the error, the text shows which limit or cancel call took
 * effect.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "testing/base/free_port.h"
#include "testing/base/log_capture.h"
#include "testing/xnet/peers.h"
#include "testing/xnet/servers.h"
#include "xnet/http.h"

namespace px::xnet {
namespace {

using namespace std::chrono_literals;
using testing::RecordingServer;

// Callers set at most the one timeout under test and leave the other options at their defaults.
std::shared_ptr<Transport> direct(TransportOptions o = {}) {
  auto t = NewTransport(o);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return *t;
}

TEST(Transport, SendsTheRequestAsGiven) {
  // One answer for each of the two requests below, which go over separate connections as each has
  // its own transport.
  RecordingServer server(
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 204 No Content\r\n\r\n"});
  Request post;
  post.method = "POST";
  post.url = server.URL("/api/v2/events?a=1&b=%20");
  // The Content-Length of 999 is wrong on purpose: the body {"x":1} has 7 bytes, and 7 is what
  // must be sent.
  post.headers = {{"Accept", "application/json"},
                  {"Authorization", "Bearer tok"},
                  {"Content-Type", "application/json"},
                  {"Content-Length", "999"}};
  post.body = R"({"x":1})";
  auto r = direct()->RoundTrip(post);
  ASSERT_TRUE(r.ok()) << r.error().Text();

  Request get;
  get.url = server.URL();
  ASSERT_TRUE(direct()->RoundTrip(get).ok());

  auto reqs = server.Requests(2);
  ASSERT_EQ(reqs.size(), 2u);
  std::string host = "127.0.0.1:" + std::to_string(server.Port());
  // Host comes first, then the caller's headers in their order. The query must arrive unchanged,
  // with %20 still encoded.
  EXPECT_EQ(reqs[0], "POST /api/v2/events?a=1&b=%20 HTTP/1.1\r\nHost: " + host +
                         "\r\nAccept: application/json\r\nAuthorization: Bearer tok\r\n"
                         "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"x\":1}");
  // A URL without a path is requested as "/", and a GET without a body sends no Content-Length.
  EXPECT_EQ(reqs[1], "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

TEST(Transport, AnswerForms) {
  struct Case {
    const char* name;
    const char* method;
    std::string answer;
    int code;
    const char* status;
    const char* body;
    // The expected content_length: -1 when the answer states none, as with chunked or
    // read-until-close bodies. HEAD keeps the stated 1234 although no body follows.
    std::int64_t length;
  } cases[] = {
      {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello", 200,
       "200 OK", "hello", 5},
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200,
       "200 OK", "abcde", -1},
      {"until close", "GET", "HTTP/1.1 200 OK\r\n\r\nall of it", 200, "200 OK", "all of it", -1},
      {"empty 204", "POST", "HTTP/1.1 204 No Content\r\n\r\n", 204, "204 No Content", "", -1},
      {"redirect", "GET",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 301,
       "301 Moved Permanently", "", 0},
      {"head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200, "200 OK", "", 1234},
      {"server error", "GET", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops",
       500, "500 Internal Server Error", "oops", 4},
      // Informational answers come before the real one and are not it.
      {"after 1xx", "POST",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad",
       500, "500 Internal Server Error", "bad", 3},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that no leftover of one answer can reach the next.
    RecordingServer server({c.answer});
    Request req;
    req.method = c.method;
    req.url = server.URL("/x");
    auto r = direct()->RoundTrip(req);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->status_code, c.code) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->content_length, c.length) << c.name;
  }
  RecordingServer server({"HTTP/1.1 301 Moved Permanently\r\nLocation: /next\r\n\r\n"});
  Request req;
  req.url = server.URL("/x");
  auto r = direct()->RoundTrip(req);
  ASSERT_TRUE(r.ok());
  // The lookup ignores case: the server sent "Location".
  EXPECT_EQ(r->Get("location"), "/next");
  EXPECT_EQ(server.Requests().size(), 1u);  // the redirect was not followed
}

TEST(Transport, BrokenAnswersAndRequests) {
  struct Case {
    const char* name;
    std::string answer;
    // "EOF" means that the connection ended before any answer, "unexpected EOF" that it ended
    // inside one.
    std::string error;  // after `Get "<url>": `
  } cases[] = {
      {"closed", "-", "EOF"},
      {"cut header", "HTTP/1.1 200 OK\r\nContent-Le", "unexpected EOF"},
      {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "unexpected EOF"},
      {"garbage", "SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP response: bad version"},
      {"endless 1xx",
       [] {
         std::string s;
         // Six informational answers are too many, while the two in AnswerForms are skipped. The
         // 200 behind them must not be returned.
         for (int i = 0; i < 6; i++) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
       }(),
       "too many 1xx informational responses"},
  };
  for (const auto& c : cases) {
    RecordingServer server({c.answer});
    Request req;
    req.url = server.URL("/p");
    auto r = direct()->RoundTrip(req);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), "Get \"" + req.url + "\": " + c.error) << c.name;
  }

  // Requests that must fail without any server. Those to host "h" never need the name to resolve,
  // as the URL or request checks reject them before a dial.
  struct Bad {
    Request req;
    const char* error;
  } bad[] = {
      {{.url = "ftp://h/x"}, "Get \"ftp://h/x\": unsupported protocol scheme \"ftp\""},
      {{.url = "http:///x"}, "Get \"http:///x\": no Host in request URL"},
      {{.url = "https://:8443/api"}, "Get \"https://:8443/api\": no Host in request URL"},
      {{.url = "http://127.0.0.1:99999/"},
       "Get \"http://127.0.0.1:99999/\": parse \"http://127.0.0.1:99999/\": invalid port "
       "\":99999\" after host"},
      {{.url = "http://127.0.0.1:0/"},
       "Get \"http://127.0.0.1:0/\": dial tcp: address 127.0.0.1:0: invalid port"},
      {{.url = "http://h:x/"},
       "Get \"http://h:x/\": parse \"http://h:x/\": invalid port \":x\" after host"},
      {{.method = "GET /x", .url = "http://h/"}, "Get /x \"http://h/\": invalid method \"GET /x\""},
      {{.url = "http://h/", .headers = {{"X", "a\r\nInjected: 1"}}},
       "Get \"http://h/\": invalid header field value for \"X\""},
      {{.url = "http://h/", .headers = {{"X Y", "1"}}},
       "Get \"http://h/\": invalid header field name \"X Y\""},
  };
  for (const auto& b : bad) {
    auto r = direct()->RoundTrip(b.req);
    ASSERT_FALSE(r.ok()) << b.error;
    // The whole text is compared, prefix included: the method "GET /x" appears there as "Get /x".
    // Port 99999 fails while the URL is parsed, whereas port 0 passes that and fails in the
    // dialer.
    EXPECT_EQ(r.error().Text(), b.error);
  }
}

TEST(Transport, TimeLimitCancelsAHungServerAndLogs) {
  RecordingServer server({""});
  // Created before the request so that both log lines of the cancellation are captured.
  testing::LogCapture logs(log::DEBUG);
  Request req;
  req.url = server.URL("/api/v2/hosts/1?x=y");
  // The token is there to be looked for in the log at the end of the test, where it must not
  // appear.
  req.headers = {{"Authorization", "Bearer tok-SECRET"}};
  req.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = direct()->RoundTrip(req);
  ASSERT_FALSE(r.ok());
  // Far above the 300ms limit, so a slow machine doesn't fail the test, yet a request that hangs
  // for good is still told apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r.error().Text(),
            "Get \"" + req.url + "\": request canceled (time limit of 300ms exceeded)");
  // The watcher that cancelled the request logs its second line once the cancellation has
  // returned, which may be just after the request itself has returned.
  auto lines = logs->Messages();
  for (auto until = std::chrono::steady_clock::now() + 10s;
       lines.size() < 2 && std::chrono::steady_clock::now() < until; lines = logs->Messages()) {
    std::this_thread::sleep_for(10ms);
  }
  std::string all = logs->Text();
  // Must be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(lines.size(), 2u) << all;
  EXPECT_EQ(lines[0], "[WARN] Cancelling request with uri \"/api/v2/hosts/1?x=y\"\n");
  const std::string done =
      "[WARN] Request with uri \"/api/v2/hosts/1?x=y\" successfully cancelled after ";
  // The time taken varies, so only the fixed start and the final "s" are checked; "ms" and plain
  // seconds both end that way.
  EXPECT_TRUE(lines[1].starts_with(done) && lines[1].ends_with("s\n")) << lines[1];
  EXPECT_EQ(all.find("tok-SECRET"), std::string::npos);
}

TEST(Transport, ResponseHeaderTimeOut) {
  RecordingServer server({""});
  Request req;
  req.url = server.URL("/");
  // The request itself has no time limit, so only the header timer can produce this error.
  auto r = direct({.response_header_timeout = 200ms})->RoundTrip(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Get \"" + req.url + "\": timeout awaiting response headers");
}

TEST(Transport, TLSHandshakeTimeOut) {
  RecordingServer server({""});  // takes the connection and never speaks TLS
  Request req;
  // The https scheme makes the client wait for the server's side of the handshake, which never
  // comes.
  req.url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  auto r = direct({.tls_handshake_timeout = 200ms})->RoundTrip(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Get \"" + req.url + "\": TLS handshake timeout");
}

TEST(Transport, DialTimeOutAndRefusal) {
  testing::FullListener full;  // its handshakes hang
  std::string addr = full.Address();
  Request req;
  req.url = "http://" + addr + "/";
  auto r = direct({.dial_timeout = 300ms})->RoundTrip(req);
  ASSERT_FALSE(r.ok());
  // The dialer itself reports this timeout, so the text is its "i/o timeout" and not a reason
  // stored by a cancellation.
  EXPECT_EQ(r.error().Text(), "Get \"" + req.url + "\": dial tcp " + addr + ": i/o timeout");

  // Nothing listens on a port just found free, so the system refuses the connection at once
  // instead of letting it hang.
  std::string gone = "127.0.0.1:" + std::to_string(testing::FreePort());
  req.url = "http://" + gone + "/";
  EXPECT_EQ(direct()->RoundTrip(req).error().Text(),
            "Get \"" + req.url + "\": dial tcp " + gone + ": connect: Connection refused");
}

TEST(Transport, CancelHandleAndCancelRequest) {
  auto t = direct();
  // Both ways must give the caller the same error; they differ only in the log, which
  // CancelRequest writes to and the handle doesn't.
  for (bool viaTransport : {false, true}) {
    RecordingServer server({""});
    testing::LogCapture logs(log::DEBUG);
    Request req;
    req.url = server.URL("/slow");
    req.cancel = std::make_shared<CancelHandle>();
    // The lambda holds req and t by reference. If an ASSERT leaves the loop early, the future from
    // std::async waits for the task in its destructor, before req is destroyed.
    auto f = std::async(std::launch::async, [&] { return t->RoundTrip(req); });
    // With the request seen by the server, the cancellation below hits one that is in flight and
    // waiting for its answer.
    ASSERT_EQ(server.Requests(1).size(), 1u);
    if (viaTransport) {
      t->CancelRequest(req);
    } else {
      req.cancel->Cancel();
    }
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "Get \"" + req.url + "\": request canceled");
    bool logged = logs->Text().find("Cancelling request with uri \"/slow\"") != std::string::npos;
    EXPECT_EQ(logged, viaTransport);
  }
  // A handle cancelled before the request starts stops it at once.
  Request early;
  // Had the dial decided the outcome, the error would begin with "dial tcp"; the expected text
  // shows that the earlier cancellation did.
  early.url = "http://127.0.0.1:1/";
  early.cancel = std::make_shared<CancelHandle>();
  early.cancel->Cancel();
  EXPECT_EQ(t->RoundTrip(early).error().Text(), "Get \"http://127.0.0.1:1/\": request canceled");
}

TEST(Client, AppliesItsTimeLimitToRequestsWithoutAShorterOne) {
  // Two silent answers, one for each of the two calls to Do.
  RecordingServer server({"", ""});
  Client c(direct(), 200ms);
  Request req;
  req.url = server.URL("/");
  // The request sets no timeout, so the client's 200ms applies and is named in the error.
  EXPECT_EQ(c.Do(req).error().Text(),
            "Get \"" + req.url + "\": request canceled (time limit of 200ms exceeded)");
  // Shorter than the client's 200ms, so the request's own limit must win.
  req.timeout = 100ms;
  EXPECT_EQ(c.Do(req).error().Text(),
            "Get \"" + req.url + "\": request canceled (time limit of 100ms exceeded)");
}

}  // namespace
}  // namespace px::xnet
