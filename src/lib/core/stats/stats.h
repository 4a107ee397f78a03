#pragma once
// Moving statistics of a series: a moving average of its values and one of their squares,
// from which the variance and everything built on it follow.

#include <functional>
#include <memory>

#include "ewma/ewma.h"

namespace px::stats {

class MovingStatser {
 public:
  virtual ~MovingStatser() = default;
  virtual void Add(double x) = 0;
  virtual double Value() const = 0;
  virtual double Variance() const = 0;
  virtual double Stddev() const = 0;
  // (x - Value) / Stddev, or 0 when Stddev is 0.
  virtual double Zscore(double x) const = 0;
  // Variance / Value, or 0 when Value is 0.
  virtual double Dispersion() const = 0;
  virtual double MinLikely(double k) const = 0;  // Value - k * Stddev
  virtual double MaxLikely(double k) const = 0;  // Value + k * Stddev
};

using AverageMaker = std::function<std::unique_ptr<ewma::MovingAverage>()>;

class MovingStats : public MovingStatser {
 public:
  // Both averages made by `make`; by default SimpleEWMA.
  explicit MovingStats(const AverageMaker& make = [] { return ewma::NewMovingAverage(); });

  void Add(double x) override;
  double Value() const override { return avg_->Value(); }
  double Variance() const override;
  double Stddev() const override;
  double Zscore(double x) const override;
  double Dispersion() const override;
  double MinLikely(double k) const override { return Value() - k * Stddev(); }
  double MaxLikely(double k) const override { return Value() + k * Stddev(); }

 private:
  std::unique_ptr<ewma::MovingAverage> avg_;
  std::unique_ptr<ewma::MovingAverage> square_;
};

}  // namespace px::stats
