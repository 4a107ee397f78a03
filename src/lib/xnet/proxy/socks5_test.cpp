#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/base/free_port.h"
#include "testing/xnet/peers.h"
#include "xnet/conn/tcp.h"
#include "xnet/proxy/proxy.h"

namespace px::xnet::proxy {
namespace {

using namespace std::chrono_literals;
using Bytes = std::string;

// One step of a scripted SOCKS5 server: read n bytes from the client, or send bytes. After
// the last step the server ends its side of the stream.
struct Step {
  enum Kind { kRead, kSend } kind;
  std::size_t n = 0;
  Bytes data;
};
Step Read(std::size_t n) { return {Step::kRead, n, {}}; }
Step Send(Bytes b) { return {Step::kSend, 0, std::move(b)}; }

// A loopback server that plays a script to one client, records what the client sent and
// whether the client closed the connection after the script. Every wait is bounded.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> script) {
    done_ = std::async(std::launch::async, [this, script = std::move(script)] { play(script); });
  }
  ~ScriptedServer() {
    ::shutdown(l_.fd, SHUT_RDWR);
    if (done_.valid()) done_.wait_for(15s);
  }
  std::string Addr() const { return l_.Address(); }
  // What the client sent, and whether it then closed the connection.
  std::pair<Bytes, bool> Result() {
    done_.wait_for(15s);
    return {received_, clientClosed_};
  }

 private:
  void play(const std::vector<Step>& script) {
    int c = ::accept(l_.fd, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (const auto& s : script) {
      if (s.kind == Step::kSend) {
        ::send(c, s.data.data(), s.data.size(), MSG_NOSIGNAL);
        continue;
      }
      std::string buf(s.n, '\0');
      std::size_t got = 0;
      while (got < s.n) {
        ssize_t n = ::recv(c, buf.data() + got, s.n - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      received_ += buf.substr(0, got);
      if (got < s.n) break;
    }
    // End of script: the client sees the end of the stream, then should close its side.
    ::shutdown(c, SHUT_WR);
    char b;
    clientClosed_ = ::recv(c, &b, 1, 0) == 0;
    ::close(c);
  }

  testing::Listener l_;
  Bytes received_;
  bool clientClosed_ = false;
  std::future<void> done_;
};

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b += static_cast<char>(x);
  return b;
}

SOCKS5 dialer(const std::string& proxy, Auth auth = {}) {
  return SOCKS5("tcp", proxy, Direct(), std::move(auth));
}

TEST(SOCKS5, RequestBytesForEachDestinationForm) {
  Bytes ok = B({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
  struct Case {
    const char* dest;
    Bytes request;
  } cases[] = {
      {"127.0.0.1:443", B({5, 1, 0, 1, 127, 0, 0, 1, 1, 0xbb})},
      {"[::1]:443", B({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb})},
      {"api.example.test:8443", B({5, 1, 0, 3, 16}) + "api.example.test" + B({0x20, 0xfb})},
      {"[::ffff:10.0.0.1]:+80", B({5, 1, 0, 1, 10, 0, 0, 1, 0, 80})},
  };
  for (const auto& c : cases) {
    ScriptedServer s({Read(3), Send(B({5, 0})), Read(c.request.size()), Send(ok)});
    auto d = dialer(s.Addr());
    auto conn = d.Dial("tcp", c.dest);
    ASSERT_TRUE(conn.ok()) << c.dest << ": " << conn.error().Text();
    (void)(*conn)->Close();
    EXPECT_EQ(s.Result().first, B({5, 1, 0}) + c.request) << c.dest;
  }
}

TEST(SOCKS5, GreetingAndAuthentication) {
  // With a user name both methods are offered; the chosen one sends the credentials.
  ScriptedServer s({Read(4), Send(B({5, 2})), Read(6), Send(B({1, 0})), Read(10),
                    Send(B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}))});
  auto d = dialer(s.Addr(), {"u", "pw"});
  ASSERT_TRUE(d.Dial("tcp", "1.2.3.4:80").ok());
  EXPECT_EQ(s.Result().first.substr(0, 10), B({5, 2, 0, 2, 1, 1, 'u', 2, 'p', 'w'}));

  // A user name of 256 bytes cannot be sent: only "no authentication" is offered.
  ScriptedServer s2({Read(3), Send(B({5, 0})), Read(10), Send(B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}))});
  auto d2 = dialer(s2.Addr(), {std::string(256, 'u'), "pw"});
  ASSERT_TRUE(d2.Dial("tcp", "1.2.3.4:80").ok());
  EXPECT_EQ(s2.Result().first.substr(0, 3), B({5, 1, 0}));

