/*
 * Keeps two moving averages in step, one of the values and one of their squares, and derives the
 * spread from them on demand.
 */
#include "core/stats/stats.h"

#include <cmath>

namespace px::stats {

MovingStats::MovingStats(const AverageMaker& make) : avg_(make()), square_(make()) {}

void MovingStats::Add(double x) {
  avg_->Add(x);
  square_->Add(x * x);
}

// Mean of the squares minus square of the mean: averages 4 and 25 give 25 - 16 = 9.
double MovingStats::Variance() const { return square_->Value() - Value() * Value(); }

double MovingStats::Stddev() const { return std::sqrt(Variance()); }

double MovingStats::Zscore(double x) const {
  const double sd = Stddev();
  return sd == 0 ? 0 : (x - Value()) / sd;
}

double MovingStats::Dispersion() const {
  const double v = Value();
  return v == 0 ? 0 : Variance() / v;
}

}  // namespace px::stats
