#pragma once
// Exponentially weighted moving averages. Not safe for concurrent use: each has one owner.

#include <cstdint>
#include <memory>
#include <optional>

namespace px::ewma {

class MovingAverage {
 public:
  virtual ~MovingAverage() = default;
  virtual void Add(double value) = 0;
  virtual double Value() const = 0;
  virtual void Set(double value) = 0;
};

// An average over about 30 values; the first value is taken as it is.
class SimpleEWMA : public MovingAverage {
 public:
  void Add(double value) override;
  double Value() const override { return value_; }
  void Set(double value) override { value_ = value; }

 private:
  double value_ = 0;
};

// An average with a chosen decay that reads 0 until it has seen more than ten values; the
// mean of the first ten seeds it.
class VariableEWMA : public MovingAverage {
 public:
  explicit VariableEWMA(double decay) : decay_(decay) {}
  void Add(double value) override;
  double Value() const override;
  void Set(double value) override;

 private:
  static constexpr uint8_t kWarmupSamples = 10;
  double decay_;
  double value_ = 0;
  uint8_t count_ = 0;
};

// A SimpleEWMA for no age or an age of 30; otherwise a VariableEWMA with decay 2/(age+1).
std::unique_ptr<MovingAverage> NewMovingAverage(std::optional<double> age = std::nullopt);

}  // namespace px::ewma
