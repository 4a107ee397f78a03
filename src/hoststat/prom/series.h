#pragma once
// The agent's points as Prometheus series: what the scrape endpoint serves and what remote write
// sends. A point's name components that come from outside data (disk, drive, interface,
// program, port, agent) become labels; the rest becomes a metric family name with its base unit
// and, for counters, "_total".

#include <cstdint>
#include <string>
#include <vector>

namespace px::prom {

enum class Kind { kCounter, kGauge };

struct Label {
  std::string name;
  std::string value;
  bool operator==(const Label&) const = default;
};

// One reading of one series: the family name, the labels sorted by name (the host ID among
// them), the value in the family's base unit and the reading's time in milliseconds since the
// Unix epoch.
struct Point {
  std::string family;
  std::vector<Label> labels;
  double value = 0;
  std::int64_t timestampMs = 0;
  Kind kind = Kind::kGauge;
};

}  // namespace px::prom
