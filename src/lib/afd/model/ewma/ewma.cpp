#include "afd/model/ewma/ewma.h"

#include <cmath>
#include <limits>

#include "base/format.h"

namespace px::model::ewma {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

Model::Model(double alpha, double beta, double errorDecay, double multiplier)
    : alpha_(alpha),
      beta_(beta),
      errorDecay_(errorDecay),
      levelValue_(kNaN),
      trendValue_(kNaN),
      errorValueBelow_(kNaN),
      errorValueAbove_(kNaN),
      multiplier_(multiplier) {}

interval::Interval Model::PredictionInterval() const {
  // The roots are rounded up to whole numbers before scaling and the bounds rounded outward:
  // the series are counts, and a width below one count would flag noise.
  const double f = levelValue_ + trendValue_;
  return {std::floor(f - multiplier_ * std::ceil(std::sqrt(errorValueBelow_))),
          std::ceil(f + multiplier_ * std::ceil(std::sqrt(errorValueAbove_)))};
}

void Model::Update(double x) {
  if (std::isnan(levelValue_)) {
    levelValue_ = x;
    return;
  }
  const interval::Interval in = PredictionInterval();
  // Comparisons with NaN are false, so an interval not yet known counts as a miss.
  const double inside = (in.Lower() <= x && x <= in.Upper()) ? 1 : 0;
  coverageProportion_ = (1 - alpha_) * coverageProportion_ + inside * alpha_;

  if (std::isnan(trendValue_)) {
    const double e = (levelValue_ - x) * (levelValue_ - x);
    errorValueBelow_ = e;
    errorValueAbove_ = e;
    const double level = (1 - alpha_) * levelValue_ + alpha_ * x;
    levelValue_ = level;
    trendValue_ = beta_ != 0 ? beta_ * (x - level) : 0;
    return;
  }

  const double f = levelValue_ + trendValue_;
  const double e = (f - x) * (f - x);
  if (x > f) {
    errorValueAbove_ = (1 - errorDecay_) * errorValueAbove_ + errorDecay_ * e;
  } else {
    errorValueBelow_ = (1 - errorDecay_) * errorValueBelow_ + errorDecay_ * e;
  }
  const double level = (1 - alpha_) * f + alpha_ * x;
  const double trend = (1 - beta_) * trendValue_ + beta_ * (level - levelValue_);
  levelValue_ = level;
  trendValue_ = trend;
}

std::string Model::String() const {
  return Sprintf("(a=%0.4f, b=%0.4f, m=%0.4f){l=%0.4f t=%0.4f e=(%0.4f, %0.4f) c=%0.4f}", alpha_,
                 beta_, multiplier_, levelValue_, trendValue_, errorValueBelow_, errorValueAbove_,
                 coverageProportion_);
}

}  // namespace px::model::ewma
