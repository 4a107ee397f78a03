#include "hoststat/prom/feed.h"

namespace px::prom {

namespace {

// Stale series are looked for this often: their five minutes need no finer grain.
constexpr std::chrono::seconds kExpiryPeriod(10);

}  // namespace

void RenderSamples(const std::vector<telemetry::Sample>& samples, Format f, std::string& out) {
  Mapper mapper;
  Page page;
  const Page::Clock::time_point now = Page::Clock::now();
  for (const telemetry::Sample& s : samples) page.Take(mapper, s, now);
  page.Render(f, out);
}

void FeedPage(sampletap::Output& from, Mapper& mapper, Page& page, const FeedSettings& settings) {
  const std::string prefix =
      "agents." + telemetry::ScrubMetricNameComponent(settings.agentName) + ".prometheus.";
  const std::string droppedName = prefix + "dropped_samples";
  const std::string scrapesName = prefix + "scrapes";
  ts::Ts second = 0;
  Page::Clock::time_point lastExpiry{};
  while (std::optional<sampletap::SharedSample> s = from.C().Recv()) {
    const Page::Clock::time_point now = settings.now();
    page.Take(mapper, **s, now);
    if ((*s)->Timestamp <= second) continue;
    // A new second: the endpoint's own counters; every few seconds the stale series go.
    second = (*s)->Timestamp;
    const std::uint64_t dropped = from.Dropped();
    telemetry::Sample own(settings.host, second);
    own.Add(droppedName, static_cast<double>(dropped), telemetry::kDerive);
    if (settings.scrapes) {
      own.Add(scrapesName, static_cast<double>(settings.scrapes()), telemetry::kDerive);
    }
    page.Take(mapper, own, now);
    if (now - lastExpiry >= kExpiryPeriod) {
      lastExpiry = now;
      page.Expire(now);
    }
    if (settings.onSecond) settings.onSecond(dropped);
  }
}

}  // namespace px::prom
