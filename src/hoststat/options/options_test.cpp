#include "hoststat/options/options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "hoststat/options/check_config.h"
#include "hoststat/options/config_fetch.h"
#include "hoststat/options/declared_options_fixture.h"

namespace px::options {
namespace {

class AgentOptions : public DeclaredOptions {};

// Megabytes become bytes (× 1,000,000): a count that would overflow is refused by the option.
TEST_F(AgentOptions, LogMaxSizeMustFitInBytes) {
  EXPECT_TRUE(c.Parse({"-log-max-size=9223372036854"}).ok());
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
  EXPECT_TRUE(CheckCloudOptions(o).ok());  // the default, 30m
  for (const std::string v : {"0s", "1ns", "30m"}) {
    ASSERT_TRUE(c.Parse({"-cloud-tags-interval=" + v}).ok());
    EXPECT_TRUE(CheckCloudOptions(o).ok()) << v;
  }
  for (const std::string v : {"-1s", "-1ns", "-1h30m0s"}) {
    ASSERT_TRUE(c.Parse({"-cloud-tags-interval=" + v}).ok());
    EXPECT_EQ(CheckCloudOptions(o).Text(),
              "invalid value \"" + v + "\" for flag -cloud-tags-interval: must not be negative");
  }

  config::Config fromApi;
  Options api;
  fromApi.Environment = std::vector<std::string>{};
  fromApi.Init();
  Declare(fromApi, api);
  ASSERT_TRUE(fromApi.Parse({}).ok());
  fromApi.SetMultipleWithSource("api", {{"cloud-tags-interval", "-10m0s"}});
  EXPECT_EQ(CheckCloudOptions(api).Text(),
            "invalid value \"-10m0s\" for flag -cloud-tags-interval: must not be negative");
}

TEST_F(AgentOptions, UsageHidesURLPasswords) {
  ASSERT_TRUE(c.Parse({"-proxy-uri=http://bob:pa55@proxy.lan:3128",
                       "-api-uri=https://agent:t0k@api.test/api"})
                  .ok());
  c.Usage(true);
  const std::string s = out.str();
  EXPECT_NE(s.find(R"("http://bob:xxxxx@proxy.lan:3128")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("https://agent:xxxxx@api.test/api")"), std::string::npos) << s;
  EXPECT_EQ(s.find("pa55"), std::string::npos) << s;
  EXPECT_EQ(s.find("t0k"), std::string::npos) << s;
}

TEST(CheckAPIToken, ControlCharactersAreNamedAndTheTokenIsNot) {
  struct {
    std::string token, error;
  } cases[] = {
      {"good-token_1.2~x", ""},
      {"", ""},
      {"abc\r",
       "api-token holds a carriage return at character 4 of 4 (a line ending copied in "
       "with it?); no request can carry it. The token itself is not shown"},
      {"a\nb",
       "api-token holds a line feed at character 2 of 3 (a line ending copied in with "
       "it?); no request can carry it. The token itself is not shown"},
      {"a\tb",
       "api-token holds a tab at character 2 of 3; no request can carry it. The token "
       "itself is not shown"},
      {std::string("ab\0", 3),
       "api-token holds a NUL byte at character 3 of 3; no request can "
       "carry it. The token itself is not shown"},
      {"x\x7f",
       "api-token holds the control character 0x7f at character 2 of 2; no request "
       "can carry it. The token itself is not shown"},
  };
  for (const auto& k : cases) EXPECT_EQ(CheckAPIToken(k.token).Text(), k.error);
}

TEST_F(AgentOptions, LeftoverArgumentsAreNamedWithTheBooleanHint) {
  const std::vector<std::string> args{"--aggr-bin-proto", "false", "--host-id=5"};
  ASSERT_TRUE(c.Parse(args).ok());
  EXPECT_EQ(LeftoverArguments(c, args, c.Args()).Text(),
            "arguments left after the options: \"false\" \"--host-id=5\"; options end at the "
            "first argument that is not one: a boolean option takes its value after \"=\", as in "
            "--aggr-bin-proto=false");
  EXPECT_EQ(LeftoverArguments(c, {"--host-id=5", "extra"}, {"extra"}).Text(),
            "arguments left after the options: \"extra\"; options end at the first argument "
            "that is not one");
  EXPECT_EQ(LeftoverArguments(c, {"--", "-x"}, {"-x"}).Text(),
            "arguments left after the options: \"-x\"; options end at the first argument that "
            "is not one");
}

TEST_F(AgentOptions, WhereSetNamesTheSourceAndItsVariableOrFile) {
  c.Environment = std::vector<std::string>{"PX_API_TOKEN=t"};
  ASSERT_TRUE(c.Parse({"--host-id=5"}).ok());
  EXPECT_EQ(WhereSet(c, "api-token"), "in the environment (PX_API_TOKEN)");
  EXPECT_EQ(WhereSet(c, "host-id"), "on the command line (--host-id)");
  EXPECT_EQ(WhereSet(c, "log-level"), "nowhere (its default)");
}

TEST_F(AgentOptions, BadMountExpressionIsABadValue) {
  EXPECT_EQ(
      c.Parse({"--ignore-mounts=^/run/(x"})
          .Text()
          .rfind("invalid value \"^/run/(x\" for flag -ignore-mounts: not a regular expression: ",
                 0),
      0u);
  ASSERT_TRUE(c.Parse({"--ignore-mounts=^/run/"}).ok());
  ASSERT_TRUE(o.ignoreMounts.Regex());
  EXPECT_TRUE(std::regex_search("/run/user/1", *o.ignoreMounts.Regex()));
  ASSERT_TRUE(c.Parse({"--ignore-mounts="}).ok());
  EXPECT_FALSE(o.ignoreMounts.Regex());
}

TEST_F(AgentOptions, PrometheusListenTakesHostAndPortOnly) {
  for (const char* good : {"127.0.0.1:9101", "[::1]:9101", "0.0.0.0:1", "localhost:65535",
                           "host-a.example:9101", ""}) {
    EXPECT_TRUE(c.Parse({std::string("--prometheus-listen=") + good}).ok()) << good;
    EXPECT_EQ(o.prometheusListen.Address(), good);
  }
  const std::pair<const char*, const char*> bad[] = {
      {"9101", "not HOST:PORT"},
      {":9101", "the host is missing: 127.0.0.1:9101 listens on this host only"},
      {"127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"127.0.0.1:99999", "the port must be a number from 1 to 65535"},
      {"127.0.0.1:http", "the port must be a number from 1 to 65535"},
      {"127.0.0.1:", "the port must be a number from 1 to 65535"},
      {"a b:9101", "the host is neither an IP address nor a name"},
      {"http://127.0.0.1:9101", "not HOST:PORT"},
  };
  for (const auto& [value, why] : bad) {
    const std::string text = c.Parse({std::string("--prometheus-listen=") + value}).Text();
    EXPECT_NE(text.find("for flag -prometheus-listen: "), std::string::npos) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
  EXPECT_TRUE(c.Parse({"--format=prometheus"}).ok());
  EXPECT_EQ(o.format.Int(), 1);
  EXPECT_FALSE(c.Parse({"--format=json"}).ok());
}

// Three requests an hour at most once the first half hour has passed; no gap below 10 s.
TEST(RefusalBackoff, DoublesFromTenSecondsToTwentyMinutes) {
  std::vector<long> gaps;
  for (int n = 1; n <= 9; ++n) gaps.push_back(RefusalBackoff(n).count());
  EXPECT_EQ(gaps, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1200, 1200}));
  EXPECT_EQ(RefusalBackoff(1000).count(), 1200);
  std::chrono::seconds at{0};
  int firstDay = 1;
  for (int n = 1; (at += RefusalBackoff(n)) < std::chrono::hours(24); ++n) ++firstDay;
  EXPECT_LE(firstDay, 80);  // against 8,640 when restarted every 10 s
}

api_client::MapReply refusal(int code, const std::string& status, const std::string& body) {
  api_client::MapReply r;
  r.Response = api_client::ApiResponse{code, status, {}, body};
  r.Err = Error(api_client::AnswerCode(code), "HTTP Status Code: " + status + " [sending 2 bytes]");
  return r;
}

TEST_F(AgentOptions, FetchFailureSaysWhatToMend) {
  c.Environment = std::vector<std::string>{"PX_API_TOKEN=tok-1234"};
  ASSERT_TRUE(c.Parse({"--host-id=42", "--api-uri=https://agent:pw@api.test/api"}).ok());
  const std::string url = "https://agent:xxxxx@api.test/api/v2/hosts/42/agents/px-hoststat/config";
  const std::string where =
      ": check api-token (set in the environment (PX_API_TOKEN)) and "
      "host-id (set on the command line (--host-id)); for the package both "
      "are set in /etc/pelorix/px-hoststat.env";
  struct {
    api_client::MapReply reply;
    bool refused;
    std::string line;
  } cases[] = {
      {refusal(401, "401 Unauthorized", "{\"error\":\"bad token tok-1234\"}\r\n\x01"), true,
       "failed to get config from the API: HTTP Status Code: 401 Unauthorized [sending 2 bytes]; "
       "the API says \"{\\\"error\\\":\\\"bad token <api-token>\\\"}\"; host-id 42, GET " +
           url + ". The API refused the api-token" + where},
      {refusal(403, "403 Forbidden", ""), true,
       "failed to get config from the API: HTTP Status Code: 403 Forbidden [sending 2 bytes]; "
       "the API gave no reason; host-id 42, GET " +
           url + ". The api-token may not act for host-id 42" + where},
      {refusal(404, "404 Not Found", std::string(300, 'x')), true,
       "failed to get config from the API: HTTP Status Code: 404 Not Found [sending 2 bytes]; "
       "the API says \"" +
           std::string(200, 'x') + "...\"; host-id 42, GET " + url +
           ". The API knows no host-id 42 at this address (or api-uri is wrong)" + where},
      {refusal(500, "500 Internal Server Error", "down"), false,
       "failed to get config from the API: HTTP Status Code: 500 Internal Server Error [sending 2 "
       "bytes]; the API says \"down\"; host-id 42, GET " +
           url},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(RefusedByAPI(k.reply), k.refused);
    EXPECT_EQ(FetchFailure(k.reply, o, c), k.line);
  }
  api_client::MapReply transport;
  transport.Err = Error(ErrorCode::kUnavailable, "dial tcp: connection refused");
  EXPECT_FALSE(RefusedByAPI(transport));
  EXPECT_EQ(FetchFailure(transport, o, c),
            "failed to get config from the API: dial tcp: connection refused");
}

TEST_F(AgentOptions, CheckConfigListsEverySettingAndJudges) {
  c.Environment = std::vector<std::string>{"PX_API_TOKEN=s3cret", "PX_LOG_LEVL=5"};
  ASSERT_TRUE(c.Parse({"--host-id=7", "--proxy-uri=http://bob:pw@127.0.0.1:3128"}).ok());
  std::ostringstream report;
  EXPECT_EQ(CheckConfig(c, o, c.TakeWarnings(), report), 0);
  const std::string s = report.str();
  for (const char* line : {
           "\n  api-token                      \"<sensitive>\"            in the "
           "environment (PX_API_TOKEN)\n",
           "\n  proxy-uri                      \"http://bob:xxxxx@127.0.0.1:3128\" on "
           "the command line (--proxy-uri)\n",
           "\n  log-level                      \"4\"                      nowhere (its "
           "default)\n",
           "\nwarning: environment variable PX_LOG_LEVL: \"log-levl\" names no option; "
           "ignored (did you mean log-level?)\n",
       }) {
    EXPECT_NE(s.find(line), std::string::npos) << "no line " << line << "in:\n" << s;
  }
  EXPECT_EQ(s.find("s3cret"), std::string::npos) << s;
  EXPECT_EQ(s.find(":pw@"), std::string::npos) << s;
  EXPECT_TRUE(s.ends_with("\nconfiguration valid\n")) << s;

  ASSERT_TRUE(c.Parse({"--host-id=0", "--log-type=Stderr", "--api-token=a\rb"}).ok());
  std::ostringstream bad;
  EXPECT_EQ(CheckConfig(c, o, {}, bad), 1);
  EXPECT_NE(bad.str().find("\nerror: host-id flag required.\n"), std::string::npos) << bad.str();
  EXPECT_NE(bad.str().find("\nerror: illegal value for --log-type:Stderr\n"), std::string::npos);
  EXPECT_NE(bad.str().find("\nerror: api-token holds a carriage return"), std::string::npos);
  EXPECT_TRUE(bad.str().ends_with("\nconfiguration not valid: 3 error(s)\n")) << bad.str();
}

}  // namespace
}  // namespace px::options
