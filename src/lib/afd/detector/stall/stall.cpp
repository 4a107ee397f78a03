#include "afd/detector/stall/stall.h"

#include <cmath>
#include <limits>

#include "afd/model/ewma/ewma.h"
#include "base/format.h"

namespace px::stall {

namespace {

std::vector<std::unique_ptr<model::Model>> modelGrid(const Config& c) {
  std::vector<std::unique_ptr<model::Model>> models;
  for (double alpha = c.LevelFactorMin; alpha < c.LevelFactorMax; alpha *= c.LevelFactorInc) {
    for (double mult = c.MultFactorMin; mult < c.MultFactorMax; mult *= c.MultFactorInc) {
      models.push_back(
          std::make_unique<model::ewma::Model>(alpha, c.TrendFactor, c.ErrorDecay, mult));
    }
  }
  return models;
}

// How far v lies from the model's level, in units of its error's root. A model that has never
// erred gives an infinite distance, which no JSON can carry: it is held at the largest double.
double distance(double v, const model::Model& m) {
  const double h = std::fabs(v - m.Mean()) / std::sqrt(m.SquareError());
  return std::isinf(h) ? kWorstSeverity : h;
}

}  // namespace

Detector::Detector(const Config& config)
    : config_(config),
      tputOptimizer_(config.MinCoverage, modelGrid(config)),
      concOptimizer_(config.MinCoverage, modelGrid(config)) {}

std::optional<afd::Fault> Detector::Update(double t, double c) {
  std::optional<afd::Fault> fault = judge(t, c);
  tputOptimizer_.Update(t);
  concOptimizer_.Update(c);
  return fault;
}

std::optional<afd::Fault> Detector::judge(double t, double c) const {
  auto mt = tputOptimizer_.Select();
  auto mc = concOptimizer_.Select();
  if (!mt.ok() || !mc.ok()) return std::nullopt;
  const model::Model& tm = **mt;
  const model::Model& cm = **mc;
  const interval::Interval ti = tm.PredictionInterval();
  if (!(t < ti.Lower())) return std::nullopt;
  const interval::Interval ci = cm.PredictionInterval();
  if (!(c > ci.Upper())) return std::nullopt;
  // A device that is usually nearly idle is not judged: a few queued requests on it say nothing.
  if (cm.Mean() < 4 * config_.MultFactorMin) return std::nullopt;
  double severity = distance(t, tm) + distance(c, cm);
  if (std::isinf(severity)) severity = kWorstSeverity;
  if (!(severity >= config_.MinSeverityThreshold)) return std::nullopt;
  return afd::Fault{
      "stall", 0, severity,
      Sprintf("{t: %f %v, c: %f %v} ms{t: [%v], c: [%v]", t, ti, c, ci, tm.String(), cm.String())};
}

std::optional<afd::Fault> Detector::Stuck(double inFlight) {
  return afd::Fault{"stall", 0, kWorstSeverity,
                    Sprintf("{t: 0, in flight: %f} no request completed", inFlight)};
}

Detector New(const std::optional<Config>& config) { return Detector(config.value_or(kDiskConfig)); }

}  // namespace px::stall
