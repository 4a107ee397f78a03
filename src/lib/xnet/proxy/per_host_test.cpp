#include "xnet/proxy/per_host.h"

#include <gtest/gtest.h>

namespace px::xnet::proxy {
namespace {

// Records which dialer was asked for what; dials always fail with the dialer's name.
struct NamedDialer : Dialer {
  explicit NamedDialer(std::string n) : name(std::move(n)) {}
  Result<ConnPtr> DialContext(CancelHandle*, const std::string& network,
                              const std::string& address) override {
    return Error(name + " " + network + " " + address);
  }
  std::string name;
};

TEST(PerHost, ExclusionListDecidesDirectOrProxied) {
  PerHost p(std::make_shared<NamedDialer>("proxy"), std::make_shared<NamedDialer>("direct"));
  // One entry of each kind: a zone, a network and a host name. The last loses its trailing dot
  // when stored, so it matches "db.local".
  p.AddFromString("*.corp.example, 10.0.0.0/8, db.local.");
  struct Case {
    const char* host;
    bool direct;
  } cases[] = {
      {"api.corp.example", true}, {"corp.example", true},   {"10.1.2.3", true},
      {"db.local", true},         {"xcorp.example", false}, {"11.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.Bypasses(c.host), c.direct) << c.host;
}

TEST(PerHost, ListForms) {
  PerHost p(std::make_shared<NamedDialer>("proxy"), std::make_shared<NamedDialer>("direct"));
  // Empty entries and blanks around entries are skipped. "zone.test" has no "*.", so it is an
  // exact host and "a.zone.test" stays with the proxy.
  p.AddFromString(" ,fd00::/8,\t192.168.1.7 , ::1, bad/net, Exact.Host,,zone.test");
  // Stored as ".other.test", which covers both the domain and the names below it.
  p.AddZone("other.test.");
  struct Case {
    const char* host;
    bool direct;
  } cases[] = {
      {"fd12::5", true},         {"192.168.1.7", true},
      {"192.168.1.8", false},    {"::1", true},
      {"Exact.Host", true},      {"exact.host", false},
      {"sub.Exact.Host", false}, {"zone.test", true},
      {"a.zone.test", false},    {"a.other.test", true},
      {"other.test", true},      {"bad", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.Bypasses(c.host), c.direct) << c.host;
}

TEST(PerHost, DialsWithTheChosenDialer) {
  PerHost p(std::make_shared<NamedDialer>("proxy"), std::make_shared<NamedDialer>("direct"));
  p.AddHost("db.local");
  EXPECT_EQ(p.Dial("tcp", "db.local:5432").error().Text(), "direct tcp db.local:5432");
  // The host is compared without its brackets, but the dialer receives the address unchanged.
  EXPECT_EQ(p.Dial("tcp", "[::1]:443").error().Text(), "proxy tcp [::1]:443");
  // Splitting the address fails before a dialer is chosen, so the text names neither.
  EXPECT_EQ(p.Dial("tcp", "db.local").error().Text(), "address db.local: missing port in address");
}

}  // namespace
}  // namespace px::xnet::proxy
