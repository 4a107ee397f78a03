#include "hoststat/options/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace px::options {
namespace {

class AgentOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Name = "px-hoststat";
    c.Environment = std::vector<std::string>{};
    c.Stdout = &out;
    c.ExitProcess = [](int) {};
    c.Init();
    Declare(c, o);
  }
  config::Config c;
  Options o;
  std::ostringstream out;
};

// Megabytes become bytes (× 1,000,000): a count that would overflow is refused by the option.
TEST_F(AgentOptions, LogMaxSizeMustFitInBytes) {
  EXPECT_FALSE(c.Parse({"-log-max-size=9223372036854"}));
  EXPECT_EQ(o.logMaxSize, 9223372036854);
  for (const std::string v : {"9223372036855", "-9223372036855", "9223372036854775807"}) {
    EXPECT_EQ(c.Parse({"-log-max-size=" + v}).Text(),
              "invalid value \"" + v + "\" for flag -log-max-size: value out of range");
  }
}

// A negative interval would wrap round to a DescribeTags call every second; it is refused
// whatever the source, the API included, while zero (one mirror synchronisation, or a fetch
// every tick in merge mode) is a setting of its own.
TEST_F(AgentOptions, NegativeCloudTagsIntervalIsRefused) {
  EXPECT_FALSE(CheckCloudOptions(o));  // the default, 30m
  for (const std::string v : {"0s", "1ns", "30m"}) {
    ASSERT_FALSE(c.Parse({"-cloud-tags-interval=" + v}));
    EXPECT_FALSE(CheckCloudOptions(o)) << v;
  }
  for (const std::string v : {"-1s", "-1ns", "-1h30m0s"}) {
    ASSERT_FALSE(c.Parse({"-cloud-tags-interval=" + v}));
    EXPECT_EQ(CheckCloudOptions(o).Text(),
              "invalid value \"" + v + "\" for flag -cloud-tags-interval: must not be negative");
  }

  config::Config fromApi;
  Options api;
  fromApi.Environment = std::vector<std::string>{};
  fromApi.Init();
  Declare(fromApi, api);
  ASSERT_FALSE(fromApi.Parse({}));
  fromApi.SetMultipleWithSource("api", {{"cloud-tags-interval", "-10m0s"}});
  EXPECT_EQ(CheckCloudOptions(api).Text(),
            "invalid value \"-10m0s\" for flag -cloud-tags-interval: must not be negative");
}

TEST_F(AgentOptions, UsageHidesURLPasswords) {
  ASSERT_FALSE(c.Parse({"-proxy-uri=http://bob:pa55@proxy.lan:3128",
                        "-api-uri=https://agent:t0k@api.test/api"}));
  c.Usage(true);
  const std::string s = out.str();
  EXPECT_NE(s.find(R"("http://bob:xxxxx@proxy.lan:3128")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("https://agent:xxxxx@api.test/api")"), std::string::npos) << s;
  EXPECT_EQ(s.find("pa55"), std::string::npos) << s;
  EXPECT_EQ(s.find("t0k"), std::string::npos) << s;
}

}  // namespace
}  // namespace px::options
