#include "hoststat/options/options.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "api-client/client.h"
#include "awsclient/parameter_store.h"
#include "base/directories.h"
#include "base/exit.h"
#include "base/format.h"
#include "hoststat/common/fatal.h"
#include "hoststat/options/agent.h"
#include "hoststat/options/check_config.h"
#include "hoststat/options/config_fetch.h"
#include "log/log.h"
#include "xnet/conn/url.h"
#include "xnet/http.h"

namespace px::options {

using namespace std::chrono_literals;

std::vector<std::string> AgentExecutables() {
  return {"px-supervisor.exe",    "vu-vavudidave.exe",    "px-hoststat.exe",
          "px-cstar-metrics.exe", "px-cstar-query.exe",   "px-es-metrics.exe",
          "px-es-query.exe",      "px-mongo-metrics.exe", "px-mongo-query.exe",
          "px-mysql-metrics.exe", "px-mysql-query.exe",   "px-pgsql-metrics.exe",
          "px-pgsql-query.exe",   "px-redis-metrics.exe", "px-redis-query.exe"};
}

void Declare(config::Config& c, Options& o) {
  o.countFileDescriptors =
      config::NewStringChooseMap({{"auto", 0}, {"true", 1}, {"false", 2}}, "auto");
  o.aggrUri = config::StringSlice({kDefaultAggrSocket, "127.0.0.1:8034"});

  c.BoolVar(&o.buildVersion, "build-version", false,
            "Print the packages and versions in this build");
  c.Float64Var(&o.robustRate, "robust-rate", 1, "Maximum permitted panics per second");
  c.DurationVar(&o.robustTimeout, "robust-timeout", 5s,
                "Maximum permitted time for exceeding --robust-rate");
  c.DurationVar(&o.faultDuration, "fault-duration", 15s,
                "How long to gather extra data when there is a fault");
  c.DurationVar(&o.faultInterlude, "fault-interlude", 2min,
                "How long after a fault before triggering another");
  c.Uint64Var(&o.hostId, "host-id", 0, "Perform work related to this host ID");
  c.Var(&o.aggrUri, "aggr-uri", "The URI of the Pelorix vu-vavudidave agent");
  c.BoolVar(&o.aggrBinProto, "aggr-bin-proto", true,
            "Use the binary protocol when sending to vu-vavudidave");
  c.StringVar(&o.proxyUri, "proxy-uri", "", "The URI for a http, https or socks5 proxy");
  c.StringVar(&o.apiUri, "api-uri", kDefaultApiUri, "The URI of the Pelorix API");
  c.BoolVar(&o.overrideOsCerts, "override-os-certs", false,
            "Use embedded CA certificates instead of the ones supplied by the OS");
  c.BoolVar(&o.skipCerts, "skip-certs", false,
            "Make TLS accept any certificate presented by the server and any host name in that "
            "certificate");
  c.StringVar(&o.apiToken, "api-token", "", "The token to use for API communications");
  c.BoolVar(&o.license, "license", false, "Print the usage terms of this program");
  c.StringVar(&o.logDir, "log-dir", "/var/log/pelorix/",
              "Directory where this program will write its log (for --log-type=file)");
  c.StringVar(&o.logType, "log-type", "file", "Output type for logging (file|syslog|stderr)");
  c.IntVar(
      &o.logLevel, "log-level", 4,
      Sprintf("Logging level (%s, %s, ... %s)", log::String(0), log::String(1), log::String(6)));
  // Megabytes, turned into bytes: a value whose bytes do not fit 64 bits is refused.
  c.Int64RangeVar(&o.logMaxSize, "log-max-size", 50, kMinLogMaxSize, kMaxLogMaxSize,
                  "Max. size (in MB) for the log; zero to disable rotation");
  c.IntVar(&o.logMaxBackups, "log-max-backups", 5, "Max. number of logs to keep (0=infinite)");
  c.StringVar(&o.profiling, "profiling", "",
              "gperftools profiling: <type>/<interval>, e.g. cpu/30s");
  c.BoolVar(&o.fetchConfig, "fetch-config", true,
            "Fetch configuration from, and report it to, the API");
  c.StringVar(&o.lockDir, "lock-dir", "/var/lock/pelorix",
              "Directory where this program will write its lock file");
  c.StringVar(&o.pidDir, "pid-dir", "/var/run",
              "Directory where this program will write its PID file");
  c.DurationVar(&o.duplicateEventDelay, "duplicate-event-delay", 1h,
                "Time delay between reports of duplicate events");
  c.Float64Var(&o.diskFullThresholdWarn, "disk-full-threshold-warn", 10,
               "Percent-space-remaining threshold for reporting disk-full warning events");
  c.Float64Var(&o.diskFullThresholdCrit, "disk-full-threshold-crit", 5,
               "Percent-space-remaining threshold for reporting disk-full critical events");
  c.IntVar(&o.sampleBatchSize, "sample-batch-size", 0, "DEPRECATED");
  c.IntVar(&o.maxProcesses, "max-processes", 100,
           "The maximum allowed number of processes that the agent should track at any one time.");
  c.Var(&o.countFileDescriptors, "count-file-descriptors",
        "Count the number of file descriptors each program is using");
  c.BoolVar(&o.disableDiskFaultDetection, "disable-disk-fault-detection", false,
            "Disable disk fault detection");
  c.BoolVar(&o.enableCloudwatch, "enable-cloudwatch", true,
            "Enable AWS CloudWatch metrics for EC2 hosts");
  c.BoolVar(&o.enableCtxtRanking, "enable-ctxt-ranking", false,
            "Enable sending metrics about top-N processes by context switches. Slow.");
  c.BoolVar(&o.enableOomEvents, "enable-oom-events", true, "Enable OOM Killer detector and events");
  c.BoolVar(&o.disableSystemMetrics, "disable-system-metrics", false,
            "Only report Pelorix agents metrics, used mainly for off-host installations");
  c.BoolVar(&o.enableCloudTags, "enable-cloud-tags", false,
            "Enable fetching tags from AWS automatically");
  c.DurationVar(&o.cloudTagsInterval, "cloud-tags-interval", 30min,
                "Synchronization time interval before triggering another tag fetching");
  c.StringVar(&o.tagsSyncMode, "tags-sync-mode", "merge",
              "Tags synchronization mode: 'merge' to apply tags additively or 'mirror' to force "
              "the exact provided set");
  c.BoolVar(&o.helpSecret, "help-secret", false, "Print all configuration options");
  c.AddSensitive({"api-token"});
  c.Var(&o.ignoreMounts, "ignore-mounts",
        "Regular expression of mount points (drive roots on Windows) left out of the disk space "
        "metrics and disk-full events, e.g. ^/run/; empty for none");
  c.BoolVar(&o.checkConfig, "check-config", false,
            "Print each option's value and source from the command line, the environment, the "
            "files and the parameter store (not the API), then exit: 0 when valid, 1 otherwise");
  c.BoolVar(&o.once, "once", false,
            "Print one sampling pass of every enabled collector to standard output in the text "
            "wire form and exit; no API, aggregator, lock or log file");
  c.Var(&o.prometheusListen, "prometheus-listen",
        "Serve the metrics to Prometheus at http://HOST:PORT/metrics, e.g. 127.0.0.1:9101; "
        "empty for none. No authentication: bind to loopback or firewall the port");
  o.format = config::NewStringChooseMap({{"text", 0}, {"prometheus", 1}}, "text");
  c.Var(&o.format, "format",
        "What --once prints: text (the aggregator's text lines) or prometheus (the page a "
        "Prometheus scraper gets)");

  DeclareRemoteWrite(c, o);

  // A password inside a URL option (proxy-uri, api-uri) stays out of the usage listing, as it
  // stays out of the configuration report.
  c.MaskValue = [](const std::string& v) { return xnet::conn::RedactURLText(v); };
}

Error CheckCloudOptions(const Options& o) {
  if (o.cloudTagsInterval < 0ns) {
    return Error("invalid value " + Quote(FormatDuration(o.cloudTagsInterval)) +
                 " for flag -cloud-tags-interval: must not be negative");
  }
  return Error();
}

namespace {

// One sampling pass needs no API, no lock and no log file: the log stays on standard error,
// apart from the pass on standard output. Cloud metrics only when a source asks for them.
void setUpOnce(const config::Config& c, Options& o) {
  if (c.CurrentConfig().at("enable-cloudwatch").Source.empty()) o.enableCloudwatch = false;
  o.enableCloudTags = false;
  o.fetchConfig = false;
  log::SetLevel(o.logLevel);
}

}  // namespace

void SetUpConfig(config::Config& c, Options& o) {
  o.agentExecutables = AgentExecutables();
  c.Name = kAgentName;
  c.Version = kVersion;
  c.ConfigFile = "/etc/pelorix/px-hoststat.conf,/etc/pelorix/global.conf";
  c.EnvPrefix = "PX";
  c.ParameterStorePrefix = "";
  c.NewParameterStore = [] { return awsclient::NewSsmParameterStore(awsclient::ProcessEnv()); };
  c.Init();
  c.Hide({"build-version", "robust-rate", "robust-timeout", "license", "help-secret",
          "fetch-config", "profiling", "duplicate-event-delay", "pid-dir", "count-file-descriptors",
          "override-os-certs", "skip-certs", "disable-disk-fault-detection", "sample-batch-size",
          "enable-ctxt-ranking"});
  Declare(c, o);
  // Every agent of the family reads global.conf: what names no option here is another's.
  c.SharedFiles = {"global.conf"};
  // Switches that turn the agent into a one-off command belong on a command line only, never
  // in a file, the environment or the API, which would stop a service for good.
  c.CommandLineOnly({"check-config", "once", "format"});
}

void configInit(config::Config& c, Options& o) {
  // Tables, the configuration object and its options, before any source is read.
  SetUpConfig(c, o);

  // Every source; what is left on the command line is a mistake too.
  if (Error err = c.Parse(); !err.ok()) log::Fatalf("%s", err.Text());
  if (Error err = CheckCloudOptions(o); !err.ok()) log::Fatalf("%s", err.Text());
  if (Error err = CheckRemoteWriteOptions(o); !err.ok()) log::Fatalf("%s", err.Text());

  if (!c.Args().empty()) {
    log::Fatalf("%s", LeftoverArguments(c, config::ProcessArgs(), c.Args()).Text());
  }
  std::vector<std::string> localWarnings = c.TakeWarnings();

  // Outputs that end the process, before anything that a missing option would refuse.
  if (o.helpSecret) {
    c.Usage(true);
    px::Exit(0);
  }
  if (o.license) {
    std::printf("%s\n", LicenseText().c_str());
    px::Exit(0);
  }
  if (o.buildVersion) {
    std::printf("%s\n", kBuildDescription);
    px::Exit(0);
  }

  if (o.checkConfig) px::Exit(CheckConfig(c, o, localWarnings, std::cout));
  if (o.format.Int() != 0 && !o.once)
    log::Fatalf("--format=%s applies to --once only", o.format.String());

  // Until logging is switched the log is standard error, where start-up failures land too.
  for (const std::string& w : localWarnings) log::Warnf("%s", w);
  if (o.once) {
    setUpOnce(c, o);
    return;
  }

  // What the agent cannot work without, before anything reaches the network.
  if (o.apiToken.empty()) common::Fatalln(3, "api-token flag required.");
  if (Error err = CheckAPIToken(o.apiToken); !err.ok()) {
    log::Fatalf("%s; mend it where it is set (%s)", err.Text(), WhereSet(c, "api-token"));
  }
  if (o.hostId == 0) log::Fatalln("host-id flag required.");

  // The API client and the network, then the configuration held by the API, which needs
  // both.
  api_client::SetBaseURL(o.apiUri);
  o.client = api_client::NewClient(o.apiToken);
  if (Error err = xnet::NetSetup(o.proxyUri, o.overrideOsCerts, o.skipCerts); !err.ok()) {
    common::Fatalln(4, "bad proxy:", err);
  }
  std::vector<std::string> apiWarnings;
  if (o.fetchConfig) {
    auto values =
        FetchConfig(o, c, [](std::chrono::seconds gap) { std::this_thread::sleep_for(gap); });
    c.SetMultipleWithSource("api", values, "configuration from the API");
    apiWarnings = c.TakeWarnings();
    // The API's values pass the same check as the local ones.
    if (Error err = CheckCloudOptions(o); !err.ok()) log::Fatalf("%s", err.Text());
    if (Error err = CheckRemoteWriteOptions(o); !err.ok()) log::Fatalf("%s", err.Text());
  }

  // Logging, last: the API's configuration may choose its destination and level.
  if (o.logType == "file") {
    // Created as the lock directory is: a fresh host has none of its levels.
    if (std::error_code ec = CreateDirectories(o.logDir)) {
      log::Fatalf("error creating log directory (%s): %s", o.logDir, ec.message());
    }
    std::string path = JoinPath(o.logDir, std::string(kAgentName) + ".log");
    log::logfile::Options lo;
    lo.MaxSize = o.logMaxSize * 1000000;
    lo.MaxBackups = o.logMaxBackups;
    lo.CaptureStderr = true;
    lo.CaptureStdout = true;
    if (Error err = log::UseLogfile(path, lo); !err.ok()) log::Fatalf("%s", err.Text());
  } else if (o.logType == "syslog") {
    if (Error err = log::UseSyslog(kAgentName); !err.ok()) log::Fatalf("%s", err.Text());
  } else if (o.logType != "stderr") {
    log::Fatalf("illegal value for --log-type:%s", o.logType);
  }
  log::SetLevel(o.logLevel);
  o.client->SetLog(api_client::ProcessLog());
  // What was left out reaches the log itself too, and what the API sent that was left out
  // appears only there.
  if (o.logType != "stderr") {
    for (const std::string& w : localWarnings) log::Warnf("%s", w);
  }
  for (const std::string& w : apiWarnings) log::Warnf("%s", w);
}

std::string LicenseText() {
  return std::string(kAgentName) + " " + kVersion +
         R"(, the host-metrics agent of the Pelorix monitoring family.
Copyright (c) Pelorix. All rights reserved. Use of this program is governed by the terms
of your Pelorix subscription agreement.

This program includes software from the following projects, under their licences:
- Boost (Asio, Beast, Stacktrace): Boost Software License 1.0
- OpenSSL 3: Apache License 2.0
- zlib: zlib License
- nlohmann/json: MIT License
- Snappy: BSD 3-Clause License
- GNU C++ standard library: GPL 3 with the GCC Runtime Library Exception)";
}

}  // namespace px::options
