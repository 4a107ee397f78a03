#pragma once
// The sink's periodic summary: per metric family (the name's first two components, "agents"
// for the agents' own metrics) the points per second and the latest values, in the units a
// person reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace px::devsink {

// The latest reading of one metric name.
struct Reading {
  std::uint8_t type = 'g';  // the point's type letter
  double value = 0;
  std::uint32_t ts = 0;
  std::optional<double> perSecond;  // for running totals: the rate over the last two points
};

// Keeps the latest reading of every name and the points per family since the last summary.
class Summary {
 public:
  void Add(const std::string& name, std::uint8_t type, std::uint32_t ts, double value);
  // The family lines of the summary over the last `seconds`; then starts a new interval.
  std::vector<std::string> Lines(int seconds);

 private:
  std::map<std::string, Reading> latest_;
  std::map<std::string, std::uint64_t> pointsByFamily_;
};

// "os.cpu" for "os.cpu.util_pml", "agents" for "agents.px_hoststat.dropped_ticks".
std::string FamilyOf(const std::string& name);

// The reading in a person's units, from the name's last component: "27.3%" (per mille and
// percent), "23463 MiB" (byte levels), "1.2 KiB/s" (byte rates and totals), "0.45 cpu-s/s"
// (microsecond totals), "12/s" (other totals), or the plain rounded number.
std::string FormatReading(const std::string& name, const Reading& r);

}  // namespace px::devsink
