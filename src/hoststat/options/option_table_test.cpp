// The agent's option table as operators, packages and the API's configuration rely on it: every
// option's name, default, usage text and whether --help lists it, in the order of declaration.
// A default that changes (enable-cloudwatch, fetch-config, log-max-size ...) changes what every
// installed agent does on its next start, so it has to change here too.

#include <gtest/gtest.h>

#include <sstream>

#include "hoststat/options/agent.h"
#include "hoststat/options/options.h"

namespace px::options {
namespace {

using config::DeclaredOption;

constexpr bool kHidden = true;
constexpr bool kListed = false;

const std::vector<DeclaredOption>& expectedTable() {
  static const std::vector<DeclaredOption> rows = {
      // The configuration library's own options come first.
      {"config-file", "/etc/pelorix/px-hoststat.conf,/etc/pelorix/global.conf",
       "Read configuration from this array of files", kListed},
      {"parameter-store-prefix", "", "Parameter store prefixes comma separated", kListed},
      {"version", "false", "Show version and exit", kListed},
      {"help", "false", "Show this usage message", kListed},
      {"h", "false", "Show this usage message", kHidden},
      {"help-json", "false", "Show this usage message as JSON", kListed},
      // The agent's.
      {"build-version", "false", "Print the packages and versions in this build", kHidden},
      {"robust-rate", "1", "Maximum permitted panics per second", kHidden},
      {"robust-timeout", "5s", "Maximum permitted time for exceeding --robust-rate", kHidden},
      {"fault-duration", "15s", "How long to gather extra data when there is a fault", kListed},
      {"fault-interlude", "2m0s", "How long after a fault before triggering another", kListed},
      {"host-id", "0", "Perform work related to this host ID", kListed},
      {"aggr-uri", "/var/run/pelorix/vu-vavudidave/vu-vavudidave.sock,127.0.0.1:8034",
       "The URI of the Pelorix vu-vavudidave agent", kListed},
      {"aggr-bin-proto", "true", "Use the binary protocol when sending to vu-vavudidave", kListed},
      {"proxy-uri", "", "The URI for a http, https or socks5 proxy", kListed},
      {"api-uri", "https://api.pelorix.com/api", "The URI of the Pelorix API", kListed},
      {"override-os-certs", "false",
       "Use embedded CA certificates instead of the ones supplied by the OS", kHidden},
      {"skip-certs", "false",
       "Make TLS accept any certificate presented by the server and any host name in that "
       "certificate",
       kHidden},
      {"api-token", "", "The token to use for API communications", kListed, /*Sensitive=*/true},
      {"license", "false", "Print the usage terms of this program", kHidden},
      {"log-dir", "/var/log/pelorix/",
       "Directory where this program will write its log (for --log-type=file)", kListed},
      {"log-type", "file", "Output type for logging (file|syslog|stderr)", kListed},
      {"log-level", "4", "Logging level (DISABLED, FATAL, ... DEBUG)", kListed},
      {"log-max-size", "50", "Max. size (in MB) for the log; zero to disable rotation", kListed},
      {"log-max-backups", "5", "Max. number of logs to keep (0=infinite)", kListed},
      {"profiling", "", "gperftools profiling: <type>/<interval>, e.g. cpu/30s", kHidden},
      {"fetch-config", "true", "Fetch configuration from, and report it to, the API", kHidden},
      {"lock-dir", "/var/lock/pelorix", "Directory where this program will write its lock file",
       kListed},
      {"pid-dir", "/var/run", "Directory where this program will write its PID file", kHidden},
      {"duplicate-event-delay", "1h0m0s", "Time delay between reports of duplicate events",
       kHidden},
      {"disk-full-threshold-warn", "10",
       "Percent-space-remaining threshold for reporting disk-full warning events", kListed},
      {"disk-full-threshold-crit", "5",
       "Percent-space-remaining threshold for reporting disk-full critical events", kListed},
      {"sample-batch-size", "0", "DEPRECATED", kHidden},
      {"max-processes", "100",
       "The maximum allowed number of processes that the agent should track at any one time.",
       kListed},
      {"count-file-descriptors", "auto",
       "Count the number of file descriptors each program is using", kHidden},
      {"disable-disk-fault-detection", "false", "Disable disk fault detection", kHidden},
      {"enable-cloudwatch", "true", "Enable AWS CloudWatch metrics for EC2 hosts", kListed},
      {"enable-ctxt-ranking", "false",
       "Enable sending metrics about top-N processes by context switches. Slow.", kHidden},
      {"enable-oom-events", "true", "Enable OOM Killer detector and events", kListed},
      {"disable-system-metrics", "false",
       "Only report Pelorix agents metrics, used mainly for off-host installations", kListed},
      {"enable-cloud-tags", "false", "Enable fetching tags from AWS automatically", kListed},
      {"cloud-tags-interval", "30m0s",
       "Synchronization time interval before triggering another tag fetching", kListed},
      {"tags-sync-mode", "merge",
       "Tags synchronization mode: 'merge' to apply tags additively or 'mirror' to force the "
       "exact provided set",
       kListed},
      {"help-secret", "false", "Print all configuration options", kHidden},
      // Options this agent adds for its operators.
      {"ignore-mounts", "",
       "Regular expression of mount points (drive roots on Windows) left out of the disk space "
       "metrics and disk-full events, e.g. ^/run/; empty for none",
       kListed},
      {"check-config", "false",
       "Print each option's value and source from the command line, the environment, the files "
       "and the parameter store (not the API), then exit: 0 when valid, 1 otherwise",
       kListed},
      {"once", "false",
       "Print one sampling pass of every enabled collector to standard output in the text wire "
       "form and exit; no API, aggregator, lock or log file",
       kListed},
      // The standard outputs beside the aggregator, off by default.
      {"prometheus-listen", "",
       "Serve the metrics to Prometheus at http://HOST:PORT/metrics, e.g. 127.0.0.1:9101; empty "
       "for none. No authentication: bind to loopback or firewall the port",
       kListed},
      {"format", "text",
       "What --once prints: text (the aggregator's text lines) or prometheus (the page a "
       "Prometheus scraper gets)",
       kListed},
      {"remote-write-url", "",
       "Also send the points to this Prometheus remote-write receiver, e.g. "
       "http://127.0.0.1:8428/api/v1/write; empty for none",
       kListed},
      {"remote-write-interval", "5s",
       "How often the points gathered are sent to --remote-write-url (1s to 5m)", kListed},
      {"remote-write-bearer-token", "", "Bearer token for --remote-write-url", kListed,
       /*Sensitive=*/true},
      {"remote-write-username", "", "User name for basic authentication at --remote-write-url",
       kListed},
      {"remote-write-password", "", "Password for basic authentication at --remote-write-url",
       kListed, /*Sensitive=*/true},
      {"remote-write-max-buffer", "8192",
       "Max. size (in KiB) of the requests kept while --remote-write-url does not take them; the "
       "oldest are dropped beyond it",
       kListed},
  };
  return rows;
}

std::string describe(const DeclaredOption& o) {
  std::ostringstream s;
  s << o.Name << " default=\"" << o.Default << "\" usage=\"" << o.Usage << "\""
    << (o.Hidden ? " hidden" : " listed") << (o.Sensitive ? " sensitive" : "");
  return s.str();
}

class OptionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Environment = std::vector<std::string>{};
    c.Stdout = &out;
    c.ExitProcess = [](int) {};
    SetUpConfig(c, o);
  }
  config::Config c;
  Options o;
  std::ostringstream out;
};

