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
