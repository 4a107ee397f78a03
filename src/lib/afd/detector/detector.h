#pragma once
// Fault detectors: objects fed once per second with a throughput and a concurrency figure,
// answering with a Fault when the pair looks wrong.

#include <optional>
#include <string>

namespace px::afd {

// What a detector reports.
struct Fault {
  std::string Detector;  // the kind that raised it: "stall" or "pile-up"
  int Duration = 0;
  double Severity = 0;
  std::string Diagnostics;
};

}  // namespace px::afd

namespace px::detector {

class Detector {
 public:
  virtual ~Detector() = default;
  virtual std::optional<afd::Fault> Update(double throughput, double concurrency) = 0;
  // A second in which `inFlight` requests were outstanding from start to end and none
  // completed: the disk hangs, and neither figure of Update can be measured. A detector that
  // does not judge hangs answers nothing and keeps its state.
  virtual std::optional<afd::Fault> Stuck(double inFlight) {
    (void)inFlight;
    return std::nullopt;
  }
};

}  // namespace px::detector
