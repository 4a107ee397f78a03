#include <gtest/gtest.h>

#include <sstream>

#include "config/config.h"
#include "testing/config/isolated_config.h"

namespace px::config {
namespace {

class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Name = "demo";
    c.Version = "1.0";
    c.Synopsis = "a demo program";
    testing::Isolate(c, out);
    c.Init();
    c.Hide({"secret-knob"});
    c.StringVar(&token, "api-token", "tok", "The token");
    c.StringVar(&logDir, "log-dir", "/var/log/pelorix/", "Directory for the log");
    c.Float64Var(&rate, "rate", 0.5, "Rate");
    c.BoolVar(&knob, "secret-knob", false, "A hidden knob");
    c.Var(&uris, "uris", "Aggregator <addresses> & more");
    c.AddSensitive({"api-token"});
    EXPECT_TRUE(c.Parse({"-api-token=abc", "-rate=2", "-secret-knob"}).ok());
  }
  std::string printed() {
    std::string s = out.str();
    out.str("");
    return s;
  }
  Config c;
  std::ostringstream out;
  std::string token, logDir;
  double rate;
  bool knob;
  StringSlice uris{{"/run/pelorix/vu-vavudidave/vu.sock", "127.0.0.1:8034"}};
};

// The part of the listing up to the built-in config-file option; the names come in alphabetical
// order, declared and built-in ones mixed.
const char* const kHeader =
    "demo is a demo program\n"
    "\n"
    "  -api-token=\"tok\"             The token\n"
    "  -config-file=\"\"              Read configuration from this array of files\n";

TEST_F(UsageTest, PublicOptionsWithDefaultsAndCurrentValues) {
  // Two rows sit at the width limit. The head of log-dir is exactly 30 characters, 11 up to the
  // "=" and 19 for the quoted path, so its description follows after one space. The head of uris
  // is longer and pushes its description to the next line.
  c.Usage(false);
  EXPECT_EQ(printed(), std::string(kHeader) +
                           "  -help=\"false\"                Show this usage message\n"
                           "  -help-json=\"false\"           Show this usage message as JSON\n"
                           "  -log-dir=\"/var/log/pelorix/\" Directory for the log\n"
                           "  -parameter-store-prefix=\"\"   Parameter store prefixes comma "
                           "separated\n"
                           "  -rate=\"0.5\"                  Rate\n"
                           "  -uris=\"/run/pelorix/vu-vavudidave/vu.sock,127.0.0.1:8034\"\n"
                           "                               Aggregator <addresses> & more\n"
                           "  -version=\"false\"             Show version and exit\n"
                           "\n"
                           "  Flag                         Current value\n"
                           "--------------------------------------------\n"
                           "  -api-token                   \"<sensitive>\"\n"
                           "  -config-file                 \"\"\n"
                           "  -help                        \"false\"\n"
                           "  -help-json                   \"false\"\n"
                           "  -log-dir                     \"/var/log/pelorix/\"\n"
                           "  -parameter-store-prefix      \"\"\n"
                           "  -rate                        \"2\"\n"
                           "  -uris                        "
                           "\"/run/pelorix/vu-vavudidave/vu.sock,127.0.0.1:8034\"\n"
                           "  -version                     \"false\"\n");
}

// A program's mask rewrites the shown current values; sensitive options stay "<sensitive>".
TEST_F(UsageTest, CurrentValuesGoThroughTheProgramsMask) {
  // The mask sees the bare value, before the quotes are added, and would return "abc" unchanged;
  // "<sensitive>" therefore does not come from it.
  c.MaskValue = [](const std::string& v) { return v == "/var/log/pelorix/" ? "masked" : v; };
  c.Usage(false);
  const std::string s = printed();
  EXPECT_NE(s.find("  -log-dir                     \"masked\"\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  -api-token                   \"<sensitive>\"\n"), std::string::npos) << s;
}

TEST_F(UsageTest, HiddenOptionsOnRequest) {
  c.Usage(true);
  std::string s = printed();
  EXPECT_NE(s.find("  -h=\"false\"                   Show this usage message\n"),
            std::string::npos);
  // The first table shows the default, the second the current value, which SetUp turned to true by
  // parsing "-secret-knob".
  EXPECT_NE(s.find("  -secret-knob=\"false\"         A hidden knob\n"), std::string::npos);
  EXPECT_NE(s.find("  -secret-knob                 \"true\"\n"), std::string::npos);
  // The placeholder belongs to the printed table; CurrentConfig still gives the real value.
  EXPECT_EQ(c.CurrentConfig().at("api-token").Value, "abc");
}

TEST_F(UsageTest, JSONDescriptionWithAndWithoutScope) {
  c.UsageJSON(false, false);
  EXPECT_EQ(
      printed(),
      R"({"name":"demo","version":"1.0","synopsis":"a demo program","options":[)"
      R"({"name":"api-token","description":"The token","default":"tok"},)"
      R"({"name":"config-file","description":"Read configuration from this array of files","default":""},)"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"log-dir","description":"Directory for the log","default":"/var/log/pelorix/"},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},)"
      R"({"name":"rate","description":"Rate","default":"0.5"},)"
      R"({"name":"uris","description":"Aggregator <addresses> & more","default":"/run/pelorix/vu-vavudidave/vu.sock,127.0.0.1:8034"},)"
      R"({"name":"version","description":"Show version and exit","default":"false"}]})"
      "\n");
  std::string scoped = c.MarshalJSON();
  EXPECT_NE(
      scoped.find(
          R"({"name":"h","description":"Show this usage message","default":"false","scope":"hidden"})"),
      std::string::npos);
  EXPECT_NE(scoped.find(R"({"name":"rate","description":"Rate","default":"0.5","scope":"public"})"),
            std::string::npos);
  EXPECT_NE(scoped.find(R"("name":"secret-knob")"), std::string::npos);
}

TEST(UsageJSON, IndentedAndWithoutSynopsis) {
  Config c;
  std::ostringstream out;
  c.Name = "tiny";
  c.Version = "2";
  c.Stdout = &out;
  // Hides every built-in option that would otherwise be public, which leaves an empty array; it
  // prints as "[]" even when indented. Init is not called here because UsageJSON does it.
  c.Hide({"config-file", "parameter-store-prefix", "version", "help", "help-json"});
  c.UsageJSON(false, true);
  EXPECT_EQ(out.str(), "{\n  \"name\": \"tiny\",\n  \"version\": \"2\",\n  \"options\": []\n}\n");
  out.str("");
  // The byte FF cannot occur in UTF-8, so the output holds the three bytes EF BF BD, which encode
  // U+FFFD, in its place.
  c.Synopsis = "bad \xff byte";
  c.UsageJSON(false, false);
  EXPECT_EQ(out.str(),
            "{\"name\":\"tiny\",\"version\":\"2\",\"synopsis\":\"bad \xEF\xBF\xBD byte\","
            "\"options\":[]}\n");
}

}  // namespace
}  // namespace px::config
