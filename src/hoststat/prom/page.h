#pragma once
// The page a scraper gets: the latest value of every series, written in the Prometheus text
// format 0.0.4 or in OpenMetrics 1.0, with HELP and TYPE lines for every family. Each value
// carries the time of its reading, so a scraper stores it under the second the agent read it.
//
// A series that has had no reading for `keep` leaves the page. The page is shared: one task
// sets values while connections render it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hoststat/prom/mapper.h"

namespace px::prom {

enum class Format { kText, kOpenMetrics };

// OpenMetrics when the Accept field asks for application/openmetrics-text at least as much as
// for the text format; the text format otherwise (also when Accept is empty or names neither).
Format NegotiateFormat(std::string_view accept);
std::string_view ContentType(Format f);

// How long a series stays on the page without a reading: as long as a scraper's query looks
// back for the latest value (Prometheus's lookback of 5 minutes), so it goes from the page when
// queries stop finding it anyway.
inline constexpr std::chrono::minutes kDefaultKeep(5);

class Page {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Page(Clock::duration keep = kDefaultKeep) : keep_(keep) {}

  void Set(const Series& s, double value, std::int64_t timestampMs, Clock::time_point now);
  // Maps every point of `sample` and sets it, under one lock.
  void Take(Mapper& mapper, const telemetry::Sample& sample, Clock::time_point now);
  // Drops the series that have had no reading for `keep`.
  void Expire(Clock::time_point now);
  // Appends the whole page to `out`.
  void Render(Format f, std::string& out) const;
  std::size_t Size() const;

 private:
  struct entry {
    std::string key;  // the series' family name and labels
    const Family* family;
    const Series* series;  // the mapper's, to find the entry again; only compared
    double value;
    std::int64_t timestampMs;
    Clock::time_point seen;
  };
  void setLocked(const Series& s, double value, std::int64_t timestampMs, Clock::time_point now);
  // Puts the entries in key order (a family's series side by side) and indexes them again.
  void sortLocked() const;

  Clock::duration keep_;
  mutable std::mutex mu_;
  // The entries, in key order up to `sorted_` (new ones are appended). Guarded by mu_.
  mutable std::vector<entry> entries_;
  mutable std::size_t sorted_ = 0;
  // Where each series' entry is. Guarded by mu_.
  mutable std::unordered_map<const Series*, std::size_t> index_;
};

// A sample value as both formats write it: shortest round-trip form, NaN, +Inf, -Inf.
void AppendValue(std::string& out, double v);

}  // namespace px::prom
