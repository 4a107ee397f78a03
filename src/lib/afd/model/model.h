#pragma once
// A forecasting model of one series: it learns the series value by value and predicts an
// interval for the next one.

#include <string>

#include "afd/model/interval/interval.h"

namespace px::model {

class Model {
 public:
  virtual ~Model() = default;
  // Smoothed share of recent values that fell inside the interval predicted for them.
  virtual double Coverage() const = 0;
  // The current level estimate.
  virtual double Mean() const = 0;
  // Where the next value is expected.
  virtual interval::Interval PredictionInterval() const = 0;
  // The model's squared-error measure; lower is better.
  virtual double SquareError() const = 0;
  // Learns the next value.
  virtual void Update(double x) = 0;
  virtual std::string String() const = 0;
};

}  // namespace px::model
