#include "hoststat/main/once.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/aggregator/text_encoding.h"
#include "hoststat/aws/monitor.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/options/agent.h"
#include "hoststat/prom/feed.h"
#include "hoststat/sys/api_traffic.h"
#include "hoststat/sys/ps/collector.h"
#include "hoststat/sys/stats/calls.h"
#include "hoststat/sys/stats/cpu.h"
#include "hoststat/sys/stats/disk_io.h"
#include "hoststat/sys/stats/disk_usage.h"
#include "hoststat/sys/stats/load.h"
#include "hoststat/sys/stats/mem.h"
#include "hoststat/sys/stats/net.h"
#include "hoststat/sys/stats/socket.h"

namespace px::hoststat {

namespace {

using Samples = chan::Chan<telemetry::Sample>;
using Ticks = chan::Chan<polytick::Tick>;
using Collector = OnceCollector;

// The collectors the agent would run with these options, in the order of its task table.
std::vector<Collector> enabledCollectors(const options::Options& o) {
  const std::uint64_t host = o.hostId;
  std::vector<Collector> list;
  list.push_back({"GetApiTraffic", [host](Samples& s, Ticks& t, checkin::State& st) {
                    sys::GetApiTraffic(s, host, options::kAgentName, t, st);
                  }});
  sys::ps::Options ps;
  ps.host = host;
  ps.agentExecutables = o.agentExecutables;
  ps.maxProcesses = o.maxProcesses;
  ps.systemMetricsDisabled = o.disableSystemMetrics;
  list.push_back({"ps.GetProcessStatus", [ps](Samples& s, Ticks& t, checkin::State& st) {
                    sys::ps::GetProcessStatus(s, ps, t, st);
                  }});
  if (o.disableSystemMetrics) return list;

  using namespace sys::stats;
  list.push_back({"stats.GetSocketStatus", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetSocketStatus(s, host, t, st);
                  }});
  list.push_back({"stats.GetNetStatus", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetNetStatus(s, host, t, st, true);
                  }});
  list.push_back({"stats.GetCpusFreq", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetCpusFreq(s, host, t, st);
                  }});
  list.push_back({"stats.GetLoadavg", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetLoadavg(s, host, t, st);
                  }});
  list.push_back({"stats.GetDisksStatus", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetDisksStatus(s, host, t, st);
                  }});
  const MountFilter ignore(o.ignoreMounts.Regex());
  list.push_back({"stats.GetDisksUsage", [host, ignore](Samples& s, Ticks& t, checkin::State& st) {
                    GetDisksUsage(s, host, t, st, DiskCalls{}, FreeSpacePass::kDefaultDeadline,
                                  ignore);
                  }});
  list.push_back({"stats.GetMemStatus", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetMemStatus(s, host, t, st);
                  }});
  list.push_back({"stats.GetCpusStatus", [host](Samples& s, Ticks& t, checkin::State& st) {
                    GetCpusStatus(s, host, t, st);
                  }});
  if (o.enableCloudwatch) {
    list.push_back({"MonitorEC2", [host](Samples& s, Ticks& t, checkin::State& st) {
                      chan::Chan<std::string> instanceType(1);
                      aws::MonitorEC2(s, instanceType, host, t, st);
                    }});
  }
  return list;
}

}  // namespace

void RunOnce(const options::Options& o, std::ostream& out) {
  RunPass(enabledCollectors(o), out,
          o.format.Int() == 1 ? OnceFormat::kPrometheus : OnceFormat::kText);
}

void RunPass(const std::vector<OnceCollector>& collectors, std::ostream& out,
             OnceFormat format) {
  Samples samples(64);
  std::vector<telemetry::Sample> taken;
  std::thread reader([&samples, &taken] {
    while (auto s = samples.Recv()) taken.push_back(std::move(*s));
  });

  std::vector<std::unique_ptr<Ticks>> ticks;
  std::vector<std::thread> running;
  for (const Collector& c : collectors) {
    ticks.push_back(std::make_unique<Ticks>(1));
    Ticks* t = ticks.back().get();
    running.emplace_back([&samples, t, c] {
      {
        auto st = checkin::Start(c.statusName);
        checkin::ExitOnLeave exitGuard(st);
        c.work(samples, *t, *st);
      }
      // A collector that ended early takes no more ticks: the pass must not wait to hand it
      // one.
      t->Close();
    });
  }

  // Two readings a second apart; a collector still busy with the first takes the second when
  // it is done (each queue holds one tick).
  const polytick::Tick first = std::chrono::system_clock::now();
  const polytick::Tick second = first + std::chrono::seconds(1);
  for (auto& t : ticks) t->Send(first);
  std::this_thread::sleep_until(second);
  for (auto& t : ticks) {
    t->Send(second);
    t->Close();
  }
  for (std::thread& t : running) t.join();
  samples.Close();
  reader.join();

  const ts::Ts shown = sys::stats::TickSecond(second);
  std::erase_if(taken, [shown](const telemetry::Sample& s) { return s.Timestamp != shown; });
  if (format == OnceFormat::kPrometheus) {
    std::string page;
    prom::RenderSamples(taken, prom::Format::kText, page);
    out << page;
    out.flush();
    return;
  }
  std::vector<std::string> lines;
  std::string line;
  for (const telemetry::Sample& s : taken) {
    for (const telemetry::Observation& obs : s.GetObservations()) {
      line.clear();
      lines.push_back(aggregator::encodeObservation(obs, line));
    }
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) out << l << '\n';
  out.flush();
}

}  // namespace px::hoststat