  // A proxy that picks user/password without a user name gets empty credentials.
  ScriptedServer s3({Read(3), Send(B({5, 2})), Read(3), Send(B({1, 0})), Read(10),
                     Send(B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}))});
  auto d3 = dialer(s3.Addr());
  ASSERT_TRUE(d3.Dial("tcp", "1.2.3.4:80").ok());
  EXPECT_EQ(s3.Result().first.substr(0, 6), B({5, 1, 0, 1, 0, 0}));
}

TEST(SOCKS5, EveryHandshakeFailureHasItsTextAndClosesTheConnection) {
  const Bytes greet = B({5, 0});
  struct Case {
    const char* name;
    std::vector<Step> script;
    const char* text;  // after "proxy: "; %s stands for the proxy address
    Auth auth = {};
  } cases[] = {
      {"version", {Read(3), Send(B({4, 0}))}, "SOCKS5 proxy at %s has unexpected version 4"},
      {"no method", {Read(3), Send(B({5, 0xff}))}, "SOCKS5 proxy at %s requires authentication"},
      {"greeting eof", {Read(3)}, "failed to read greeting from SOCKS5 proxy at %s: EOF"},
      {"greeting short",
       {Read(3), Send(B({5}))},
       "failed to read greeting from SOCKS5 proxy at %s: unexpected EOF"},
      {"auth rejected",
       {Read(4), Send(B({5, 2})), Read(5), Send(B({1, 1}))},
       "SOCKS5 proxy at %s rejected username/password",
       {"u", "p"}},
      {"auth eof",
       {Read(4), Send(B({5, 2})), Read(5)},
       "failed to read authentication reply from SOCKS5 proxy at %s: EOF",
       {"u", "p"}},
      {"refused",
       {Read(3), Send(greet), Read(10), Send(B({5, 5, 0, 1}))},
       "SOCKS5 proxy at %s failed to connect: connection refused"},
      {"general",
       {Read(3), Send(greet), Read(10), Send(B({5, 1, 0, 1}))},
       "SOCKS5 proxy at %s failed to connect: general failure"},
      {"ttl",
       {Read(3), Send(greet), Read(10), Send(B({5, 6, 0, 1}))},
       "SOCKS5 proxy at %s failed to connect: TTL expired"},
      {"atyp reply",
       {Read(3), Send(greet), Read(10), Send(B({5, 8, 0, 1}))},
       "SOCKS5 proxy at %s failed to connect: address type not supported"},
      {"code 42",
       {Read(3), Send(greet), Read(10), Send(B({5, 42, 0, 1}))},
       "SOCKS5 proxy at %s failed to connect: unknown error"},
      {"connect eof",
       {Read(3), Send(greet), Read(10), Send(B({5, 0}))},
       "failed to read connect reply from SOCKS5 proxy at %s: unexpected EOF"},
      {"atyp",
       {Read(3), Send(greet), Read(10), Send(B({5, 0, 0, 7}))},
       "got unknown address type 7 from SOCKS5 proxy at %s"},
      {"domain length",
       {Read(3), Send(greet), Read(10), Send(B({5, 0, 0, 3}))},
       "failed to read domain length from SOCKS5 proxy at %s: EOF"},
      {"address",
       {Read(3), Send(greet), Read(10), Send(B({5, 0, 0, 4, 0, 0}))},
       "failed to read address from SOCKS5 proxy at %s: unexpected EOF"},
      {"port",
       {Read(3), Send(greet), Read(10), Send(B({5, 0, 0, 1, 1, 2, 3, 4, 0}))},
       "failed to read port from SOCKS5 proxy at %s: unexpected EOF"},
  };
  for (auto& c : cases) {
    ScriptedServer s(c.script);
    auto d = dialer(s.Addr(), c.auth);
    auto conn = d.Dial("tcp", "10.0.0.1:80");
    ASSERT_FALSE(conn.ok()) << c.name;
    std::string want = std::string("proxy: ") + c.text;
    want.replace(want.find("%s"), 2, s.Addr());
    EXPECT_EQ(conn.error().Text(), want) << c.name;
    EXPECT_TRUE(s.Result().second) << c.name << ": proxy connection left open";
  }
}

