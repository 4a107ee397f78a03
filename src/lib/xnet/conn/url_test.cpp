#include "xnet/conn/url.h"

#include <gtest/gtest.h>

namespace px::xnet::conn {
namespace {

TEST(URL, Parse) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* uri;
  } cases[] = {
      {"https://api.example.test/api/v2/events?x=1", "https", "api.example.test",
       "api.example.test", "", "/api/v2/events?x=1"},
      {"SOCKS5://127.0.0.1:1080", "socks5", "127.0.0.1:1080", "127.0.0.1", "1080", "/"},
      {"http://[::1]:8080/a%20b", "http", "[::1]:8080", "::1", "8080", "/a%20b"},
      {"http://h/p#frag", "http", "h", "h", "", "/p"},
      {"socks://", "socks", "", "", "", "/"},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
    EXPECT_EQ(u->RequestURI(), c.uri) << c.in;
    EXPECT_FALSE(u->user.has_value());
  }
}

TEST(URL, PortsAboveTheLargestAreRefused) {
  EXPECT_TRUE(URL::Parse("https://api.test:65535/api").ok());
  for (const char* bad : {"https://api.test:65536/api", "http://127.0.0.1:99999",
                          "http://[::1]:100000/", "http://h:4294967376/"}) {
    auto u = URL::Parse(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_NE(u.error().Text().find("invalid port"), std::string::npos) << u.error().Text();
  }
}

TEST(URL, UserInformation) {
  auto u = URL::Parse("socks5://us%40er:p%3Ass@proxy:1080");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(*u->user, "us@er");
  EXPECT_EQ(*u->password, "p:ss");
  EXPECT_EQ(u->host, "proxy:1080");
  EXPECT_EQ(u->Redacted(), "socks5://us@er:xxxxx@proxy:1080");

  auto nopass = URL::Parse("http://bob@proxy:3128");
  ASSERT_TRUE(nopass.ok());
  EXPECT_EQ(*nopass->user, "bob");
  EXPECT_FALSE(nopass->password.has_value());
}

TEST(URL, ErrorsNeverShowThePassword) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"http://u:s3cret@host:port/",
       "parse \"http://u:xxxxx@host:port/\": invalid port \":port\" after host"},
      {"http://u:s3cret@ho st/", "parse \"http://u:xxxxx@ho st/\": invalid character in host name"},
      // Faults inside the password are named without quoting it; unescaped "/", "?" and "#"
      // in it do not end the part that is hidden.
      {"http://u:s3%zz@host/", "parse \"http://u:xxxxx@host/\": invalid userinfo"},
      {"http://u:50%off@host/", "parse \"http://u:xxxxx@host/\": invalid userinfo"},
      {"http://user:s3cr#et@proxy:3128",
       "parse \"http://user:xxxxx@proxy:3128\": invalid userinfo"},
      {"socks5://user:pa/ss@proxy:1080",
       "parse \"socks5://user:xxxxx@proxy:1080\": invalid userinfo"},
      {"http://user:p?ss@proxy:x",
       "parse \"http://user:xxxxx@proxy:x\": invalid port \":x\" after host"},
      {"http://u%zz@host/", "parse \"http://u%zz@host/\": invalid URL escape \"%zz\""},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"10.0.0.1:1080", "parse \"10.0.0.1:1080\": first path segment in URL cannot contain colon"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://h\n/", "parse \"http://h\n/\": invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_EQ(u.error().Text(), c.err);
    EXPECT_EQ(u.error().Text().find("s3"), std::string::npos);
  }
}

TEST(URL, OpaqueFormHasNoHost) {
  auto u = URL::Parse("socks5:proxy:1080");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->host, "");
  EXPECT_EQ(u->opaque, "proxy:1080");
}

}  // namespace
}  // namespace px::xnet::conn
