#include "hoststat/main/startup.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "api-client/client.h"
#include "base/exit.h"
#include "base/format.h"
#include "core/aggregator/sender.h"
#include "core/uptime/uptime.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/common/aggregator/aggregator.h"
#include "hoststat/common/fatal.h"
#include "hoststat/main/launcher.h"
#include "hoststat/main/once.h"
#include "hoststat/main/tasks.h"
#include "hoststat/options/agent.h"
#include "hoststat/options/config_report.h"
#include "hoststat/options/options.h"
#include "hoststat/prof/profile.h"
#include "hoststat/sys/locking/locking.h"
#include "hoststat/variables/variables.h"
#include "log/log.h"
#include "platform/signals.h"
#include "robustly/robustly.h"
#include "w32/w32.h"

namespace px::hoststat {

namespace {

// A wait that never completes.
[[noreturn]] void parkForGood() {
  chan::Chan<chan::Unit> never(1);
  never.Recv();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Reports the effective configuration to the API, its secrets masked.
void reportConfig(config::Config& c, const options::Options& o) {
  api_client::ConfigData data = options::ConfigReport(c.CurrentConfig());
  auto r = o.client->Agents.ReportConfig(o.hostId, options::kAgentName, data);
  if (!r.ok()) log::Warnf("can't report config to API: %s", r.Err.Text());
}

}  // namespace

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

std::string UndeliveredReadings(const Pipeline& p) {
  const std::size_t before = p.samples->Len(), after = p.samplesOut->Len();
  return Sprintf(
      "the stop ran out of time: %d readings still queued are lost (%d before event "
      "detection, %d for the aggregator), and any a task was handing on",
      before + after, before, after);
}

void Startup() {
  // The coarse uptime that moves the network's read and write deadlines, counting from the
  // start rather than from the first connection.
  uptime::Start();

  // Before anything that draws random numbers.
  std::srand(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));

  // Options, logging and the API client: everything below reads them.
  // Both live as long as the process: the tasks read the options until it ends.
  auto* c = new config::Config;
  auto* opts = new options::Options;
  options::configInit(*c, *opts);
  const options::Options& o = *opts;
  const std::uint64_t host = o.hostId;
  if (o.once) {
    RunOnce(o, std::cout);
    px::Exit(0);
  }

  // One agent per host, unless a supervisor runs it: before anything is sent, so that a
  // second agent leaves without a trace.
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
    if (!err.ok()) log::Fatalf("error taking the single-instance lock: %s", err.Text());
    // A lock file deleted under the agent would let a second agent start: checked each minute.
    Launcher::Ordinary("locking.WatchLock",
                       [] { sys::locking::WatchLock(std::chrono::minutes(1)); });
  }

  // The run options of every robust task.
  robustly::RunOptions ro;
  ro.RateLimit = o.robustRate;
  ro.Timeout = o.robustTimeout;
  // A body that fails as soon as it starts would otherwise be run again some 30,000 times a
  // second, each failure a warning with its stack: tens of megabytes of log a second, which
  // rotate away the log's history before the runner gives up. 10 ms between runs caps that at
  // 100 a second and delays no recovery that matters.
  ro.RetryDelay = std::chrono::milliseconds(10);
  ro.PrintStack = true;
  ro.Logger = [](const std::string& text) { log::Warnln(text); };
  const Launcher launch(ro);

  // Queues, ticker and exit signals, before any task that uses them. The exit signals hold
  // a value until their task starts, so that a shutdown before then does not wait for it.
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

  // Signal handling, an ordinary task, before the first request to the API: from then on a
  // stop is answered with the shutdown event.
  auto client = o.client;
  signals::StopSettings stop;
  stop.agentName = options::kAgentName;
  stop.version = options::kVersion;
  stop.sendEvent = [client, host](const std::string& message) {
    checkin::SendShutdownEvent(*client, host, message);
  };
  stop.routine = [p](signals::Signal, signals::Progress& progress) {
    return Shutdown(p, progress);
  };
  stop.undelivered = [p] { return UndeliveredReadings(p); };
  Launcher::Ordinary("signals.HandleStandardSignals",
                     [stop] { signals::HandleStandardSignals(stop); });
  // Start-up goes on once that task takes the signals: a stop that arrives after the check-in
  // below must find the handler (the shutdown event, the exit line), not the signal's default
  // action, however late the system schedules the task's thread.
  while (!px::platform::StandardSignalsArmed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Host facts and privileges.
  logHostFacts();

  // The effective configuration, reported to the API.
  if (o.fetchConfig) reportConfig(*c, o);

  // Profiling uploads; the task ends only with an error, which is logged.
  if (!o.profiling.empty()) {
    Launcher::Ordinary("prof.Profile", [client, host, option = o.profiling] {
      log::Println(prof::Profile(*client, host, options::kAgentName, option).Text());
    });
  }

  // Check-in: the first one and the startup event before the tasks, which then report into a
  // table the API already knows.
  checkin::Setup(options::kAgentName, options::kVersion, options::kBuildDescription, client);
  checkin::Send(host);
  checkin::SendStartupEvent(*client, host, options::kAgentName, options::kVersion);

  // The tasks of both modes. Remote write starts first, beside the aggregator sender, so that it
  // sees the first samples sent.
  Tasks tasks{o, p, launch};
  tasks.StartRemoteWrite();
  tasks.StartAlwaysOn();

  // Agent metrics only: no collectors of the host, no detection, no cloud tasks.
  if (o.disableSystemMetrics) {
    log::Println("System metrics disabled");
    auto ticker = p.oneSec;
    Launcher::Ordinary("variables.sendVarsToAPI", [client, host, ticker] {
      variables::sendVarsToAPI(client, {}, host, *ticker);
    });
    parkForGood();
  }

  // The host's collectors.
  tasks.StartSystemCollectors();

  // The fault tracker, before event detection, which feeds it.
  tasks.StartFaultTracker();

  // Event detection, once the collectors that write `samples` run.
  tasks.StartEventDetection();

  // EC2 CloudWatch metrics; start-up goes on once the instance type is known, or known not to
  // be had, because the host variables below carry it.
  std::map<std::string, std::string> tags;
  if (o.enableCloudwatch) {
    std::string instanceType = tasks.StartCloudWatch();
    if (!instanceType.empty()) tags["awsEc2InstanceType"] = instanceType;
  }

  // EC2 tags; a mode that names neither way ends the process.
  if (o.enableCloudTags) {
    if (o.tagsSyncMode != "merge" && o.tagsSyncMode != "mirror") {
      log::Fatalln("Cloud tags: illegal value for --tags-sync-mode:", o.tagsSyncMode);
    }
    tasks.StartCloudTags();
  }

  // Host variables, last: the tags map is complete and nothing touches it afterwards.
  auto ticker = p.oneSec;
  Launcher::Ordinary("variables.sendVarsToAPI", [client, tags, host, ticker] {
    variables::sendVarsToAPI(client, tags, host, *ticker);
  });

  parkForGood();
}

}  // namespace px::hoststat
