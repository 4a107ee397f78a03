#include "hoststat/main/tasks.h"

#include "hoststat/checkin/checkin.h"
#include "hoststat/common/aggregator/aggregator.h"
#include "hoststat/options/agent.h"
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
    checkin::SendLoop(host, unsub.sub->C());
  });

  // Row 2: aggregator sender; the shutdown waits for it from now on.
  p_.sendToAggrExited->Recv();
  auto addresses = o_.aggrUri.Items();
  bool binary = o_.aggrBinProto;
  auto samplesOut = p_.samplesOut;
  auto done = p_.sendToAggrExited;
  GoRobust([addresses, binary, samplesOut, done] {
    common::aggregator::SendToAggregator(addresses, binary, options::kAgentName, samplesOut, done,
                                         [](const std::string& name) { return checkin::Start(name); });
  });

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
  goPaced("stats.GetDisksUsage", "GetDisksUsage",
          [host, samples](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
            sys::stats::GetDisksUsage(*samples, host, ticks, st);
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

void logHostFacts() {
  sys::LogHostFacts(PX_OS_NAME);
  sys::CheckStartupPrivileges();
}

}  // namespace px::hoststat
