/*
 * Keeps exponentially weighted moving averages, with a fixed decay for an age of 30 or a chosen
 * one after a warm-up.
 */
#include "ewma/ewma.h"

namespace px::ewma {

namespace {
constexpr double kAverageAge = 30;
constexpr double kSimpleDecay = 2 / (kAverageAge + 1);
}  // namespace

void SimpleEWMA::Add(double value) {
  // Zero doubles as "no value yet", so the next sample is taken whole.
  if (value_ == 0) {
    value_ = value;
  } else {
    value_ = value * kSimpleDecay + value_ * (1 - kSimpleDecay);
  }
}

void VariableEWMA::Add(double value) {
  if (count_ < kWarmupSamples) {
    count_++;
    value_ += value;
    return;
  }
  if (count_ == kWarmupSamples) {
    count_ = kWarmupSamples + 1;
    // Until here value_ held the sum of the warm-up samples; now it becomes their mean.
    value_ /= kWarmupSamples;
  }
  value_ = value_ * (1 - decay_) + value * decay_;
}

double VariableEWMA::Value() const { return count_ <= kWarmupSamples ? 0 : value_; }

void VariableEWMA::Set(double value) {
  value_ = value;
  // Ends the warm-up, or Add would treat the set value as a sum.
  if (count_ <= kWarmupSamples) count_ = kWarmupSamples + 1;
}

std::unique_ptr<MovingAverage> NewMovingAverage(std::optional<double> age) {
  if (!age || *age == kAverageAge) return std::make_unique<SimpleEWMA>();
  return std::make_unique<VariableEWMA>(2 / (*age + 1));
}

}  // namespace px::ewma
