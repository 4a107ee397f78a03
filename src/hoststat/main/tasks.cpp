#include "hoststat/main/tasks.h"

#include "api-client/client.h"
#include "hoststat/afd/tracker/tracker.h"
#include "hoststat/aws/monitor.h"
#include "hoststat/aws/tags/tags.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/common/aggregator/aggregator.h"
#include "hoststat/events/detect_events.h"
#include "hoststat/main/prometheus_endpoint.h"
#include "hoststat/options/agent.h"
#include "hoststat/remotewrite/settings.h"
#include "hoststat/remotewrite/task.h"
#include "hoststat/sys/host_facts.h"
#include "hoststat/sys/missed_ticks.h"
#include "log/log.h"
#include "platform/heap.h"
#include "w32/w32.h"
#include "xnet/conn/url.h"
#include "xnet/http.h"

namespace px::hoststat {

void Tasks::startCollectors(Enabled enabled) {
  for (const CollectorRow& r : CollectorTable()) {
    if (r.enabled != enabled || !r.EnabledBy(o_)) continue;
    auto out = r.queue == Queue::ThroughDetectors ? p_.samples : p_.samplesOut;
    launch_.Paced(Restart::Robust, p_.oneSec, r.statusName, r.subscription,
                  [out, work = r.fromOptions(o_)](chan::Chan<polytick::Tick>& ticks,
                                                  checkin::State& st) { work(*out, ticks, st); });
  }
}

void Tasks::StartAlwaysOn() {
  const std::uint64_t host = o_.hostId;
  auto ticker = p_.oneSec;

  // The check-in loop, first: it reports every task started after it.
  launch_.Robust([ticker, host] {
    Unsubscribe unsub{ticker->Subscribe("SendLoop")};
    checkin::SendLoop(host, unsub.sub->C(), &ticker->StopCh());
  });

  // The aggregator sender, before anything writes `samplesOut`; the shutdown waits for it from
  // now on.
  p_.sendToAggrExited->Recv();
  auto addresses = o_.aggrUri.Items();
  bool binary = o_.aggrBinProto;
  auto samplesOut = p_.samplesOut;
  auto done = p_.sendToAggrExited;
  auto tap = p_.tap;
  launch_.Robust([addresses, binary, samplesOut, done, tap] {
    common::aggregator::SendToAggregator(
        addresses, binary, options::kAgentName, samplesOut, done,
        [](const std::string& name) { return checkin::Start(name); },
        common::aggregator::Probing::Real(), tap.get());
  });

  // The scrape endpoint, off unless prometheus-listen is set; it reads what the sender hands on.
  StartPrometheusEndpoint(o_, p_, launch_);

  // Lost ticks, paced by a timer of its own; the dry subscription holds back the ticker's
  // finish until the task has seen the stop.
  launch_.Robust([ticker, host, samplesOut] {
    auto st = checkin::Start("sys.GetMissedMultiticks");
    checkin::ExitOnLeave exitGuard(st);
    Unsubscribe unsub{ticker->DrySubscribe("GetMissedMultiticks")};
    sys::GetMissedMultiticks(*samplesOut, host, options::kAgentName, {ticker},
                             sys::OneSecondTimer(ticker));
  });

  startCollectors(Enabled::Always);

  // Out-of-memory events have no source on this platform; the task ends at once.
  if (o_.enableOomEvents) launch_.Robust([] {});

  // Housekeeping beside the table: once a minute the heap's free pages go back to the system,
  // so that a passing peak (a burst of processes or connection rows) does not stay resident.
  launch_.Robust([ticker] {
    Unsubscribe unsub{ticker->Subscribe("ReturnFreePages")};
    for (int n = 1; unsub.sub->C().Recv(); ++n) {
      if (n % 60 == 0) platform::ReturnFreePages();
    }
  });
}

void Tasks::StartSystemCollectors() { startCollectors(Enabled::SystemMetricsOn); }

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
  settings.sender.create = [client](const api_client::Event& e) {
    return client->Events.Create(e);
  };
  auto faults = faultsToSend_;
  auto samples = p_.samples;
  auto samplesOut = p_.samplesOut;
  auto exited = p_.detectEventsExited;
  launch_.Robust([faults, samples, samplesOut, exited, settings] {
    auto st = checkin::Start("detectEvents");
    checkin::ExitOnLeave guard(st);
    events::detectEvents(*faults, *samples, *samplesOut, *st, settings);
    exited->Close();
  });
}

std::string Tasks::StartCloudWatch() {
  auto samples = p_.samples;
  auto instanceType = std::make_shared<chan::Chan<std::string>>(1);
  const std::uint64_t host = o_.hostId;
  launch_.Paced(
      Restart::Ordinary, p_.oneSec, "MonitorEC2", "MonitorEC2",
      [samples, instanceType, host](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
        aws::MonitorEC2(*samples, *instanceType, host, ticks, st);
      });
  return instanceType->Recv().value_or("");
}

void Tasks::StartCloudTags() {
  auto client = o_.client;
  const std::uint64_t host = o_.hostId;
  const std::string mode = o_.tagsSyncMode;
  const auto interval = o_.cloudTagsInterval;
  // The task keeps no status of its own beyond the entry the launcher registers.
  launch_.Paced(Restart::Ordinary, p_.oneSec, "MonitorEC2Tags", "MonitorEC2Tags",
                [client, host, mode, interval](chan::Chan<polytick::Tick>& ticks, checkin::State&) {
                  aws::tags::MonitorEC2Tags(host, ticks, *client, mode, interval);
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
  wiring.go = [this](std::function<void()> body) { launch_.Robust(std::move(body)); };
  wiring.startState = [](const std::string& name) { return checkin::Start(name); };
  auto counters = remotewrite::Start(settings, wiring, *p_.remoteWrite);
  log::Printf("remote write to %s every %v", xnet::conn::RedactURLText(settings.url),
              o_.remoteWriteInterval);
  const std::uint64_t host = o_.hostId;
  auto samplesOut = p_.samplesOut;
  launch_.Paced(
      Restart::Robust, p_.oneSec, "GetRemoteWriteTraffic", "GetRemoteWriteTraffic",
      [host, samplesOut, counters](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
        remotewrite::ReportCounters(*samplesOut, host, options::kAgentName, *counters, ticks, st);
      });
}

void logHostFacts() {
  sys::LogHostFacts(PX_OS_NAME);
  sys::CheckStartupRights();
}

}  // namespace px::hoststat
