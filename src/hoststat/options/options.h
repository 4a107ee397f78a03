#pragma once
// The agent's options: declared on the layered configuration, parsed once at start-up from
// every source, validated, and turned into what later steps need (the API client, the network
// transport, the log destination and level).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "hoststat/options/listen_value.h"
#include "hoststat/options/regex_value.h"

namespace px::api_client {
class Client;
}

namespace px::options {

using std::chrono::nanoseconds;

// Every option's value, plain variables read by the tasks after configInit has returned.
struct Options {
  bool buildVersion = false;
  double robustRate = 1;
  nanoseconds robustTimeout{0};
  nanoseconds faultDuration{0};
  nanoseconds faultInterlude{0};
  std::uint64_t hostId = 0;
  config::StringSlice aggrUri;
  bool aggrBinProto = true;
  std::string proxyUri;
  std::string apiUri;
  bool overrideOsCerts = false;
  bool skipCerts = false;
  std::string apiToken;
  bool license = false;
  std::string logDir;
  std::string logType;
  int logLevel = 4;
  std::int64_t logMaxSize = 50;
  int logMaxBackups = 5;
  std::string profiling;
  bool fetchConfig = true;
  std::string lockDir;
  std::string pidDir;
  nanoseconds duplicateEventDelay{0};
  double diskFullThresholdWarn = 10;
  double diskFullThresholdCrit = 5;
  int sampleBatchSize = 0;
  int maxProcesses = 100;
  config::StringChoose countFileDescriptors = config::NewStringChooseMap({{"auto", 0}}, "auto");
  bool disableDiskFaultDetection = false;
  bool enableCloudwatch = true;
  bool enableCtxtRanking = false;
  bool enableOomEvents = true;
  bool disableSystemMetrics = false;
  bool enableCloudTags = false;
  nanoseconds cloudTagsInterval{0};
  std::string tagsSyncMode;
  bool helpSecret = false;
  RegexValue ignoreMounts;
  bool checkConfig = false;
  bool once = false;
  ListenValue prometheusListen;
  // What --once prints: 0 the aggregator's text lines, 1 the page a Prometheus scraper gets.
  config::StringChoose format = config::NewStringChooseMap({{"text", 0}}, "text");
  std::string remoteWriteUrl;
  nanoseconds remoteWriteInterval{0};
  std::string remoteWriteBearerToken;
  std::string remoteWriteUsername;
  std::string remoteWritePassword;
  std::int64_t remoteWriteMaxBuffer = 0;  // KiB

  // Derived by configInit.
  std::vector<std::string> agentExecutables;  // the family's agents, as the process list names them
  std::shared_ptr<api_client::Client> client;
};

// The default of api-uri and the first default of aggr-uri.
inline constexpr char kDefaultApiUri[] = "https://api.pelorix.com/api";
inline constexpr char kDefaultAggrSocket[] = "/var/run/pelorix/vu-vavudidave/vu-vavudidave.sock";

// Bounds of log-max-size: megabytes whose count of bytes fits 64 bits.
inline constexpr std::int64_t kMaxLogMaxSize = INT64_MAX / 1000000;
inline constexpr std::int64_t kMinLogMaxSize = INT64_MIN / 1000000;

// The 15 executable names of the family's agents.
std::vector<std::string> AgentExecutables();

// Declares the agent's options on c (after Init and Hide), bound to o, and hides passwords
// of URL values in c's usage listing.
void Declare(config::Config& c, Options& o);
// The remote-write options (declared by Declare, after the others).
void DeclareRemoteWrite(config::Config& c, Options& o);

// Sets up c as the agent's configuration, bound to o: its name, version, files and prefixes,
// the options (hidden and sensitive ones marked) and the agent executable table.
void SetUpConfig(config::Config& c, Options& o);

// The refusal of cloud settings that no source may give: a negative cloud-tags-interval
// (which would mean a DescribeTags call every second). Empty when they are fine.
Error CheckCloudOptions(const Options& o);

// The refusal of remote-write settings that cannot work: a URL that is not http or https, an
// interval outside 1s to 5m, a bearer token together with a user name or password, or
// credentials that no request header can carry. Empty when they are fine or remote write is
// off. The texts never show a secret.
Error CheckRemoteWriteOptions(const Options& o);

// Declares the options on `c`, bound to `o`, parses every source, validates, sets up the API
// client, the network, the configuration fetched from the API and logging. Returns with every
// option valid or ends the process. Both objects must live as long as the process: the
// options' values are read by every task, and `c` reports the effective configuration.
void configInit(config::Config& c, Options& o);

// Where an option's value was set, for messages that tell the operator what to change: "on
// the command line (--host-id)", "in the environment (PX_API_TOKEN)", "in <file>", "in the
// parameter store", "by the API", or "nowhere (its default)".
std::string WhereSet(const config::Config& c, const std::string& name);

// The reason the token cannot be sent in a request header (a control character, such as the
// carriage return of a file written on Windows), without the token itself; no error when it
// can.
Error CheckAPIToken(const std::string& token);

// The error for arguments left after the options (parsing stops at the first argument that
// is not an option): names them, and when the one before was a boolean option written
// without "=", tells how to give it a value. `args` is the whole command line after the
// program name, `left` its tail that was not parsed.
Error LeftoverArguments(const config::Config& c, const std::vector<std::string>& args,
                        const std::vector<std::string>& left);

// The usage terms printed by --license.
std::string LicenseText();

}  // namespace px::options
