#pragma once
// The stall detector: a fault when the throughput falls below the interval that the best
// throughput model predicted while the concurrency rises above the concurrency model's
// interval, on a device that usually has work queued. Neither series has a configured normal:
// each is learned by a family of models (a grid of smoothing factors and interval widths)
// whose best member is chosen afresh every second.

#include <limits>
#include <optional>

#include "afd/detector/detector.h"
#include "afd/model/optimizer/optimizer.h"

namespace px::stall {

struct Config {
  double ErrorDecay;
  double LevelFactorMin;  // first smoothing factor of the grid
  double LevelFactorMax;  // smoothing factors stay below this
  double LevelFactorInc;  // factor between successive smoothing factors
  double MultFactorMin;   // first interval width; 4x this is the least mean concurrency judged
  double MultFactorMax;   // widths stay below this
  double MultFactorInc;   // factor between successive widths
  double TrendFactor;
  double MinCoverage;           // coverage a model needs to be trusted
  double MinSeverityThreshold;  // least severity reported
};

// Disks: 25 models per series.
inline constexpr Config kDiskConfig{
    0.03686635944700463, 0.01, 0.03, 1.25, 2.1, 6.0, 1.25, 0, 0.8, 6.0};
// Anything else: 40 models per series, slower and wider.
inline constexpr Config kGeneralConfig{
    0.03686635944700463, 0.0002, 0.001, 1.25, 3.0, 8.0, 1.25, 0.00089, 0.85, 6.0};

// The severity of the worst case: a distance from a model that never erred, or a hang.
inline constexpr double kWorstSeverity = std::numeric_limits<double>::max();

class Detector : public detector::Detector {
 public:
  explicit Detector(const Config& config);
  // Judges (t, c) against forecasts from earlier values only, then learns them.
  std::optional<afd::Fault> Update(double throughput, double concurrency) override;
  // A hang is a stall by any reading, warmed up or not, with the worst severity. The models
  // learn nothing from it: frozen counters say nothing about the disk's usual pace.
  std::optional<afd::Fault> Stuck(double inFlight) override;

  const optimizer::Optimizer& ThroughputOptimizer() const { return tputOptimizer_; }
  const optimizer::Optimizer& ConcurrencyOptimizer() const { return concOptimizer_; }

 private:
  std::optional<afd::Fault> judge(double t, double c) const;

  Config config_;
  optimizer::Optimizer tputOptimizer_;
  optimizer::Optimizer concOptimizer_;
};

// A stall detector with the given config, or the disk preset.
Detector New(const std::optional<Config>& config = std::nullopt);

}  // namespace px::stall
