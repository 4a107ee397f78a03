/*
 * Checks how proxy URLs and environment variables become dialers, without opening a connection.
 * Results are examined by casting the returned dialer to its concrete type and reading the proxy
 * address, user or exclusions from it. The environment is a map passed in as a function, so
 * variables set on the machine running the tests have no effect.
 */
#include "xnet/proxy/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "xnet/proxy/per_host.h"

namespace px::xnet::proxy {
namespace {

// Covers the default port, a given port, credentials and a bracketed IPv6 host. The upper-case
// scheme matters because FromURL compares with lower-case names, so this case passes only if URL
// parsing lowers it.
TEST(FromURL, ProxyAddressesAndCredentials) {
  struct Case {
    const char* url;
    const char* address;
    const char* user;
  } cases[] = {
      {"socks5://proxy.test", "proxy.test:1080", ""},
      {"socks://proxy.test:1081", "proxy.test:1081", ""},
      {"SOCKS5://u:p@127.0.0.1:9050", "127.0.0.1:9050", "u"},
      {"socks5://[::1]", "[::1]:1080", ""},
  };
  for (const auto& c : cases) {
    auto u = conn::URL::Parse(c.url);
    ASSERT_TRUE(u.ok());
    auto d = FromURL(&*u, Direct());
    ASSERT_TRUE(d.ok()) << c.url << ": " << d.error().Text();
    auto* s = dynamic_cast<SOCKS5*>(d->get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ProxyAddress(), c.address);
    EXPECT_EQ(s->User(), c.user);
    EXPECT_EQ(u->host, c.address);  // the URL itself gets the default port
  }
}

TEST(FromURL, Errors) {
  EXPECT_EQ(FromURL(nullptr, Direct()).error().Text(), "proxy: invalid URL");
  struct Case {
    const char* url;
    const char* err;
  } cases[] = {
      {"socks5://", "proxy: invalid URL"},
      {"socks5:proxy:1080", "proxy: invalid URL"},
      {"socks5://proxy:0", "proxy: invalid port in proxy:0"},
      {"socks5://:1080", "proxy: invalid URL"},  // no host: would reach this machine
      {"socks5://proxy:", "proxy: invalid port in proxy:"},
      {"socks5://::1", "proxy: invalid Host ::1:1080"},
      {"http://proxy:3128", "proxy: unknown scheme: http"},
  };
  for (const auto& c : cases) {
    auto u = conn::URL::Parse(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    auto d = FromURL(&*u, Direct());
    ASSERT_FALSE(d.ok()) << c.url;
    EXPECT_EQ(d.error().Text(), c.err);
  }
  // A port that cannot exist is refused by the URL already.
  EXPECT_EQ(conn::URL::Parse("socks5://proxy:65536").error().Text(),
            "parse \"socks5://proxy:65536\": invalid port \":65536\" after host");
  // This URL has a host and port but an empty scheme, which gives "invalid URL" and not "unknown
  // scheme".
  auto noScheme = conn::URL::Parse("//proxy:1080");
  ASSERT_TRUE(noScheme.ok());
  EXPECT_EQ(FromURL(&*noScheme, Direct()).error().Text(), "proxy: invalid URL");
}

Getenv envOf(std::map<std::string, std::string> vars) {
  // Captures the map by value, since the returned function is used after the parameter is gone. A
  // missing name gives an empty string, as Getenv requires for unset variables.
  return [vars](const std::string& k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

// Gives an empty string for any dialer that is not a SOCKS5 itself, a PerHost around one included.
std::string socksAddress(const std::shared_ptr<Dialer>& d) {
  auto* s = dynamic_cast<SOCKS5*>(d.get());
  return s ? s->ProxyAddress() : "";
}

TEST(FromEnvironment, FirstUsableVariableWins) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* address;  // empty: the direct dialer
  } cases[] = {
      {{}, ""},
      {{{"SOCKS_SERVER", "127.0.0.1:9050"}}, "127.0.0.1:9050"},
      {{{"SOCKS_SERVER", "proxy.test"}}, "proxy.test:1080"},
      {{{"ALL_PROXY", "http://web-proxy:3128"}, {"all_proxy", "socks5://s:1"}}, "s:1"},
      {{{"SOCKS_SERVER", "socks5://bad:0"}, {"ALL_PROXY", "socks5://good:2"}}, "good:2"},
      {{{"SOCKS_SERVER", "socks5://u:p@h st:1"}, {"all_proxy", "h2:3"}}, "h2:3"},
      {{{"ALL_PROXY", "http://web-proxy:3128"}}, ""},
  };
  for (const auto& c : cases) {
    auto d = FromEnvironment(envOf(c.env));
    if (*c.address == 0) {
      // Compares pointers: the very dialer installed as direct must come back, unwrapped.
      EXPECT_EQ(d, Direct());
    } else {
      EXPECT_EQ(socksAddress(d), c.address);
    }
  }
}

TEST(FromEnvironment, ExclusionsWrapTheProxyInPerHost) {
  for (const char* var : {"NO_PROXY", "no_proxy"}) {
    auto d = FromEnvironment(envOf({{"SOCKS_SERVER", "127.0.0.1:9050"}, {var, "db.local"}}));
    auto* p = dynamic_cast<PerHost*>(d.get());
    ASSERT_NE(p, nullptr) << var;
    // The proxy has to be the wrapper's default dialer, so hosts outside the list go through it.
    EXPECT_EQ(socksAddress(p->Default()), "127.0.0.1:9050");
    EXPECT_TRUE(p->Bypasses("db.local"));
    EXPECT_FALSE(p->Bypasses("api.test"));
  }
  // NO_PROXY wins over no_proxy.
  auto d = FromEnvironment(
      envOf({{"SOCKS_SERVER", "h:1"}, {"NO_PROXY", "a.test"}, {"no_proxy", "b.test"}}));
  auto* p = dynamic_cast<PerHost*>(d.get());
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Bypasses("a.test"));
  // The lists are not merged: "b.test" stays proxied because no_proxy is read only when NO_PROXY
  // is empty.
  EXPECT_FALSE(p->Bypasses("b.test"));
}

}  // namespace
}  // namespace px::xnet::proxy
