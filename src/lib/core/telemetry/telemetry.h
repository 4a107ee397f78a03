#pragma once
// Metric points and the samples that carry them from the collectors to the aggregator sender.
//
// A Sample is one reading of one collector: the host ID, the second of the reading and a map of
// points by name. A sample is owned by one task at a time and moves through the queues by value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ts/ts.h"

namespace px::telemetry {

// Type letters of a point.
inline constexpr std::uint8_t kCount = 'c';   // events since the previous reading (a delta)
inline constexpr std::uint8_t kDerive = 'd';  // a running total that only grows
inline constexpr std::uint8_t kGauge = 'g';   // a level at the instant of the reading
inline constexpr std::uint8_t kTiming = 't';  // a duration in nanoseconds

struct Specimen {
  std::string Name;
  double Value = 0;
  std::uint8_t Type = kGauge;
};

// One point flattened for the wire.
struct Observation {
  std::uint64_t Host = 0;
  std::string Name;
  double Value = 0;
  std::uint8_t Type = kGauge;
  ts::Ts Timestamp = 0;
};

// A point that matched a pattern, with the part of its name that the pattern's '%' stood for.
struct SpecimenMatch {
  Specimen Match;
  std::string Substring;
};

class Sample {
 public:
  Sample() = default;
  Sample(std::uint64_t host, ts::Ts timestamp) : Host(host), Timestamp(timestamp) {}

  std::uint64_t Host = 0;
  ts::Ts Timestamp = 0;

  // Stores the point under its name; a second Add of the same name replaces the first.
  void Add(std::string_view name, double value, std::uint8_t type);
  // The value stored under name; 0 when there is none.
  double Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  int GetNumMetrics() const { return static_cast<int>(points_.size()); }
  // Every point whose name matches the pattern ('%' stands for one name component).
  std::vector<SpecimenMatch> GetMatches(std::string_view pattern) const;
  // One Observation per point, with the sample's host and timestamp.
  std::vector<Observation> GetObservations() const;
  // The points themselves, in no fixed order (for encoders that must not copy names).
  const std::vector<Specimen>& Points() const { return points_; }

 private:
  // The position of the point named name, or -1.
  std::ptrdiff_t find(std::string_view name) const;
  void rebuildIndex(std::size_t slots);
  void indexPoint(std::size_t position);

  // The points in a flat vector: most samples hold tens of points, where a linear scan beats
  // hashing and one allocation serves the whole sample.
  std::vector<Specimen> points_;
  // Once a sample outgrows a linear scan (the process collector's holds hundreds of points),
  // an open-addressing hash index over points_: each slot holds a position + 1, or 0 when free.
  // Its size is a power of two, at least twice the number of points.
  std::vector<std::uint32_t> index_;
};

inline Sample NewSample(std::uint64_t host, ts::Ts timestamp) { return Sample(host, timestamp); }

// Makes an outside string (volume, interface, program, agent or endpoint name) safe as one
// metric-name component: lower-case letters, digits and '?' kept, runs of anything else become
// one '_', nothing leading.
std::string ScrubMetricNameComponent(std::string_view s);

// Whether name matches pattern; *substring receives what the last '%' stood for.
bool MatchPattern(std::string_view pattern, std::string_view name, std::string* substring);

}  // namespace px::telemetry
