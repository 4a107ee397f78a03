#pragma once
// Holt's linear exponential smoothing with an asymmetric prediction interval: the level and
// trend of the series are smoothed, and the squared errors of values below and above the
// forecast are smoothed separately, so a series that only ever spikes upward keeps a tight
// lower bound.

#include <string>

#include "afd/model/model.h"

namespace px::model::ewma {

class Model : public model::Model {
 public:
  // alpha smooths the level and the coverage, beta the trend, errorDecay both error measures;
  // the interval reaches multiplier times the (whole-number) root of the error on each side.
  Model(double alpha, double beta, double errorDecay, double multiplier);

  double Coverage() const override { return coverageProportion_; }
  double Mean() const override { return levelValue_; }
  interval::Interval PredictionInterval() const override;
  double SquareError() const override { return errorValueBelow_ + errorValueAbove_; }
  void Update(double x) override;
  std::string String() const override;

 private:
  double alpha_;
  double beta_;
  double errorDecay_;
  double levelValue_;       // NaN until the first value
  double trendValue_;       // NaN until the second value
  double errorValueBelow_;  // NaN until the second value
  double errorValueAbove_;  // NaN until the second value
  double coverageProportion_ = 0;
  double multiplier_;
};

}  // namespace px::model::ewma
