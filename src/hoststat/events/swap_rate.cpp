/*
 * Smooths the rates of two swap counters and sends one event per episode for the higher of them. A
 * sample without a series leaves that series' average as it was.
 */
#include "hoststat/events/swap_rate.h"

#include "core/uuid/uuid.h"
#include "log/log.h"

namespace px::hoststat::events {

namespace {
constexpr char kIn[] = "os.mem.pages_swapped_in";
constexpr char kOut[] = "os.mem.pages_swapped_out";
}  // namespace

highSwapRateDetector::highSwapRateDetector(chan::Chan<api_client::Event>& eventChan,
                                           clock::Clock& clock)
    : eventChan_(eventChan), clock_(clock) {}

void highSwapRateDetector::detect(telemetry::Sample& s) {
  double r = -1;
  const char* metric = nullptr;
  if (s.Has(kIn)) {
    inEwma_.Add(in_.Add(s.Get(kIn), s.Timestamp));
    r = inEwma_.Value();
    metric = kIn;
  }
  if (s.Has(kOut)) {
    outEwma_.Add(out_.Add(s.Get(kOut), s.Timestamp));
    if (const double v = outEwma_.Value(); r < v) {
      r = v;
      metric = kOut;
    }
  }
  // Between the marks the episode goes on: 50 changes nothing, 9 ends it. The -1 of a sample with
  // neither series does not end it either.
  if (0 < r && r < kSwapLowMark) active_ = false;
  // The negated comparison also returns for a NaN rate.
  if (!(r > kSwapHighMark) || active_) return;

  active_ = true;
  api_client::Event e;
  e.Start = UnixSeconds(clock_.Now());
  e.UUID = uuid::Rand();
  e.Host = s.Host;
  e.Type = "High Swap Activity";
  e.Metric = metric;
  e.Level = "crit";
  e.Message = Sprintf("%.0f pages/second", r);
  // Copied first, because e is moved into the channel before the log line.
  const std::uint32_t start = e.Start;
  std::string id = e.UUID;
  eventChan_.Send(std::move(e));
  log::Debugln(start, "event", id, "sent to channel");
}

}  // namespace px::hoststat::events