TEST(SOCKS5, LocalErrors) {
  // The proxy is reached first; these fail before any byte is sent.
  ScriptedServer s({});
  auto d = dialer(s.Addr());
  EXPECT_EQ(d.Dial("udp", "h:1").error().Text(),
            "proxy: no support for SOCKS5 proxy connections of type udp");
  EXPECT_EQ(d.Dial("tcp", "h:http").error().Text(), "proxy: failed to parse port number: http");
  EXPECT_EQ(d.Dial("tcp", "h:0").error().Text(), "proxy: port number out of range: 0");
  EXPECT_EQ(d.Dial("tcp", "h:65536").error().Text(), "proxy: port number out of range: 65536");
  EXPECT_EQ(d.Dial("tcp", "h").error().Text(), "address h: missing port in address");
  ScriptedServer greets({Read(3), Send(B({5, 0}))});
  std::string longName(256, 'a');
  EXPECT_EQ(dialer(greets.Addr()).Dial("tcp", longName + ":80").error().Text(),
            "proxy: destination hostname too long: " + longName);

  int gone = testing::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(gone);
  EXPECT_EQ(dialer(addr).Dial("tcp", "h:1").error().Text(),
            "dial tcp " + addr + ": connect: Connection refused");
}

TEST(SOCKS5, CancelEndsAHandshakeThePeerNeverAnswers) {
  ScriptedServer s({Read(4)});  // the greeting has 3 bytes: silence until the client gives up
  auto d = dialer(s.Addr());
  conn::CancelHandle ctx;
  auto f = std::async(std::launch::async, [&] { return d.DialContext(&ctx, "tcp", "h:1"); });
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout);
  ctx.Cancel();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto r = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Text().starts_with("proxy: failed to read greeting from SOCKS5 proxy at " +
                                           s.Addr() + ": "))
      << r.error().Text();
}

// A loopback echo server for traffic through a real proxy.
struct Echo {
  testing::Listener l;
  int port = l.port;
  std::thread t;
  Echo() {
    t = std::thread([this] {
      for (;;) {
        int c = ::accept(l.fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[256];
        ssize_t n;
        while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) ::send(c, buf, n, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~Echo() {
    ::shutdown(l.fd, SHUT_RDWR);
    t.join();
  }
};

std::string roundTrip(Conn& c, const std::string& msg) {
  if (!c.Write(std::span<const char>(msg.data(), msg.size())).ok()) return "write failed";
  std::string got(msg.size(), '\0');
  Error e = conn::ReadFull(c, got);
  return !e.ok() ? e.Text() : got;
}

TEST(SOCKS5, ThroughMicrosocks) {
  Echo echo;
  auto open = testing::StartMicrosocks();
  ASSERT_NE(open.port, 0) << "microsocks did not start";
  // The name goes to the proxy unresolved; microsocks resolves it.
  for (const std::string dest : {"127.0.0.1", "localhost"}) {
    auto c = dialer(open.Address()).Dial("tcp", dest + ":" + std::to_string(echo.port));
    ASSERT_TRUE(c.ok()) << c.error().Text();
    EXPECT_EQ(roundTrip(**c, "hello " + dest), "hello " + dest);
  }

  auto authed = testing::StartMicrosocks("alice", "s3cret");
  ASSERT_NE(authed.port, 0);
  std::string dest = "127.0.0.1:" + std::to_string(echo.port);
  auto good = dialer(authed.Address(), {"alice", "s3cret"}).Dial("tcp", dest);
  ASSERT_TRUE(good.ok()) << good.error().Text();
  EXPECT_EQ(roundTrip(**good, "authed"), "authed");

  auto wrong = dialer(authed.Address(), {"alice", "wrong"}).Dial("tcp", dest);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(),
            "proxy: SOCKS5 proxy at " + authed.Address() + " rejected username/password");
  EXPECT_EQ(wrong.error().Text().find("wrong"), std::string::npos);

  auto none = dialer(authed.Address()).Dial("tcp", dest);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(),
            "proxy: SOCKS5 proxy at " + authed.Address() + " requires authentication");

  int closed = testing::FreePort();
  auto refused = dialer(open.Address()).Dial("tcp", "127.0.0.1:" + std::to_string(closed));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Text().starts_with("proxy: SOCKS5 proxy at " + open.Address() +
                                                 " failed to connect: "))
      << refused.error().Text();
}

}  // namespace
}  // namespace px::xnet::proxy
