/*
 * Table-driven checks of the address helpers: splitting and joining "host:port" texts, judging
 * ports, parsing IP addresses and testing network membership. Error texts are compared in full, so
 * a change of wording in SplitHostPort breaks these tests.
 */
#include "xnet/conn/addr.h"

#include <gtest/gtest.h>

namespace px::xnet::conn {
namespace {

TEST(SplitHostPort, GoodAndBad) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
  } good[] = {
      {"example.com:80", "example.com", "80"},
      {"127.0.0.1:443", "127.0.0.1", "443"},
      {"[::1]:443", "::1", "443"},
      {"[fe80::1%eth0]:22", "fe80::1%eth0", "22"},
      {":80", "", "80"},
      {"host:", "host", ""},
      {"host:http", "host", "http"},
  };
  for (const auto& c : good) {
    auto r = SplitHostPort(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->host, c.host) << c.in;
    EXPECT_EQ(r->port, c.port) << c.in;
    // Joining must give back the exact input, which also proves that brackets return only for
    // hosts with a colon.
    EXPECT_EQ(JoinHostPort(r->host, r->port), c.in);
  }
  // In "::1:80" the last colon ends the host, but the remaining "::1" still holds colons and has
  // no brackets, so it is refused instead of guessed at.
  struct Bad {
    const char* in;
    const char* err;
  } bad[] = {
      {"example.com", "address example.com: missing port in address"},
      {"::1:80", "address ::1:80: too many colons in address"},
      {"[::1]", "address [::1]: missing port in address"},
      {"[::1:80", "address [::1:80: missing ']' in address"},
      {"[::1]:80]", "address [::1]:80]: unexpected ']' in address"},
      {"a[b:80", "address a[b:80: unexpected '[' in address"},
  };
  for (const auto& c : bad) {
    auto r = SplitHostPort(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

// The system's lookup would wrap 99999 around to 34463 and read -1 as 65535.
TEST(ValidPort, NumbersInRangeAndServiceNames) {
  for (const char* ok : {"1", "80", "08034", "65535", "http", "x-svc_2"}) {
    EXPECT_TRUE(ValidPort(ok)) << ok;
  }
  // 4294967376 is 2^32 + 80 and would pass for port 80 in wrapped 32-bit arithmetic; DecimalPort
  // refuses it at the sixth digit, when the value reaches 429496.
  for (const char* bad :
       {"", "0", "00", "65536", "99999", "4294967376", "-1", "+80", "8 0", "80a", "_x", "h:"}) {
    EXPECT_FALSE(ValidPort(bad)) << bad;
  }
  EXPECT_EQ(DecimalPort("08034"), 8034);
  EXPECT_EQ(DecimalPort("http"), std::nullopt);
}

TEST(IP, ParseFormsAndLoopback) {
  EXPECT_TRUE(IP::Parse("10.1.2.3")->Is4());
  EXPECT_TRUE(IP::Parse("::ffff:10.1.2.3")->Is4());
  // The mapped and the dotted form must compare equal, since both are stored as the same 16 bytes.
  EXPECT_EQ(*IP::Parse("::ffff:10.1.2.3"), *IP::Parse("10.1.2.3"));
  EXPECT_FALSE(IP::Parse("::1")->Is4());
  EXPECT_EQ(IP::Parse("2001:db8::1")->String(), "2001:db8::1");
  EXPECT_EQ(IP::Parse("10.1.2.3")->String(), "10.1.2.3");
  // Brackets and zones are refused here although SplitHostPort accepts both, so a host with a zone
  // that it returns is not necessarily an address for IP::Parse.
  for (const char* bad :
       {"", "db.local", "1.2.3", "1.2.3.256", "[::1]", "fe80::1%eth0", "01.2.3.4"}) {
    EXPECT_FALSE(IP::Parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(IP::Parse("127.0.0.1")->IsLoopback());
  EXPECT_TRUE(IP::Parse("127.255.0.9")->IsLoopback());
  EXPECT_TRUE(IP::Parse("::1")->IsLoopback());
  EXPECT_FALSE(IP::Parse("128.0.0.1")->IsLoopback());
  EXPECT_FALSE(IP::Parse("::2")->IsLoopback());
}

TEST(IPNet, Contains) {
  // The /23 and /33 rows exercise a prefix that ends inside a byte. In 2001:db8:8000::1 the 33rd
  // bit is set and in the network it is clear, so the address falls outside.
  struct Case {
    const char* net;
    const char* ip;
    bool in;
  } cases[] = {
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.9.9.9", true},
      {"192.168.1.0/23", "192.168.0.255", true},
      {"192.168.1.0/23", "192.168.2.0", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "::1", false},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe00::1", false},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
      {"2001:db8::/33", "2001:db8:8000::1", false},
  };
  for (const auto& c : cases) {
    auto n = IPNet::ParseCIDR(c.net);
    ASSERT_TRUE(n.has_value()) << c.net;
    EXPECT_EQ(n->Contains(*IP::Parse(c.ip)), c.in) << c.net << " " << c.ip;
  }
  // These fail in turn for a missing slash, a prefix beyond 32, an empty prefix, a non-digit, a
  // prefix beyond 128 and a bad address.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::/129", "x/8"}) {
    EXPECT_FALSE(IPNet::ParseCIDR(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace px::xnet::conn
