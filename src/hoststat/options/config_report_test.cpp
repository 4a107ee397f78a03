#include "hoststat/options/config_report.h"

#include <gtest/gtest.h>

namespace px::options {
namespace {

TEST(ConfigReport, SecretsStayOnTheHost) {
  config::CurrentOptions current = {
      {"api-token", {"tok-123", "cmdline", true}},
      {"proxy-uri", {"http://bob:pa/ss@proxy.lan:3128", "environ", false}},
      {"aggr-uri", {"/var/run/a.sock,127.0.0.1:8034", "", false}},
      {"log-level", {"4", "api", false}},
  };
  api_client::ConfigData data = ConfigReport(current);
  ASSERT_EQ(data.Elems.size(), 4u);
  struct Want {
    const char* name;
    const char* value;
    const char* source;
    bool sensitive;
  } want[] = {
      {"api-token", "<sensitive>", "cmdline", true},
      {"proxy-uri", "http://bob:xxxxx@proxy.lan:3128", "environ", false},
      {"aggr-uri", "/var/run/a.sock,127.0.0.1:8034", "", false},
      {"log-level", "4", "api", false},
  };
  for (const auto& w : want) {
    const auto& e = data.Elems.at(w.name);
    EXPECT_EQ(e.Value, w.value) << w.name;
    EXPECT_EQ(e.Source, w.source) << w.name;
    EXPECT_EQ(e.Sensitive, w.sensitive) << w.name;
  }
}

}  // namespace
}  // namespace px::options
