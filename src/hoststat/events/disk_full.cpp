/*
 * Turns each drive's free-space point into at most one warning or critical event, held back while
 * an earlier report for the same drive and level is recent. Both levels run through the same code
 * by way of a Level, which bundles their texts with references to their own episode maps. Wall
 * times go into events and logs, while monotonic times decide on re-issue and expiry.
 */
#include "hoststat/events/disk_full.h"

#include "core/uuid/uuid.h"
#include "log/log.h"

namespace px::hoststat::events {

diskFullDetector::diskFullDetector(DiskFullSettings settings,
                                   chan::Chan<api_client::Event>& eventChan, clock::Clock& clock)
    : settings_(settings), eventChan_(eventChan), clock_(clock) {}

void diskFullDetector::detect(telemetry::Sample& s) {
  Instant ref;
  std::uint32_t start;
  if (s.Timestamp != 0) {
    start = s.Timestamp;
    ref = Instant(std::chrono::seconds(s.Timestamp));
  } else {
    ref = clock_.Now();
    start = UnixSeconds(ref);
  }
  const Steady steady = clock_.Monotonic();
  Level crit{"%d new critical disk-full event for %s (started %d)",
             "%d re-issuing critical disk-full event for %s (started %d)",
             "critical event",
             "critical",
             "Disk Device Full",
             "crit",
             firstReportedCrit_,
             lastReportedCrit_,
             lastSteadyCrit_};
  Level warn{"%d new warn disk-full event for %s (started %d)",
             "%d re-issuing disk-full warn event for %s (started %d)",
             "warning event",
             "warning",
             "Disk Device Almost Full",
             "warn",
             firstReportedWarn_,
             lastReportedWarn_,
             lastSteadyWarn_};
  for (const auto& p : s.Points()) {
    if (!telemetry::MatchPattern("os.disk.%.percent_free", p.Name, &device_)) continue;
    // With the default thresholds 4 is critical, 5 to just under 10 is a warning, and 10 clears
    // both. A critical reading leaves the drive's warning episode as it is, and the other way
    // round.
    if (p.Value < settings_.thresholdCrit) {
      report(crit, device_, p.Value, ref, steady, start, p.Name);
    } else if (p.Value < settings_.thresholdWarn) {
      report(warn, device_, p.Value, ref, steady, start, p.Name);
    } else {
      expire(crit, device_, steady, start);
      expire(warn, device_, steady, start);
    }
  }
}

void diskFullDetector::report(const Level& l, const std::string& device, double value, Instant ref,
                              Steady steady, std::uint32_t start, const std::string& metric) {
  auto last = l.last.find(device);
  if (last != l.last.end()) {
    // With a one-hour delay, a reading 3599 s after the last report is dropped and one at 3600 s
    // is re-issued. A dropped reading leaves the times alone, so the delay runs from the last
    // event sent.
    if (steady - l.lastSteady[device] < settings_.duplicateEventDelay) return;
    last->second = ref;
    l.lastSteady[device] = steady;
    log::Printf(l.reissueFormat, start, device, UnixSeconds(l.first[device]));
  } else {
    l.first[device] = ref;
    l.last[device] = ref;
    l.lastSteady[device] = steady;
    log::Printf(l.newFormat, start, device, UnixSeconds(ref));
  }
  api_client::Event e;
  e.Start = start;
  e.UUID = uuid::Rand();
  e.Host = settings_.host;
  e.Type = l.type;
  e.Metric = metric;
  e.Level = l.level;
  e.Message = Sprintf("%.1f percent space remaining", value);
  std::string uuid = e.UUID;
  eventChan_.Send(std::move(e));
  log::Debugln(start, l.debugName, uuid, "sent to channel for device", device);
}

void diskFullDetector::expire(const Level& l, const std::string& device, Steady steady,
                              std::uint32_t start) {
  auto last = l.last.find(device);
  // Strictly longer than the delay: at 3600 s the episode still stands, at 3601 s it goes.
  if (last == l.last.end() || !(steady - l.lastSteady[device] > settings_.duplicateEventDelay)) {
    return;
  }
  log::Debugf(
      "%d old disk-full %s event for %s (started %d, last reported %d) expunged due to "
      "timeout of %ds",
      start, l.expiryName, device, UnixSeconds(l.first[device]), UnixSeconds(last->second),
      std::chrono::duration_cast<std::chrono::seconds>(settings_.duplicateEventDelay).count());
  // The three maps hold the same drives, so an entry must leave all of them together; report()
  // looks only in last to tell a new episode from a running one.
  l.last.erase(last);
  l.first.erase(device);
  l.lastSteady.erase(device);
}

}  // namespace px::hoststat::events
