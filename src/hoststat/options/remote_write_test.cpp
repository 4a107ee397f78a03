#include <gtest/gtest.h>

#include <sstream>

#include "hoststat/options/check_config.h"
#include "hoststat/options/config_report.h"
#include "hoststat/options/declared_options_fixture.h"
#include "hoststat/options/options.h"

namespace px::options {
namespace {

class RemoteWriteOptions : public DeclaredOptions {};

TEST_F(RemoteWriteOptions, OffByDefaultAndEveryFiveSeconds) {
  ASSERT_TRUE(c.Parse({}).ok());
  EXPECT_EQ(o.remoteWriteUrl, "");
  EXPECT_EQ(o.remoteWriteInterval, std::chrono::seconds(5));
  EXPECT_TRUE(CheckRemoteWriteOptions(o).ok());
}

TEST_F(RemoteWriteOptions, SettingsThatCannotWorkAreRefusedWithoutShowingSecrets) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {{"--remote-write-url=http://127.0.0.1:8428/api/v1/write"}, ""},
      {{"--remote-write-url=https://vm.example/api/v1/write", "--remote-write-interval=1s"}, ""},
      {{"--remote-write-url=https://vm.example/w", "--remote-write-interval=5m"}, ""},
      {{"--remote-write-url=https://u:pw@vm.example/w", "--remote-write-username=u"}, ""},
      {{"--remote-write-url=ftp://vm.example/w"},
       "invalid value \"ftp://vm.example/w\" for flag -remote-write-url: must be an http:// or "
       "https:// URL"},
      {{"--remote-write-url=127.0.0.1:8428/api/v1/write"},
       "invalid value \"127.0.0.1:8428/api/v1/write\" for flag -remote-write-url: must be an "
       "http:// or https:// URL"},
      {{"--remote-write-url=http://bob:hunter2@/w"},
       "invalid value \"http://bob:xxxxx@/w\" for flag -remote-write-url: names no host"},
      {{"--remote-write-url=http://h/w", "--remote-write-interval=999ms"},
       "invalid value \"999ms\" for flag -remote-write-interval: must be between 1s and 5m0s"},
      {{"--remote-write-url=http://h/w", "--remote-write-interval=-5s"},
       "invalid value \"-5s\" for flag -remote-write-interval: must be between 1s and 5m0s"},
      {{"--remote-write-url=http://h/w", "--remote-write-interval=5m1s"},
       "invalid value \"5m1s\" for flag -remote-write-interval: must be between 1s and 5m0s"},
      {{"--remote-write-url=http://h/w", "--remote-write-bearer-token=t0k",
        "--remote-write-password=hunter2"},
       "remote-write-bearer-token and remote-write-username/-password both set: give one way to "
       "authenticate"},
      {{"--remote-write-url=http://h/w", "--remote-write-bearer-token=t0k\r\nX-Evil: 1"},
       "remote-write-bearer-token holds the control character 0x0d at character 4 of 14; no "
       "request can carry it. The value itself is not shown"},
      {{"--remote-write-url=http://h/w", "--remote-write-username=a:b"},
       "remote-write-username holds a ':', which basic authentication cannot carry"},
      // Remote write off: the other settings are not looked at.
      {{"--remote-write-interval=0s"}, ""},
  };
  for (const Case& k : cases) {
    Options fresh;
    config::Config cc;
    cc.Environment = std::vector<std::string>{};
    cc.Init();
    Declare(cc, fresh);
    ASSERT_TRUE(cc.Parse(k.args).ok()) << k.args[0];
    EXPECT_EQ(CheckRemoteWriteOptions(fresh).Text(), k.error) << k.args[0];
  }
}

TEST_F(RemoteWriteOptions, SecretsAreMaskedInTheReportAndTheCheck) {
  ASSERT_TRUE(c.Parse({"--api-token=a", "--host-id=3",
                       "--remote-write-url=http://bob:urlpass@127.0.0.1:9/w",
                       "--remote-write-bearer-token=bearer-secret"})
                  .ok());
  api_client::ConfigData report = ConfigReport(c.CurrentConfig());
  EXPECT_EQ(report.Elems.at("remote-write-bearer-token").Value, "<sensitive>");
  EXPECT_TRUE(report.Elems.at("remote-write-bearer-token").Sensitive);
  EXPECT_TRUE(report.Elems.at("remote-write-password").Sensitive);
  EXPECT_EQ(report.Elems.at("remote-write-url").Value, "http://bob:xxxxx@127.0.0.1:9/w");

  std::ostringstream check;
  EXPECT_EQ(CheckConfig(c, o, {}, check), 0);
  c.Usage(true);
  for (const std::string& shown : {check.str(), out.str()}) {
    EXPECT_EQ(shown.find("bearer-secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("urlpass"), std::string::npos) << shown;
    EXPECT_NE(shown.find("remote-write-bearer-token"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace px::options
