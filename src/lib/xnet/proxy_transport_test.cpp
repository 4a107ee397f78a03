// Requests through real proxies on loopback: microsocks (SOCKS5) and tinyproxy (HTTP).

#include <gtest/gtest.h>

#include <map>

#include "testing/base/log_capture.h"
#include "testing/base/temp_dir.h"
#include "testing/xnet/peers.h"
#include "testing/xnet/servers.h"
#include "xnet/http.h"

namespace px::xnet {
namespace {

using testing::ProxyPeer;

std::function<std::string(const std::string&)> envOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

Result<Response> get(TransportOptions o, const std::string& url) {
  auto t = NewTransport(o);
  if (!t.ok()) return t.error();
  Request req;
  req.url = url;
  req.headers = {{"Authorization", "Bearer tok-SECRET"}};
  return (*t)->RoundTrip(req);
}

class ThroughProxies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::TestCerts().ok) GTEST_SKIP() << "openssl could not make test certificates";
    ASSERT_TRUE(web_.Ok() && secure_.Ok());
  }
  std::string httpURL(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(web_.Port()) + "/echo";
  }
  std::string httpsURL(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(secure_.Port()) + "/echo";
  }
  TransportOptions opts(const std::string& proxy) const {
    return {.proxy_uri = proxy, .roots_pem = testing::TestCerts().rootPEM};
  }

  testing::WebServer web_;
  testing::WebServer secure_{testing::TestCerts().leafCert, testing::TestCerts().leafKey};
  testing::TempDir tmp_;
};

TEST_F(ThroughProxies, Socks5FromTheProxyURI) {
  ProxyPeer socks = testing::StartMicrosocks();
  ASSERT_NE(socks.port, 0) << "microsocks did not start";
  auto o = opts("socks5://" + socks.Address());
  // "localhost" goes to the proxy as a name; the proxy resolves it.
  for (const auto& url : {httpURL(), httpURL("localhost"), httpsURL(), httpsURL("127.0.0.1")}) {
    auto r = get(o, url);
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().Text();
    EXPECT_EQ(r->status_code, 200) << url;
  }
  socks.process.Stop();
  auto down = get(o, httpURL());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().Text(), "Get \"" + httpURL() + "\": dial tcp " + socks.Address() +
                                     ": connect: Connection refused");
}

TEST_F(ThroughProxies, Socks5WithCredentialsNeverShowsThePassword) {
  ProxyPeer socks = testing::StartMicrosocks("alice", "s3cret");
  ASSERT_NE(socks.port, 0);
  testing::LogCapture logs(log::DEBUG);
  auto good = get(opts("socks5://alice:s3cret@" + socks.Address()), httpsURL());
  ASSERT_TRUE(good.ok()) << good.error().Text();
  auto bad = get(opts("socks5://alice:wr0ng@" + socks.Address()), httpsURL());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Get \"" + httpsURL() + "\": proxy: SOCKS5 proxy at " +
                                    socks.Address() + " rejected username/password");
  EXPECT_EQ(logs->Text().find("s3cret"), std::string::npos);
  EXPECT_EQ(logs->Text().find("wr0ng"), std::string::npos);
  EXPECT_EQ(logs->Text().find("tok-SECRET"), std::string::npos);
}

TEST_F(ThroughProxies, AutoTakesSocksFromTheEnvironmentWithBypassRules) {
  ProxyPeer socks = testing::StartMicrosocks("alice", "s3cret");
  ASSERT_NE(socks.port, 0);
  // Without credentials this proxy refuses, which shows whether a request went through it.
  auto o = opts("auto");
  o.getenv = envOf({{"SOCKS_SERVER", socks.Address()}});
  auto viaProxy = get(o, httpURL());
  ASSERT_FALSE(viaProxy.ok());
  EXPECT_EQ(viaProxy.error().Text(), "Get \"" + httpURL() + "\": proxy: SOCKS5 proxy at " +
                                         socks.Address() + " requires authentication");

  o.getenv = envOf({{"ALL_PROXY", "socks5://alice:s3cret@" + socks.Address()}});
  auto authed = get(o, httpsURL());
  ASSERT_TRUE(authed.ok()) << authed.error().Text();

  o.getenv = envOf({{"SOCKS_SERVER", socks.Address()}, {"no_proxy", "localhost, 127.0.0.0/8"}});
  for (const auto& url : {httpURL(), httpsURL()}) {
    auto bypassed = get(o, url);
    ASSERT_TRUE(bypassed.ok()) << url << ": " << bypassed.error().Text();
  }
}

