/*
 * Runs whole configuration files through Config::Parse and checks the bound option variables, the
 * reported sources and the error texts. A test writes its files through the fixture, names them by
 * -config-file, by PX_CONFIG_FILE or by the built-in list in c.ConfigFile, and then parses. How
 * the list was given matters, since a file that cannot be opened is an error only if some source
 * named it.
 */
#include <gtest/gtest.h>

#include "config/config_file_read.h"
#include "testing/base/system_files.h"
#include "testing/config/config_fixture.h"

namespace px::config {
namespace {

class ConfigFileTest : public ConfigTest {};

// An option already set is skipped, so the file listed first decides: log-level stays 6 and the 2
// in b.json is passed over. 1.2e1 is a float to the JSON reader, becomes the text 12 and is then
// accepted for host-id.
TEST_F(ConfigFileTest, MembersBecomeOptionTextsAndTheFirstFileWins) {
  std::string a = write("a.json", R"({"log-level": 6, "host-id": 1.2e1, "unknown": [1, 2],
                                      "cloud-tags-interval": "90s", "aggr-bin-proto": false})");
  std::string b = write("b.json", R"({"log-level": 2, "proxy-uri": "http://p", "api-token": 5,
                                      "Log-Max-Size": 1})");
  ASSERT_TRUE(c.Parse({"-config-file", a + "," + b}).ok());
  EXPECT_EQ(logLevel, 6);
  EXPECT_EQ(hostID, 12u);
  EXPECT_EQ(interval, std::chrono::seconds(90));
  EXPECT_FALSE(binProto);
  EXPECT_EQ(proxyURI, "http://p");
  EXPECT_EQ(apiToken, "5");
  EXPECT_EQ(logMaxSize, 50);  // member names are case-sensitive
  EXPECT_EQ(current("log-level").Source, "cfgfile");
  EXPECT_EQ(current("config-file").Source, "args");
}

// The refused values show which text valueText hands over. 2147483648 is 2^31, one more than an
// int holds. 18446744073709551616 is 2^64, which fits no 64-bit integer, so the JSON reader keeps
// it as a double and the message shows the float form. 1e6 is a float as well and becomes 1e+06,
// which log-level cannot parse.
TEST_F(ConfigFileTest, IntegerOptionsTakeIntegersExactlyOtherKindsTheFloatForm) {
  // Written as integers, numbers reach integer options digit for digit, never through a
  // double: 2^53 + 1 would become 2^53, another host.
  struct Bad {
    std::string json, want;
  } bad[] = {
      {R"({"log-level": 2147483648})",
       R"(invalid value "2147483648" for log-level: value out of range)"},
      {R"({"host-id": 18446744073709551616})",
       R"(invalid value "1.8446744073709552e+19" for host-id)"},
      {R"({"log-level": 1e6})", R"(invalid value "1e+06" for log-level: parse error)"},
      {R"({"host-id": -1})", R"(invalid value "-1" for host-id: parse error)"},
  };
  for (const auto& cs : bad) {
    std::string f = write("px-hoststat.conf", cs.json);
    std::string err = c.Parse(std::vector<std::string>{}).Text();
    EXPECT_EQ(err.rfind(f + ": " + cs.want, 0), 0u) << cs.json << " => " << err;
  }

  write("px-hoststat.conf",
        R"({"host-id": 9007199254740993, "log-level": 1234567, "log-max-size": -3})");
  ASSERT_TRUE(c.Parse(std::vector<std::string>{}).ok());
  EXPECT_EQ(hostID, 9007199254740993u);
  EXPECT_EQ(logLevel, 1234567);
  EXPECT_EQ(logMaxSize, -3);
}

// proxy-uri is no integer option, so 1000000 goes through FormatFloat and arrives as 1e+06.
TEST_F(ConfigFileTest, OtherKindsKeepTheFloatFormAndTheLargestIDIsExact) {
  write("px-hoststat.conf", R"({"proxy-uri": 1000000, "host-id": 18446744073709551615})");
  ASSERT_TRUE(c.Parse(std::vector<std::string>{}).ok());
  EXPECT_EQ(proxyURI, "1e+06");
  EXPECT_EQ(hostID, UINT64_MAX);
}

// No file is written here, and config-file is not set by any source, so failing to open the listed
// files is no error.
TEST_F(ConfigFileTest, MissingBuiltInFilesAreSkipped) {
  EXPECT_TRUE(c.Parse(std::vector<std::string>{}).ok());
}

TEST_F(ConfigFileTest, MissingFileNamedOnTheCommandLineIsAnError) {
  std::string missing = path("missing.json");
  EXPECT_EQ(c.Parse({"-config-file=" + missing}).Text(),
            "open " + missing + ": " + testing::NoSuchFileText());
}

