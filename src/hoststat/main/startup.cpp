#include "hoststat/main/startup.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "api-client/client.h"
#include "base/exit.h"
#include "core/signals/platform.h"
#include "core/aggregator/sender.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/prof/profile.h"
#include "hoststat/common/aggregator/aggregator.h"
#include "hoststat/common/fatal.h"
#include "hoststat/main/once.h"
#include "hoststat/main/tasks.h"
#include "hoststat/options/agent.h"
#include "hoststat/options/config_report.h"
#include "hoststat/options/options.h"
#include "hoststat/sys/locking/locking.h"
#include "hoststat/variables/variables.h"
#include "log/log.h"
#include "robustly/robustly.h"
#include "w32/w32.h"

namespace px::hoststat {

namespace {

robustly::RunOptions& agentRunOptions() {
  static robustly::RunOptions* o = new robustly::RunOptions;
  return *o;
}

// A wait that never completes.
[[noreturn]] void parkForGood() {
  chan::Chan<chan::Unit> never(1);
  never.Recv();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Reports the effective configuration to the API, its secrets masked.
void reportConfig(const options::Options& o) {
  api_client::ConfigData data = options::ConfigReport(options::TheConfig().CurrentConfig());
  auto r = o.client->Agents.ReportConfig(o.hostId, options::kAgentName, data);
  if (r.Err) log::Warnf("can't report config to API: %s", r.Err.Text());
}

}  // namespace

void GoRobust(std::function<void()> body) {
  std::thread([body = std::move(body)] { robustly::Run(body, agentRunOptions()); }).detach();
}

bool Shutdown(const Pipeline& p, signals::Progress& progress) {
  // Remote write has until this long after the start of the routine: within the signal
  // handler's 5.5 s, with room for the exit line.
  constexpr auto kRemoteWriteDrainBudget = std::chrono::milliseconds(4500);
  const auto start = std::chrono::steady_clock::now();
  progress.Set("ticker(oneSec)");
  p.oneSec->Stop();
  p.oneSec->FinishCh().Recv();
  p.samples->Close();
  progress.Set("detectEventsExited");
  p.detectEventsExited->Recv();
  p.samplesOut->Close();
  progress.Set("sendToAggrExited");
  p.sendToAggrExited->Recv();
  progress.Set("remoteWriteExited");
  if (p.remoteWrite && !p.remoteWrite->Run(start + kRemoteWriteDrainBudget)) return false;
  return true;
}

void Startup() {
  // Step 2: the pseudo-random generator.
  std::srand(static_cast<unsigned>(
      std::chrono::system_clock::now().time_since_epoch().count()));

  // Step 3: options, logging and the API client.
  options::Options& o = options::configInit();
  const std::uint64_t host = o.hostId;
  if (o.once) {
    RunOnce(o, std::cout);
    px::Exit(0);
  }

  // Step 4: one agent per host, unless a supervisor runs it.
  const char* supervisor = std::getenv("__PX_SUPERVISOR");
  if (supervisor == nullptr || *supervisor == '\0') {
    std::string name = Sprintf("%s_%d", options::kAgentName, host);
    Error err = sys::locking::LockProcess(o.lockDir, name);
    if (sys::locking::HeldByAnother(err)) {
      // Straight to standard error whatever the log's destination, and without SIGPIPE when
      // nobody reads it any more.
      log::WriteStderr("another instance appears to be running\n");
      px::Exit(5);
    }
    // Any other failure (a directory in the file's place, no free inodes) is no sign of
    // another agent: it is reported as what it is.
    if (err) log::Fatalf("error taking the single-instance lock: %s", err.Text());
    // A lock file deleted under the agent would let a second agent start: checked each minute.
    common::Go("locking.WatchLock", [] { sys::locking::WatchLock(std::chrono::minutes(1)); });
  }

  // Step 5: the run options of every robust task.
  auto& ro = agentRunOptions();
  ro.RateLimit = o.robustRate;
  ro.Timeout = o.robustTimeout;
  ro.RetryDelay = std::chrono::nanoseconds(0);
  ro.PrintStack = true;
  ro.Logger = [](const std::string& text) { log::Warnln(text); };

  // Steps 6 to 9: queues, ticker and exit signals.
  Pipeline p;
  p.samples = std::make_shared<chan::Chan<telemetry::Sample>>(400);
  p.samplesOut = std::make_shared<chan::Chan<telemetry::Sample>>(400);
  log::Printf("%s version %s starting, sending to %v", options::kAgentName, options::kVersion,
              o.aggrUri.Items());
  p.oneSec = polytick::New(std::chrono::seconds(1), std::chrono::seconds(1));
  p.detectEventsExited = std::make_shared<chan::Chan<chan::Unit>>(1);
  p.detectEventsExited->Send(chan::Unit{});
  p.sendToAggrExited = std::make_shared<chan::Chan<chan::Unit>>(1);
  p.sendToAggrExited->Send(chan::Unit{});
  p.tap = std::make_shared<sampletap::Tap>();
  p.remoteWrite = std::make_shared<remotewrite::Drain>();

  // Step 10: signal handling, an ordinary task.
  auto client = o.client;
  signals::StopSettings stop;
  stop.agentName = options::kAgentName;
  stop.version = options::kVersion;
  stop.sendEvent = [client, host](const std::string& message) {
    checkin::SendShutdownEvent(*client, host, message);
  };
  stop.routine = [p](signals::Signal, signals::Progress& progress) { return Shutdown(p, progress); };
  common::Go("signals.HandleStandardSignals", [stop] { signals::HandleStandardSignals(stop); });
  // Start-up goes on once that task takes the signals: a stop that arrives after the check-in
  // below must find the handler (the shutdown event, the exit line), not the signal's default
  // action, however late the system schedules the task's thread.
  while (!px::signals::StandardSignalsArmed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Steps 11 and 12: host facts and privileges.
  logHostFacts();

  // Step 13: the effective configuration, reported to the API.
  if (o.fetchConfig) reportConfig(o);

  // Step 14: profiling uploads; the task ends only with an error, which is logged.
  if (!o.profiling.empty()) {
    common::Go("prof.Profile", [client, host, option = o.profiling] {
      log::Println(prof::Profile(*client, host, options::kAgentName, option).Text());
    });
  }

  // Step 15: check-in.
  checkin::Setup(options::kAgentName, options::kVersion, options::kBuildDescription, client);
  checkin::Send(host);
  checkin::SendStartupEvent(*client, host, options::kAgentName, options::kVersion);

  // Step 16: rows 1 to 6 of the task table, and remote write beside the aggregator sender
  // (first, so that it sees the first samples sent).
  Tasks tasks{o, p};
  tasks.StartRemoteWrite();
  tasks.StartAlwaysOn();

  // Step 17: agent metrics only.
  if (o.disableSystemMetrics) {
    log::Println("System metrics disabled");
    auto ticker = p.oneSec;
    common::Go("variables.sendVarsToAPI",
               [client, host, ticker] { variables::sendVarsToAPI(client, {}, host, *ticker); });
    parkForGood();
  }

  // Step 18: rows 7 to 14, the system collectors.
  tasks.StartSystemCollectors();

  // Step 19: the fault tracker (row 15).
  tasks.StartFaultTracker();

  // Step 20: event detection (row 16).
  tasks.StartEventDetection();

  // Step 21: EC2 CloudWatch metrics; start-up goes on once the instance type is known, or
  // known not to be had.
  std::map<std::string, std::string> tags;
  if (o.enableCloudwatch) {
    std::string instanceType = tasks.StartCloudWatch();
    if (!instanceType.empty()) tags["awsEc2InstanceType"] = instanceType;
  }

  // Step 22: EC2 tags.
  if (o.enableCloudTags) {
    if (o.tagsSyncMode != "merge" && o.tagsSyncMode != "mirror") {
      log::Fatalln("Cloud tags: illegal value for --tags-sync-mode:", o.tagsSyncMode);
    }
    tasks.StartCloudTags();
  }

  // Step 23: host variables.
  auto ticker = p.oneSec;
  common::Go("variables.sendVarsToAPI", [client, tags, host, ticker] {
    variables::sendVarsToAPI(client, tags, host, *ticker);
  });

  // Step 24.
  parkForGood();
}

}  // namespace px::hoststat