TEST_F(ThroughProxies, HttpProxyFromTheProxyURI) {
  ProxyPeer proxy = testing::StartTinyproxy(tmp_.Path());
  ASSERT_NE(proxy.port, 0) << "tinyproxy did not start";
  auto o = opts("http://" + proxy.Address());
  auto plain = get(o, httpURL());
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(plain->status_code, 200);
  EXPECT_NE(plain->body.find("Via: "), std::string::npos) << plain->body;  // the proxy's mark
  EXPECT_NE(plain->body.find("Authorization: Bearer tok-SECRET"), std::string::npos);

  auto tunnelled = get(o, httpsURL());
  ASSERT_TRUE(tunnelled.ok()) << tunnelled.error().Text();
  EXPECT_EQ(tunnelled->status_code, 200);
  EXPECT_EQ(tunnelled->body.find("Via: "), std::string::npos);  // end to end inside the tunnel
}

TEST_F(ThroughProxies, HttpProxyCredentials) {
  ProxyPeer proxy = testing::StartTinyproxy(tmp_.Path(), "bob", "s3cret");
  ASSERT_NE(proxy.port, 0);
  testing::LogCapture logs(log::DEBUG);
  auto good = opts("http://bob:s3cret@" + proxy.Address());
  for (const auto& url : {httpURL(), httpsURL()}) {
    auto r = get(good, url);
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().Text();
    EXPECT_EQ(r->status_code, 200) << url;
  }
  auto bad = opts("http://bob:wr0ng@" + proxy.Address());
  auto plain = get(bad, httpURL());
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  // tinyproxy answers a bad password with 401 rather than 407.
  EXPECT_TRUE(plain->status_code == 401 || plain->status_code == 407) << plain->status;
  auto tunnel = get(bad, httpsURL());
  ASSERT_FALSE(tunnel.ok());
  EXPECT_EQ(tunnel.error().Text(),
            "Get \"" + httpsURL() + "\": proxy refused CONNECT: " + plain->status);
  for (const char* secret : {"s3cret", "wr0ng", "tok-SECRET"}) {
    EXPECT_EQ(logs->Text().find(secret), std::string::npos) << secret;
  }
}

TEST_F(ThroughProxies, AutoTakesHttpProxiesFromTheEnvironment) {
  // Loopback destinations never go through a proxy, so the destination here is this host's
  // name, which resolves to loopback.
  std::string host = testing::LoopbackHostName();
  if (host.empty()) GTEST_SKIP() << "no host name that resolves to loopback only";
  ProxyPeer proxy = testing::StartTinyproxy(tmp_.Path());
  ASSERT_NE(proxy.port, 0);
  auto o = opts("auto");
  o.skip_certs = true;  // the test certificate names localhost
  o.getenv = envOf({{"HTTP_PROXY", "http://" + proxy.Address()}, {"https_proxy", proxy.Address()}});
  auto plain = get(o, httpURL(host));
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_NE(plain->body.find("Via: "), std::string::npos) << plain->body;
  auto tunnelled = get(o, httpsURL(host));
  ASSERT_TRUE(tunnelled.ok()) << tunnelled.error().Text();

  o.getenv = envOf({{"HTTP_PROXY", "http://" + proxy.Address()}, {"NO_PROXY", host}});
  auto bypassed = get(o, httpURL(host));
  ASSERT_TRUE(bypassed.ok()) << bypassed.error().Text();
  EXPECT_EQ(bypassed->body.find("Via: "), std::string::npos) << bypassed->body;

  // And loopback addresses are never proxied, even without exclusions.
  o.getenv = envOf({{"HTTP_PROXY", "http://127.0.0.1:1"}});
  EXPECT_TRUE(get(o, httpURL()).ok());
}

TEST(NetSetup, ProxyURIErrorsAndTheDefaultClient) {
  struct Case {
    const char* uri;
    const char* error;
  } cases[] = {
      {"ftp://proxy:21", "unknown scheme ftp"},
      {"socks5://proxy:0", "proxy: invalid port in proxy:0"},
      {"http://u:s3cret@pro xy:1",
       "parse \"http://u:xxxxx@pro xy:1\": invalid character in host name"},
      {"http://", "missing host in proxy URL \"http://\""},
      {"http://u:s3cret@:3128", "missing host in proxy URL \"http://u:xxxxx@:3128\""},
      {"http://proxy:99999", "parse \"http://proxy:99999\": invalid port \":99999\" after host"},
      {"socks5://:1080", "proxy: invalid URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetSetup(c.uri, false, false).Text(), c.error);
  for (const char* ok : {"", "auto", "socks5://127.0.0.1:1080", "https://u:p@proxy.test:3128"}) {
    EXPECT_TRUE(NetSetup(ok, false, false).ok()) << ok;
  }
  ASSERT_TRUE(NetSetup("", true, false).ok());
  EXPECT_EQ(DefaultClient().Timeout(), std::chrono::seconds(60));
  EXPECT_NE(DefaultTransport(), nullptr);
}

}  // namespace
}  // namespace px::xnet