TEST_F(ConfigFileTest, MissingFileNamedInTheEnvironmentIsAnError) {
  std::string missing = path("missing.json");
  c.Environment = std::vector<std::string>{"PX_CONFIG_FILE=" + missing};
  EXPECT_EQ(c.Parse(std::vector<std::string>{}).Text(),
            "open " + missing + ": " + testing::NoSuchFileText());
}

// Only regular files are read, and only up to 1 MiB: a FIFO without a writer, a device that
// never ends, a directory or a huge file fails at once with the file's name instead of hanging
// start-up or exhausting memory. Each also fails from the built-in list, where a missing file
// is skipped.
TEST_F(ConfigFileTest, OnlyRegularFilesUpToTheSizeLimitAreRead) {
  std::string big = path("big.conf");
  {
    // 17 characters, 1048576 blanks and the closing brace make 1048594 bytes, 18 over the limit.
    // The block ends the stream's life, which flushes the content before Parse looks at the file.
    std::ofstream f(big, std::ios::binary);
    f << "{\"log-level\": \"5\"" << std::string(kMaxConfigFileBytes, ' ') << "}";
  }
  // The JSON text around the blanks takes 18 bytes, so this file has exactly the largest size
  // still accepted.
  std::string fits = write(
      "fits.conf", "{\"log-level\": \"5\"" + std::string(kMaxConfigFileBytes - 18, ' ') + "}");
  ASSERT_EQ(std::filesystem::file_size(fits), kMaxConfigFileBytes);
  struct Case {
    std::string file, want;
  };
  std::vector<Case> cases = {
      {tmp.Path(), tmp.Path() + ": not a regular file"},
      {big, big + ": larger than 1048576 bytes, too large for a configuration file"},
  };
  for (const std::string& special : testing::NonRegularFiles(tmp)) {
    cases.push_back({special, special + ": not a regular file"});
  }
  for (const auto& cs : cases) {
    EXPECT_EQ(c.Parse({"-config-file", cs.file}).Text(), cs.want);
    // Now the file comes from the built-in list with config-file unset; the leniency for files
    // that cannot be opened does not cover these outcomes.
    c.ConfigFile = cs.file + "," + path("global.conf");
    EXPECT_EQ(c.Parse(std::vector<std::string>{}).Text(), cs.want);
  }
  ASSERT_TRUE(c.Parse({"-config-file", fits}).ok());
  EXPECT_EQ(logLevel, 5);
}

// Covered are text the JSON parser refuses, a top level that is no object, nesting beyond the
// limit and values an option refuses. The last nesting row is never closed, so the limit has to
// act during parsing, before the missing end is found. An object given to an option is passed on
// as compact JSON, which the message quotes with its inner quotes escaped.
TEST_F(ConfigFileTest, MalformedFilesGiveTheDecodingOrValueError) {
  struct Case {
    std::string content, want;
  } cases[] = {
      {"", "parse error"},
      {"   \n", "parse error"},
      {"[1, 2]", "configuration must be a JSON object, not an array"},
      {"\"text\"", "configuration must be a JSON object, not a string"},
      {"42", "configuration must be a JSON object, not a number"},
      {"null", "configuration must be a JSON object, not null"},
      {"{\"log-level\": 4", "parse error"},
      {"{\"log-level\": 4,}", "parse error"},
      {"{\"log-level\": 4} trailing", "parse error"},
      {"{\"host-id\": 1e400}", "number overflow"},
      {"{\"log-level\": \"\xff\"}", "parse error"},
      {std::string(100000, '[') + std::string(100000, ']'), "JSON nested deeper than 64 levels"},
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "JSON nested deeper than 64 levels"},
      {"{\"x\":" + std::string(100000, '['), "JSON nested deeper than 64 levels"},
      {R"({"log-level": [4]})", "invalid value \"[4]\" for log-level: parse error"},
      {R"({"log-level": {"a": 1}})", "invalid value \"{\\\"a\\\":1}\" for log-level"},
      {R"({"log-level": null})", "invalid value \"null\" for log-level: parse error"},
      {R"({"log-level": true})", "invalid value \"true\" for log-level: parse error"},
      {R"({"host-id": -1})", "invalid value \"-1\" for host-id: parse error"},
      {R"({"aggr-bin-proto": "yes"})", "invalid value \"yes\" for aggr-bin-proto: parse error"},
      {R"({"aggr-uri": ","})", "invalid value \",\" for aggr-uri: empty list"},
      {R"({"count-file-descriptors": "yes"})",
       "invalid value \"yes\" for count-file-descriptors: value not allowed"},
  };
  for (const auto& cs : cases) {
    std::string f = write("bad.json", cs.content);
    Error err = c.Parse({"-config-file", f});
    EXPECT_NE(err.Text().find(cs.want), std::string::npos)
        << cs.content.substr(0, 40) << " => " << err.Text();
    EXPECT_EQ(err.Text().rfind(f + ": ", 0), 0u) << err.Text();
  }
}

}  // namespace
}  // namespace px::config
