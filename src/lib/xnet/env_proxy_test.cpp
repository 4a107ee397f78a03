#include "xnet/env_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace px::xnet {
namespace {

TEST(EnvProxyConfig, WhichRequestsGoThroughTheProxy) {
  EnvProxyConfig cfg("http://proxy:3128", "http://proxy:3128",
                     "*.corp.example, 10.0.0.0/8, db.local., Exact.Test, .sub.test, "
                     "ports.test:8443, 192.168.1.9, [fd00::1]:443");
  struct Case {
    const char* host;
    const char* port;
    bool proxied;
  } cases[] = {
      {"localhost", "443", false},
      {"LOCALHOST.", "443", false},
      {"a.localhost", "80", false},
      {"127.0.0.1", "443", false},
      {"127.9.9.9", "80", false},
      {"::1", "443", false},
      {"api.corp.example", "443", false},
      {"corp.example", "443", true},
      {"xcorp.example", "443", true},
      {"10.1.2.3", "443", false},
      {"11.0.0.1", "443", true},
      {"db.local", "443", false},
      {"x.db.local", "443", false},
      {"exact.test", "80", false},
      {"sub.test", "443", true},
      {"a.sub.test", "443", false},
      {"ports.test", "8443", false},
      {"ports.test", "443", true},
      {"192.168.1.9", "1", false},
      {"fd00::1", "443", false},
      {"fd00::1", "80", true},
      {"api.example.test", "443", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg.UseProxy(c.host, c.port), c.proxied) << c.host;

  EnvProxyConfig none("http://p:1", "", " * ");
  EXPECT_FALSE(none.UseProxy("api.example.test", "443"));
}

TEST(EnvProxyConfig, ProxyPerScheme) {
  std::map<std::string, std::string> env = {{"https_proxy", "user:pw@secure-proxy:3129"},
                                            {"HTTP_PROXY", "http://plain-proxy"},
                                            {"http_proxy", "http://ignored"},
                                            {"no_proxy", "direct.test"}};
  auto cfg = EnvProxyConfig::FromEnvironment([&](const std::string& k) { return env[k]; });
  auto https = cfg.ProxyFor(*conn::URL::Parse("https://api.example.test/x"));
  ASSERT_TRUE(https.ok() && https->has_value());
  EXPECT_EQ((*https)->scheme, "http");
  EXPECT_EQ((*https)->host, "secure-proxy:3129");
  EXPECT_EQ(*(*https)->password, "pw");
  auto http = cfg.ProxyFor(*conn::URL::Parse("http://api.example.test/x"));
  ASSERT_TRUE(http.ok() && http->has_value());
  EXPECT_EQ((*http)->host, "plain-proxy");
  auto direct = cfg.ProxyFor(*conn::URL::Parse("https://direct.test/"));
  ASSERT_TRUE(direct.ok());
  EXPECT_FALSE(direct->has_value());

  EnvProxyConfig httpOnly("http://p:1", "", "");
  auto noneForHttps = httpOnly.ProxyFor(*conn::URL::Parse("https://api.example.test/"));
  ASSERT_TRUE(noneForHttps.ok());
  EXPECT_FALSE(noneForHttps->has_value());
}

TEST(EnvProxyConfig, UnusableProxyValueIsAnErrorWithoutThePassword) {
  EnvProxyConfig cfg("", "http://u:s3cret@bad host:1", "");
  auto r = cfg.ProxyFor(*conn::URL::Parse("https://api.example.test/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid proxy address \"http://u:xxxxx@bad host:1\"");
}

}  // namespace
}  // namespace px::xnet
