#include "hoststat/main/tasks.h"

#include "api-client/client.h"
#include "core/heap/heap.h"
#include "hoststat/afd/tracker/tracker.h"
#include "hoststat/aws/monitor.h"
#include "hoststat/aws/tags/tags.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/common/aggregator/aggregator.h"
#include "hoststat/common/fatal.h"
#include "hoststat/events/detect_events.h"
#include "hoststat/main/prometheus_endpoint.h"
#include "hoststat/options/agent.h"
#include "hoststat/remotewrite/settings.h"
#include "hoststat/remotewrite/task.h"
#include "hoststat/sys/api_traffic.h"
#include "hoststat/sys/host_facts.h"
#include "hoststat/sys/missed_ticks.h"
#include "hoststat/sys/ps/collector.h"
#include "hoststat/sys/stats/cpu.h"
#include "hoststat/sys/stats/disk_io.h"
#include "hoststat/sys/stats/disk_usage.h"
#include "hoststat/sys/stats/load.h"
#include "hoststat/sys/stats/mem.h"
#include "hoststat/sys/stats/net.h"
#include "hoststat/sys/stats/socket.h"
#include "log/log.h"
#include "w32/w32.h"
#include "xnet/conn/url.h"
#include "xnet/http.h"

namespace px::hoststat {

namespace {

// Leaves a subscription on every way out of a task.
struct Unsubscribe {
  std::shared_ptr<polytick::Subscriber> sub;
  ~Unsubscribe() { sub->Unsubscribe(); }
};

}  // namespace

void Tasks::goPaced(const std::string& statusName, const std::string& subscription,
                    std::function<void(chan::Chan<polytick::Tick>&, checkin::State&)> work) {
  auto ticker = p_.oneSec;
  GoRobust([ticker, statusName, subscription, work] {
    auto st = checkin::Start(statusName);
    checkin::ExitOnLeave exitGuard(st);
    Unsubscribe unsub{ticker->Subscribe(subscription)};
    work(unsub.sub->C(), *st);
  });
}

void Tasks::StartAlwaysOn() {
  const std::uint64_t host = o_.hostId;
  auto ticker = p_.oneSec;

  // Row 1: check-in loop.
  GoRobust([ticker, host] {
    Unsubscribe unsub{ticker->Subscribe("SendLoop")};
    checkin::SendLoop(host, unsub.sub->C(), &ticker->StopCh());
  });

  // Row 2: aggregator sender; the shutdown waits for it from now on.
  p_.sendToAggrExited->Recv();
  auto addresses = o_.aggrUri.Items();
  bool binary = o_.aggrBinProto;
  auto samplesOut = p_.samplesOut;
  auto done = p_.sendToAggrExited;
  auto tap = p_.tap;
  GoRobust([addresses, binary, samplesOut, done, tap] {
    common::aggregator::SendToAggregator(
        addresses, binary, options::kAgentName, samplesOut, done,
        [](const std::string& name) { return checkin::Start(name); }, common::aggregator::Probing::Real(), tap.get());
  });

  // Beside row 2: the scrape endpoint, off unless prometheus-listen is set.
  StartPrometheusEndpoint(o_, p_);

  // Row 3: lost ticks, paced by a timer of its own; the dry subscription holds back the
  // ticker's finish until the task has seen the stop.
  GoRobust([ticker, host, samplesOut] {
    auto st = checkin::Start("sys.GetMissedMultiticks");
    checkin::ExitOnLeave exitGuard(st);
    Unsubscribe unsub{ticker->DrySubscribe("GetMissedMultiticks")};
    sys::GetMissedMultiticks(*samplesOut, host, options::kAgentName, {ticker},
                             sys::OneSecondTimer(ticker));
  });
  // Row 4: API traffic.
  goPaced("GetApiTraffic", "GetApiTraffic",
          [host, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::GetApiTraffic(*samplesOut, host, options::kAgentName, ticks, st);
          });

  // Housekeeping beside the rows: once a minute the heap's free pages go back to the system, so
  // that a passing peak (a burst of processes or connection rows) does not stay resident.
  GoRobust([ticker] {
    Unsubscribe unsub{ticker->Subscribe("ReturnFreePages")};
    for (int n = 1; unsub.sub->C().Recv(); ++n) {
      if (n % 60 == 0) heap::ReturnFreePages();
    }
  });

  // Row 5: out-of-memory events have no source on this platform; the task ends at once.
  if (o_.enableOomEvents) GoRobust([] {});

  // Row 6: processes, in both modes (only the family's agents are tracked when system metrics
  // are off; the totals still cover every process).
  sys::ps::Options ps;
  ps.host = host;
  ps.agentExecutables = o_.agentExecutables;
  ps.maxProcesses = o_.maxProcesses;
  ps.systemMetricsDisabled = o_.disableSystemMetrics;
  goPaced("ps.GetProcessStatus", "GetProcessStatus",
          [ps, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::ps::GetProcessStatus(*samplesOut, ps, ticks, st);
          });
}

void Tasks::StartSystemCollectors() {
  const std::uint64_t host = o_.hostId;
  auto samples = p_.samples;
  auto samplesOut = p_.samplesOut;

  // Row 7: socket states and the busiest ports.
  goPaced("stats.GetSocketStatus", "GetSocketStatus",
          [host, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetSocketStatus(*samplesOut, host, ticks, st);
          });
  // Row 8: network interfaces, with the TCP and IP statistics.
  goPaced("stats.GetNetStatus", "GetNetStatus",
          [host, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetNetStatus(*samplesOut, host, ticks, st, true);
          });
  // Row 9: CPU frequency (where the platform has no source, the task ends at once).
  goPaced("stats.GetCpusFreq", "GetCpusFreq",
          [host, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetCpusFreq(*samplesOut, host, ticks, st);
          });
  // Row 10: load average.
  goPaced("stats.GetLoadavg", "GetLoadavg",
          [host, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetLoadavg(*samplesOut, host, ticks, st);
          });
  // Row 11: disk I/O, through the detectors.
  goPaced("stats.GetDisksStatus", "GetDisksStatus",
          [host, samples](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetDisksStatus(*samples, host, ticks, st);
          });
  // Row 12: disk space, through the detectors.
  const sys::stats::MountFilter ignore(o_.ignoreMounts.Regex());
  goPaced("stats.GetDisksUsage", "GetDisksUsage",
          [host, samples, ignore](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetDisksUsage(*samples, host, ticks, st, sys::stats::DiskCalls{},
                                      sys::stats::FreeSpacePass::kDefaultDeadline, ignore);
          });
  // Row 13: memory, through the detectors.
  goPaced("stats.GetMemStatus", "GetMemStatus",
          [host, samples](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetMemStatus(*samples, host, ticks, st);
          });
  // Row 14: CPU times.
  goPaced("stats.GetCpusStatus", "GetCpusStatus",
          [host, samplesOut](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetCpusStatus(*samplesOut, host, ticks, st);
          });
}

void Tasks::StartFaultTracker() {
  faultsToSend_ = std::make_shared<chan::Chan<api_client::Event>>(5);
  // Other agents' faults are taken into this queue, which nothing reads: the first five fill it.
  auto faultNotifications = std::make_shared<chan::Chan<api_client::Event>>(5);
  auto* t = new tracker::Tracker;  // lives as long as the process
  t->NotifyDir = o_.logDir;
  t->Interlude = o_.faultInterlude;
  t->FaultFileName = std::string(options::kAgentName) + "-%s.fault";
  t->Host = o_.hostId;
  t->AgentName = options::kAgentName;
  checkin::Start("faultTracker.Start");
  auto first = p_.oneSec->Subscribe("faultTracker1");
  auto second = p_.oneSec->Subscribe("faultTracker2");
  t->Start(first, second, faultsToSend_, faultNotifications);
}

void Tasks::StartEventDetection() {
  p_.detectEventsExited->Recv();
  events::DetectSettings settings;
  settings.diskFull = {o_.hostId, o_.diskFullThresholdWarn, o_.diskFullThresholdCrit,
                       o_.duplicateEventDelay};
  settings.disableDiskFaultDetection = o_.disableDiskFaultDetection;
  auto client = o_.client;
  settings.sender.create = [client](const api_client::Event& e) { return client->Events.Create(e); };
  auto faults = faultsToSend_;
  auto samples = p_.samples;
  auto samplesOut = p_.samplesOut;
  auto exited = p_.detectEventsExited;
  GoRobust([faults, samples, samplesOut, exited, settings] {
    auto st = checkin::Start("detectEvents");
    checkin::ExitOnLeave guard(st);
    events::detectEvents(*faults, *samples, *samplesOut, *st, settings);
    exited->Close();
  });
}

std::string Tasks::StartCloudWatch() {
  auto ticker = p_.oneSec;
  auto samples = p_.samples;
  auto instanceType = std::make_shared<chan::Chan<std::string>>(1);
  const std::uint64_t host = o_.hostId;
  common::Go("MonitorEC2", [ticker, samples, instanceType, host] {
    auto st = checkin::Start("MonitorEC2");
    checkin::ExitOnLeave exitGuard(st);
    Unsubscribe unsub{ticker->Subscribe("MonitorEC2")};
    aws::MonitorEC2(*samples, *instanceType, host, unsub.sub->C(), *st);
  });
  return instanceType->Recv().value_or("");
}

void Tasks::StartCloudTags() {
  auto ticker = p_.oneSec;
  auto client = o_.client;
  const std::uint64_t host = o_.hostId;
  const std::string mode = o_.tagsSyncMode;
  const auto interval = o_.cloudTagsInterval;
  common::Go("MonitorEC2Tags", [ticker, client, host, mode, interval] {
    auto st = checkin::Start("MonitorEC2Tags");
    checkin::ExitOnLeave exitGuard(st);
    Unsubscribe unsub{ticker->Subscribe("MonitorEC2Tags")};
    aws::tags::MonitorEC2Tags(host, unsub.sub->C(), *client, mode, interval);
  });
}

void Tasks::StartRemoteWrite() {
  if (o_.remoteWriteUrl.empty()) return;
  remotewrite::Settings settings = remotewrite::SettingsFor(
      o_.remoteWriteUrl, o_.remoteWriteInterval,
      static_cast<std::size_t>(o_.remoteWriteMaxBuffer) * 1024, o_.remoteWriteBearerToken,
      o_.remoteWriteUsername, o_.remoteWritePassword, options::kAgentName, options::kVersion);
  if (remotewrite::BypassesProxy(o_.remoteWriteUrl, o_.proxyUri)) {
    // A receiver on this host, reached directly with the same TLS settings.
    xnet::TransportOptions direct;
    direct.override_os_certs = o_.overrideOsCerts;
    direct.skip_certs = o_.skipCerts;
    direct.dial_timeout = std::chrono::seconds(30);
    if (auto t = xnet::NewTransport(direct); t.ok()) settings.transport = *t;
  }
  remotewrite::Wiring wiring;
  wiring.tap = p_.tap;
  wiring.go = GoRobust;
  wiring.startState = [](const std::string& name) { return checkin::Start(name); };
  auto counters = remotewrite::Start(settings, wiring, *p_.remoteWrite);
  log::Printf("remote write to %s every %v", xnet::conn::RedactURLText(settings.url),
              o_.remoteWriteInterval);
  const std::uint64_t host = o_.hostId;
  auto samplesOut = p_.samplesOut;
  goPaced("GetRemoteWriteTraffic", "GetRemoteWriteTraffic",
          [host, samplesOut, counters](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            remotewrite::ReportCounters(*samplesOut, host, options::kAgentName, *counters, ticks,
                                        st);
          });
}

void logHostFacts() {
  sys::LogHostFacts(PX_OS_NAME);
  sys::CheckStartupRights();
}

}  // namespace px::hoststat
