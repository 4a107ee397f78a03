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
#include "hoststat/main/collector_table.h"
#include "hoststat/prom/feed.h"
#include "hoststat/sys/stats/calls.h"

namespace px::hoststat {

namespace {

using Samples = chan::Chan<telemetry::Sample>;
using Ticks = chan::Chan<polytick::Tick>;
using Collector = OnceCollector;

// The collectors the agent would run with these options, in the order of its task table.
std::vector<Collector> enabledCollectors(const options::Options& o) {
  std::vector<Collector> list;
  for (const CollectorRow& r : CollectorTable()) {
    if (r.EnabledBy(o)) list.push_back({r.statusName, r.fromOptions(o)});
  }
  if (o.enableCloudwatch && !o.disableSystemMetrics) {
    const std::uint64_t host = o.hostId;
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

void RunPass(const std::vector<OnceCollector>& collectors, std::ostream& out, OnceFormat format) {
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
