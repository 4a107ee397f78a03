#pragma once
// Turns the agent's samples into Prometheus series, the way the scrape endpoint and remote
// write show them (see families.h for the table of names):
// - name components from outside data (disk, drive, interface, program, port, agent, ...)
//   become labels, and the host ID the label "host_id";
// - values go into base units (seconds, bytes, hertz, ratios 0 to 1);
// - type d (a running total) is a counter, g a gauge, t (nanoseconds) a gauge in seconds, and
//   c (a count since the previous reading) a counter that adds the counts up, kept per series
//   here.
// Names the table does not know keep their components, '.' becoming '_', and their type's kind.
//
// A Mapper is used by one task at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/telemetry/telemetry.h"
#include "hoststat/prom/families.h"
#include "hoststat/prom/series.h"

namespace px::prom {

// One series as the mapper knows it. Stays at its address while the mapper keeps it.
struct Series {
  const Family* family = nullptr;
  std::vector<Label> labels;  // sorted by name, host_id among them
  // The family name and the labels as the page writes them: name{a="x",b="y"}.
  std::string key;
  double scale = 1;
  bool accumulate = false;  // type c: the value is added to `total`
  double total = 0;
  std::uint64_t host = 0;
  std::uint8_t type = telemetry::kGauge;
  std::chrono::steady_clock::time_point lastSeen;
};

class Mapper {
 public:
  using Clock = std::chrono::steady_clock;
  // A series the mapper has not seen for `forget` is forgotten, and with it the sum of a
  // count; long enough that a count reported only in seconds that have one keeps adding up.
  explicit Mapper(Clock::duration forget = std::chrono::hours(1)) : forget_(forget) {}

  // Calls `visit` for every point of `s`, with its series and its value in base units.
  using Visit = std::function<void(const Series&, double value, std::int64_t timestampMs)>;
  void Map(const telemetry::Sample& s, const Visit& visit, Clock::time_point now = Clock::now());

  // The same as Points, for outputs that keep them.
  std::vector<Point> Points(const telemetry::Sample& s, Clock::time_point now = Clock::now());

  std::size_t Size() const { return series_.size(); }

 private:
  Series& seriesOf(const telemetry::Specimen& p, std::uint64_t host, Clock::time_point now);
  const Family* fallbackFamily(std::string_view name, std::uint8_t type);
  void sweep(Clock::time_point now);

  Clock::duration forget_;
  Clock::time_point lastSweep_{};
  std::unordered_map<std::string, std::unique_ptr<Series>> series_;  // by point name
  // Families of names the table does not know, by name; never freed (a handful).
  std::unordered_map<std::string, std::unique_ptr<Family>> fallback_;
  std::vector<std::string> taken_;  // scratch for FindRule
};

// Appends the label set as the page writes it: {a="x",b="y"} with '\', '"' and newlines escaped.
void AppendLabels(std::string& out, const std::vector<Label>& labels);

// A name made of what Prometheus allows in metric names ([a-zA-Z0-9_:], no digit first).
std::string MetricName(std::string_view dotted);

}  // namespace px::prom