TEST_F(OptionTable, EveryOptionWithItsDefaultUsageAndVisibilityInDeclarationOrder) {
  const std::vector<DeclaredOption> got = c.Declared();
  const std::vector<DeclaredOption>& want = expectedTable();
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const std::string g = i < got.size() ? describe(got[i]) : "(none)";
    const std::string w = i < want.size() ? describe(want[i]) : "(none)";
    EXPECT_EQ(g, w) << "row " << i + 1;
  }
}

// The defaults are what the options hold before any source is read, not only what the usage
// text says: the values the tasks read after start-up.
TEST_F(OptionTable, TheBoundValuesStartAtTheDefaults) {
  EXPECT_TRUE(c.Parse({}).ok());
  EXPECT_TRUE(o.enableCloudwatch);
  EXPECT_TRUE(o.fetchConfig);
  EXPECT_TRUE(o.aggrBinProto);
  EXPECT_TRUE(o.enableOomEvents);
  EXPECT_FALSE(o.enableCloudTags);
  EXPECT_FALSE(o.skipCerts);
  EXPECT_FALSE(o.overrideOsCerts);
  EXPECT_EQ(o.logMaxSize, 50);
  EXPECT_EQ(o.logMaxBackups, 5);
  EXPECT_EQ(o.logLevel, 4);
  EXPECT_EQ(o.logType, "file");
  EXPECT_EQ(o.apiUri, "https://api.pelorix.com/api");
  EXPECT_EQ(o.aggrUri.Items(),
            (std::vector<std::string>{"/var/run/pelorix/vu-vavudidave/vu-vavudidave.sock",
                                      "127.0.0.1:8034"}));
  EXPECT_EQ(o.countFileDescriptors.Int(), 0);
  EXPECT_EQ(o.robustRate, 1);
  EXPECT_EQ(o.robustTimeout, std::chrono::seconds(5));
  EXPECT_EQ(o.cloudTagsInterval, std::chrono::minutes(30));
  EXPECT_EQ(o.duplicateEventDelay, std::chrono::hours(1));
  EXPECT_EQ(o.hostId, 0u);
  EXPECT_EQ(o.agentExecutables.size(), 15u);
  EXPECT_EQ(c.Name, kAgentName);
  EXPECT_EQ(c.Version, kVersion);
  EXPECT_EQ(c.EnvPrefix, "PX");
}

// --help shows the listed options only; --help-secret (Usage with hidden ones) shows them all,
// the token masked.
TEST_F(OptionTable, UsageListsHiddenOptionsOnlyWhenAsked) {
  ASSERT_TRUE(c.Parse({"--api-token=tok-s3cret"}).ok());
  c.Usage(false);
  const std::string listed = out.str();
  out.str("");
  c.Usage(true);
  const std::string all = out.str();
  for (const DeclaredOption& row : expectedTable()) {
    const std::string head = "  -" + row.Name + "=";
    EXPECT_NE(all.find(head), std::string::npos) << row.Name;
    EXPECT_EQ(listed.find(head) != std::string::npos, !row.Hidden) << row.Name;
  }
  EXPECT_NE(all.find("  -api-token" + std::string(19, ' ') + "\"<sensitive>\"\n"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("tok-s3cret"), std::string::npos);
}

}  // namespace
}  // namespace px::options
