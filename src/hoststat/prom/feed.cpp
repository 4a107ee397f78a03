#include "hoststat/prom/feed.h"

namespace px::prom {

void RenderSamples(const std::vector<telemetry::Sample>& samples, Format f, std::string& out) {
  Mapper mapper;
  Page page;
  const Page::Clock::time_point now = Page::Clock::now();
  for (const telemetry::Sample& s : samples) {
    mapper.Map(
        s, [&](const Series& series, double v, std::int64_t ms) { page.Set(series, v, ms, now); },
        now);
  }
  page.Render(f, out);
}

void FeedPage(sampletap::Output& from, Mapper& mapper, Page& page, const FeedSettings& settings) {
  const std::string prefix =
      "agents." + telemetry::ScrubMetricNameComponent(settings.agentName) + ".prometheus.";
  const std::string droppedName = prefix + "dropped_samples";
  const std::string scrapesName = prefix + "scrapes";
  ts::Ts second = 0;
  while (std::optional<sampletap::SharedSample> s = from.C().Recv()) {
    const Page::Clock::time_point now = settings.now();
    auto set = [&](const Series& series, double value, std::int64_t ms) {
      page.Set(series, value, ms, now);
    };
    mapper.Map(**s, set, now);
    if ((*s)->Timestamp <= second) continue;
    // A new second: the endpoint's own counters, then the stale series go.
    second = (*s)->Timestamp;
    const std::uint64_t dropped = from.Dropped();
    telemetry::Sample own(settings.host, second);
    own.Add(droppedName, static_cast<double>(dropped), telemetry::kDerive);
    if (settings.scrapes) {
      own.Add(scrapesName, static_cast<double>(settings.scrapes()), telemetry::kDerive);
    }
    mapper.Map(own, set, now);
    page.Expire(now);
    if (settings.onSecond) settings.onSecond(dropped);
  }
}

}  // namespace px::prom
