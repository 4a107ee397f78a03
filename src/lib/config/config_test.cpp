/*
 * Tests Config::Parse as a whole: which source fills an option, what is reported about it
 * afterwards, and what ends the run early. The sources rank as command line, environment,
 * configuration files, parameter store and, after Parse, SetMultipleWithSource; a lower one fills
 * only what the higher ones left unset. A test prepares c.Environment, files and store.params
 * first, calls Parse, and then looks at the bound variables, CurrentConfig, TakeWarnings and the
 * recorded output and exit codes. The last tests add bundles, which set several options through
 * one choice.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "testing/config/config_fixture.h"

namespace px::config {
namespace {

using namespace std::chrono_literals;
using Values = std::map<std::string, std::string>;

// Values are compared as option texts, so 30 minutes reads 30m0s and a list is joined with commas.
// An untouched option shows its default with an empty source.
TEST_F(ConfigTest, NothingSetShowsDefaultsWithoutSource) {
  ASSERT_TRUE(c.Parse(std::vector<std::string>{}).ok());
  CurrentOptions cur = c.CurrentConfig();
  EXPECT_EQ(cur.size(), 15u);  // six built-in options and nine declared here
  EXPECT_EQ(cur["log-level"].Value, "4");
  EXPECT_EQ(cur["cloud-tags-interval"].Value, "30m0s");
  EXPECT_EQ(cur["aggr-uri"].Value, "/var/run/pelorix/vu-vavudidave/sock,127.0.0.1:8034");
  EXPECT_EQ(cur["config-file"].Value, c.ConfigFile);
  EXPECT_EQ(cur["help"].Value, "false");
  for (const auto& [name, o] : cur) EXPECT_EQ(o.Source, "") << name;
  EXPECT_TRUE(cur["api-token"].Sensitive);
  EXPECT_FALSE(cur["log-level"].Sensitive);
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(storesMade, 0);  // no store prefix: no client
}

// log-level is offered 3, 5, 6 and 7 by the command line, the environment, a file and the API, and
// the 3 stays. log-max-size takes 20 from global.conf before the store can offer 30. Between the
// two files px-hoststat.conf comes first and decides proxy-uri.
TEST_F(ConfigTest, EachSourceFillsWhatHigherOnesLeft) {
  c.Environment =
      std::vector<std::string>{"PX_LOG_LEVEL=5", "PX_HOST_ID=12", "PX_API_TOKEN=secret"};
  write("px-hoststat.conf", R"({"log-level": 6, "host-id": 13, "proxy-uri": "http://p:3128",
                               "aggr-bin-proto": false})");
  write("global.conf", R"({"proxy-uri": "ignored", "log-max-size": 20, "aggr-uri": "u1,u2"})");
  store.params = {{"/agents/log-max-size", "30"}, {"/agents/count-file-descriptors", "true"}};
  ASSERT_TRUE(c.Parse({"-log-level", "3", "--parameter-store-prefix=/agents"}).ok());
  c.SetMultipleWithSource("api", {{"log-level", "7"},
                                  {"count-file-descriptors", "false"},
                                  {"cloud-tags-interval", "1h"},
                                  {"undeclared", "x"}});

  struct Want {
    const char* name;
    std::string value, source;
  } wants[] = {
      {"log-level", "3", "args"},
      {"parameter-store-prefix", "/agents", "args"},
      {"host-id", "12", "environ"},
      {"api-token", "secret", "environ"},
      {"proxy-uri", "http://p:3128", "cfgfile"},
      {"aggr-bin-proto", "false", "cfgfile"},
      {"log-max-size", "20", "cfgfile"},
      {"aggr-uri", "u1,u2", "cfgfile"},
      {"count-file-descriptors", "true", "awsps"},
      {"cloud-tags-interval", "1h0m0s", "api"},
      {"config-file", c.ConfigFile, ""},
  };
  CurrentOptions cur = c.CurrentConfig();
  for (const auto& w : wants) {
    EXPECT_EQ(cur[w.name].Value, w.value) << w.name;
    EXPECT_EQ(cur[w.name].Source, w.source) << w.name;
  }
  EXPECT_EQ(logLevel, 3);
  EXPECT_EQ(hostID, 12u);
  EXPECT_EQ(interval, 1h);
  EXPECT_EQ(countFDs.Int(), 1);
  EXPECT_EQ(aggrURI.Items(), (std::vector<std::string>{"u1", "u2"}));
}

// Being set and having a source are separate. The empty proxy-uri on the command line blocks the
// environment's value, yet its text is the same as before, so no source is shown.
TEST_F(ConfigTest, ExplicitValueEqualToItsSnapshotGetsNoSourceButStaysSet) {
  c.Environment = std::vector<std::string>{"PX_PROXY_URI=http://env", "PX_LOG_LEVEL=6"};
  ASSERT_TRUE(c.Parse({"-proxy-uri=", "-log-level=4"}).ok());
  EXPECT_EQ(proxyURI, "");
  EXPECT_EQ(current("proxy-uri").Source, "");
  // 4 differs from the empty text an option not yet set counts as.
  EXPECT_EQ(current("log-level").Source, "args");
  EXPECT_EQ(logLevel, 4);
}

// Parse without arguments takes those given to SetProcessArgs, skips the program name and reports
// cmdline, where an explicit list is reported as args.
TEST_F(ConfigTest, ProcessCommandLineIsSourceCmdline) {
  const char* argv[] = {"px-hoststat", "-host-id", "7", "rest"};
  SetProcessArgs(4, argv);
  ASSERT_TRUE(c.Parse().ok());
  // Clears the process arguments again, so that this test leaves none behind.
  SetProcessArgs(0, nullptr);
  EXPECT_EQ(hostID, 7u);
  EXPECT_EQ(current("host-id").Source, "cmdline");
  EXPECT_EQ(c.Args(), std::vector<std::string>{"rest"});
}

// The exit status is recorded instead of ending the process, so Parse returns and shows what was
// left undone: log-level and host-id have no source, and the store, set to fail, got no request.
TEST_F(ConfigTest, VersionAnswersBeforeEnvironmentFilesAndStore) {
  c.Environment = std::vector<std::string>{"PX_LOG_LEVEL=6"};
  write("px-hoststat.conf", R"({"host-id": 5})");
  store.fail = Error("connection refused");
  ASSERT_TRUE(c.Parse({"--version", "--parameter-store-prefix=/x"}).ok());
  EXPECT_EQ(out.str(), "px-hoststat version 1.7.919\n");
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(current("log-level").Source, "");
  EXPECT_EQ(current("host-id").Source, "");
  EXPECT_TRUE(store.requests.empty());
}

TEST_F(ConfigTest, VersionComesAfterCommandLineAndFileErrors) {
  EXPECT_EQ(c.Parse({"--version", "-nope"}).Text(), "flag provided but not defined: -nope");
  EXPECT_TRUE(out.str().empty());

  write("global.conf", "{\"host-id\": ");
  // The unfinished global.conf ends Parse with an error, so neither a version line nor an exit
  // status may appear.
  Error err = c.Parse({"--version"});
  EXPECT_NE(err.Text().find(path("global.conf") + ": "), std::string::npos) << err.Text();
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(out.str().empty());
}

// Without an ExitProcess function Parse ends the real process. EXPECT_EXIT runs the statement in a
// child process, so the test program survives; the empty pattern accepts whatever the child writes
// to standard error.
TEST_F(ConfigTest, VersionEndsTheProcessWithStatusZero) {
  c.ExitProcess = nullptr;
  c.Stdout = nullptr;
  EXPECT_EXIT((void)c.Parse({"-version"}), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfigTest, HelpJSONWinsOverHelp) {
  ASSERT_TRUE(c.Parse({"-help", "-help-json"}).ok());
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(out.str().substr(0, 2), "{\"");
  EXPECT_EQ(out.str().find("Current value"), std::string::npos);
}

// Unlike -version, -h waits for the lower sources, so it shows the 6 from the environment. The
// token is sensitive and is printed as a placeholder.
TEST_F(ConfigTest, HelpShowsValuesAfterAllSources) {
  c.Environment = std::vector<std::string>{"PX_LOG_LEVEL=6"};
  ASSERT_TRUE(c.Parse({"-h"}).ok());
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_NE(out.str().find("  -log-level                   \"6\"\n"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("  -api-token                   \"<sensitive>\"\n"), std::string::npos);
}

TEST_F(ConfigTest, EnvironmentNaming) {
  c.Environment = std::vector<std::string>{
      "PX_Log_Level=5",     "PX_LOG_LEVEL=6",  // the later one wins
      "PX_HOST_ID",                            // no "=": ignored
      "px_proxy_uri=lower",                    // the prefix is case-sensitive
      "PXPROXY_URI=no",     "PX_UNKNOWN=1",   "PX_API_TOKEN=a=b",
  };
  // Normalize drops the prefix with its underscore, lowers the case and turns underscores into
  // dashes, so PX_Log_Level and PX_LOG_LEVEL fall on the same key. The value begins after the
  // first equals sign: PX_API_TOKEN=a=b gives a=b.
  EXPECT_EQ(c.Normalize(*c.Environment),
            (Values{{"log-level", "6"}, {"unknown", "1"}, {"api-token", "a=b"}}));
  ASSERT_TRUE(c.Parse(std::vector<std::string>{}).ok());
  EXPECT_EQ(logLevel, 6);
  EXPECT_EQ(apiToken, "a=b");
  EXPECT_EQ(proxyURI, "");
  EXPECT_EQ(current("log-level").Source, "environ");
  EXPECT_EQ(c.Origin("log-level"), "PX_LOG_LEVEL");

  // Even with an empty prefix the underscore after it is required: _HOST_ID counts, PX_HOST_ID
  // does not.
  c.EnvPrefix = "";
  EXPECT_EQ(c.Normalize({"_HOST_ID=1", "PX_HOST_ID=2"}), (Values{{"host-id", "1"}}));
  c.EnvPrefix = "P=X";
  EXPECT_EQ(c.Parse(std::vector<std::string>{}).Text(),
            "invalid character in environment prefix: '='");
}

// A value the environment gives that its option refuses ends Parse with the variable, the
// option and the reason, as a bad value on the command line or in a file does.
TEST_F(ConfigTest, RefusedEnvironmentValueEndsParse) {
  struct {
    std::string entry, error;
  } cases[] = {
      {"PX_LOG_MAX_SIZE=2=3",
       "environment variable PX_LOG_MAX_SIZE: invalid value \"2=3\" for log-max-size: parse "
       "error"},
      {"PX_AGGR_URI=,",
       "environment variable PX_AGGR_URI: invalid value \",\" for aggr-uri: "
       "empty list"},
      {"px_log_level=x", ""},  // not this program's prefix
  };
  // An empty expected text means that Parse succeeds.
  for (const auto& k : cases) {
    c.Environment = std::vector<std::string>{k.entry};
    EXPECT_EQ(c.Parse(std::vector<std::string>{}).Text(), k.error) << k.entry;
  }
  // Below the command line a refused value is not even looked at.
  c.Environment = std::vector<std::string>{"PX_LOG_LEVEL=x"};
  EXPECT_TRUE(c.Parse({"-log-level=5"}).ok());
}

// What is left out without failing is reported line by line, naming the source, the option
// and the reason; names of other programs in a shared file and in the store are theirs.
TEST_F(ConfigTest, LeftOutNamesAndValuesAreReported) {
  c.SharedFiles = {"global.conf"};
  c.CommandLineOnly({"api-token"});
  c.Environment =
      std::vector<std::string>{"PX_LOG_LEVL=5", "PX_SOMETHING_ELSE=1", "PX_API_TOKEN=t"};
  std::string own = write("px-hoststat.conf", R"({"hots-id": 5, "log-level": 3})");
  // log-levl is close enough to log-level for a suggestion, but global.conf is shared, so neither
  // name is reported.
  write("global.conf", R"({"mysql-dsn": "x", "log-levl": 2})");
  store.params = {{"/p/log-max-size", "big"}, {"/p/other-agent-option", "1"}};
  ASSERT_TRUE(c.Parse({"-parameter-store-prefix=/p"}).ok());
  // Warnings follow the order of the sources and, within the environment, that of the normalized
  // names: api-token comes first though its variable was listed last.
  EXPECT_EQ(c.TakeWarnings(),
            (std::vector<std::string>{
                "environment variable PX_API_TOKEN: api-token can be given on the command line "
                "only; ignored",
                "environment variable PX_LOG_LEVL: \"log-levl\" names no option; ignored (did "
                "you mean log-level?)",
                "environment variable PX_SOMETHING_ELSE: \"something-else\" names no option; "
                "ignored",
                own + ": \"hots-id\" names no option; ignored (did you mean host-id?)",
                "parameter store: invalid value \"big\" for log-max-size: parse error; ignored",
            }));
  EXPECT_EQ(apiToken, "");
  EXPECT_EQ(logLevel, 3);
  EXPECT_EQ(c.Origin("log-level"), own);

  // The last argument is the origin that opens each warning. A bad entry does not stop the others,
  // so proxy-uri is still set.
  c.SetMultipleWithSource("api",
                          {{"log-max-size", "abc"},
                           {"aggr-bin-prot", "false"},
                           {"api-token", "x"},
                           {"proxy-uri", "http://p"}},
                          "configuration from the API");
  EXPECT_EQ(c.TakeWarnings(),
            (std::vector<std::string>{
                "configuration from the API: \"aggr-bin-prot\" names no option; ignored (did you "
                "mean aggr-bin-proto?)",
                "configuration from the API: api-token can be given on the command line only; "
                "ignored",
                "configuration from the API: invalid value \"abc\" for log-max-size: parse error; "
                "ignored",
            }));
  EXPECT_EQ(proxyURI, "http://p");
  EXPECT_TRUE(c.TakeWarnings().empty());
}

TEST(NearestOption, OnlyCloseNamesAreSuggested) {
  Config c;
  c.Init();
  int v;
  for (const char* name : {"log-level", "log-dir", "host-id", "lock-dir"}) {
    c.IntVar(&v, name, 0, "");
  }
  // One missing, wrong, added or swapped letter still finds the name, and lock-dirs must give
  // lock-dir, not the similar log-dir. Very short input such as hx, or a mere beginning such as
  // log, gets no suggestion.
  struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"log-levl", "log-level"},
      {"log_level", "log-level"},
      {"hsot-id", "host-id"},
      {"lock-dirs", "lock-dir"},
      {"hepl", "help"},
      {"x", ""},
      {"hx", ""},
      {"log", ""},
      {"mysql-dsn", ""},
      {"", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(c.NearestOption(k.typed), k.want) << k.typed;
}

TEST_F(ConfigTest, ParameterStoreSources) {
  // The prefix listed first wins, so host-id is the 1 under /a, not the 2 under /b. One client
  // serves both prefixes.
  store.params = {{"/a/host-id", "1"}, {"/b/host-id", "2"}, {"/b/log-level", "x"}};
  c.Environment = std::vector<std::string>{"PX_PARAMETER_STORE_PREFIX=/a,/b"};
  ASSERT_TRUE(c.Parse(std::vector<std::string>{}).ok());
  EXPECT_EQ(hostID, 1u);
  EXPECT_EQ(current("host-id").Source, "awsps");
  EXPECT_EQ(logLevel, 4);  // a refused store value is reported and left out
  EXPECT_EQ(current("log-level").Source, "");
  EXPECT_EQ(c.TakeWarnings(),
            std::vector<std::string>{"parameter store: invalid value \"x\" for log-level: parse "
                                     "error; ignored"});
  EXPECT_EQ(storesMade, 1);

  // A refused store value is only a warning, but a failing request or a client that cannot be made
  // ends Parse with an error.
  store.fail = Error("AccessDenied");
  EXPECT_EQ(c.Parse({"-parameter-store-prefix=/a"}).Text(), "AccessDenied");
  storeAvailable = false;
  EXPECT_EQ(c.Parse({"-parameter-store-prefix=/a"}).Text(),
            "Failed to create ssm client: no credentials");
}

// The store paths of the command line and of the environment stand above the files' when the
// client is made or not: a file can neither switch the store off nor on behind them.
struct StorePathCase {
  std::vector<std::string> args, env;
  std::string file;  // the configuration file's content
  // The host-id expected: 7 if the store was read, 0 if it was not.
  std::uint64_t host;
  int stores;
};

class StorePathTest : public ConfigTest, public ::testing::WithParamInterface<StorePathCase> {};

TEST_P(StorePathTest, FilesDoNotOverruleTheStorePathsWhenTheClientIsMade) {
  const StorePathCase& k = GetParam();
  store.params = {{"/p/host-id", "7"}};
  c.Environment = k.env;
  std::vector<std::string> args = k.args;
  args.push_back("-config-file=" + write("conf.json", k.file));
  Error err = c.Parse(args);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(hostID, k.host);
  EXPECT_EQ(storesMade, k.stores);
}

// In the first two rows the file tries to empty a prefix given above it and fails. In the third
// the explicit empty prefix keeps the store off although the file names /p/, so no client is made.
// The last row shows that a file may switch the store on when no higher source speaks.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorePathTest,
    ::testing::Values(
        StorePathCase{
            {"-parameter-store-prefix=/p/"}, {}, R"({"parameter-store-prefix": ""})", 7, 1},
        StorePathCase{
            {}, {"PX_PARAMETER_STORE_PREFIX=/p/"}, R"({"parameter-store-prefix": ""})", 7, 1},
        StorePathCase{
            {"-parameter-store-prefix="}, {}, R"({"parameter-store-prefix": "/p/"})", 0, 0},
        StorePathCase{{}, {}, R"({"parameter-store-prefix": "/p/"})", 7, 1}));

TEST_F(ConfigTest, WithoutAStoreClientAPrefixFails) {
  c.NewParameterStore = nullptr;
  EXPECT_EQ(c.Parse({"-parameter-store-prefix=/a"}).Text(), "Failed to create ssm client");
}

TEST_F(ConfigTest, CommandLineFileListStandsAboveTheEnvironmentFromTheStart) {
  std::string good = write("good.json", R"({"host-id": 3})");
  std::string other = write("other.json", R"({"host-id": 4, "log-level": 6})");
  c.Environment = std::vector<std::string>{"PX_CONFIG_FILE=" + other};
  ASSERT_TRUE(c.Parse({"-config-file", good}).ok());
  EXPECT_EQ(hostID, 3u);
  EXPECT_EQ(logLevel, 4);  // nothing of the overridden list leaks in
  EXPECT_EQ(current("log-level").Source, "");

  // Reading other.json would now end Parse with an error, so success shows that the overridden
  // list plays no part.
  write("other.json", "not json");
  EXPECT_TRUE(c.Parse({"-config-file", good}).ok());
}

// host-id refuses the text x and stays without a source. proxy-uri is filled and from then on
// counts as set, so the later call cannot replace p by q.
TEST_F(ConfigTest, SetMultipleWithSourceFillsGapsOnly) {
  ASSERT_TRUE(c.Parse({"-log-level=2"}).ok());
  c.SetMultipleWithSource("api", {{"log-level", "6"}, {"host-id", "x"}, {"proxy-uri", "p"}});
  EXPECT_EQ(logLevel, 2);
  EXPECT_EQ(current("host-id").Source, "");
  EXPECT_EQ(current("proxy-uri").Source, "api");
  c.SetMultipleWithSource("later", {{"proxy-uri", "q"}});
  EXPECT_EQ(proxyURI, "p");
  c.SetMultipleWithSource("none", {});
}

// A bundle's implied values sit right below the source that chose it.
class BundleConfigTest : public ConfigTest {
 protected:
  // The bundles are registered by address, so the tests can read the choice back from preset and
  // other.
  void SetUp() override {
    ConfigTest::SetUp();
    c.Var(&preset, "preset", "A preset group of values");
    c.Var(&other, "other-preset", "Another one");
  }
  // Each bundle name stands for a list of option settings; an entry without an equals sign names a
  // boolean option alone. The broken bundle holds a text log-level refuses, for the error test.
  Bundle preset{{{"quiet", {"log-level=1", "aggr-bin-proto=false"}},
                 {"loud", {"log-level=6", "host-id=9", "aggr-bin-proto"}},
                 {"broken", {"log-level=x"}}}};
  Bundle other{{{"on", {"proxy-uri=from-other", "log-level=5"}}}};
};

// loud implies log-level 6 and host-id 9. The explicit -log-level=4 wins although the bundle is
// named before it, while the 9 stands above PX_HOST_ID=2 and carries the bundle's source, args.
TEST_F(BundleConfigTest, CommandLineBundleStandsBelowTheCommandLineAboveTheEnvironment) {
  c.Environment = std::vector<std::string>{"PX_LOG_LEVEL=3", "PX_HOST_ID=2"};
  ASSERT_TRUE(c.Parse({"-preset=loud", "-log-level=4"}).ok());
  EXPECT_EQ(logLevel, 4);
  EXPECT_EQ(current("log-level").Source, "args");
  EXPECT_EQ(hostID, 9u);
  EXPECT_EQ(current("host-id").Source, "args");
  EXPECT_TRUE(binProto);
  EXPECT_EQ(current("preset").Source, "args");
}

// quiet brings log-level 1, which the file's 6 cannot replace, and says nothing of host-id, so
// PX_HOST_ID applies. The bundle chosen in the file fills proxy-uri, but its log-level 5 comes too
// late.
TEST_F(BundleConfigTest, EnvironmentBundleStandsAboveFiles) {
  c.Environment = std::vector<std::string>{"PX_PRESET=quiet", "PX_HOST_ID=2"};
  write("px-hoststat.conf", R"({"log-level": 6, "other-preset": "on"})");
  ASSERT_TRUE(c.Parse(std::vector<std::string>{}).ok());
  EXPECT_EQ(logLevel, 1);
  EXPECT_EQ(current("log-level").Source, "environ");
  EXPECT_FALSE(binProto);
  EXPECT_EQ(hostID, 2u);
  EXPECT_EQ(proxyURI, "from-other");  // the file's bundle fills what is left
  EXPECT_EQ(current("proxy-uri").Source, "cfgfile");
}

TEST_F(BundleConfigTest, RefusedChoicesAndImpliedValues) {
  EXPECT_EQ(c.Parse({"-preset=nope"}).Text(),
            "invalid value \"nope\" for flag -preset: invalid bundle value nope");
  // The choice itself is valid here; the error comes from the implied log-level=x and names
  // neither bundle nor option.
  EXPECT_EQ(c.Parse({"-preset=broken"}).Text(), "parse error");
  c.Environment = std::vector<std::string>{"PX_PRESET=nope"};
  EXPECT_EQ(c.Parse(std::vector<std::string>{}).Text(),
            "environment variable PX_PRESET: invalid value \"nope\" for preset: invalid bundle "
            "value nope");
}

// A bundle can still be chosen after Parse if it was not before: loud sets host-id to 9 but leaves
// the command line's log-level 2. The filled option reports api, the bundle itself no source. The
// unknown choice nope is left out, and a second call cannot change the bundle chosen.
TEST_F(BundleConfigTest, SetMultipleWithSourceSelectsAnUnchosenBundle) {
  ASSERT_TRUE(c.Parse({"-log-level=2"}).ok());
  c.SetMultipleWithSource("api", {{"preset", "loud"}, {"other-preset", "nope"}});
  EXPECT_EQ(preset.String(), "loud");
  EXPECT_EQ(current("preset").Source, "");
  EXPECT_EQ(logLevel, 2);
  EXPECT_EQ(hostID, 9u);
  EXPECT_EQ(current("host-id").Source, "api");
  EXPECT_EQ(other.String(), "");
  c.SetMultipleWithSource("again", {{"preset", "quiet"}});
  EXPECT_EQ(preset.String(), "loud");
}

}  // namespace
}  // namespace px::config
