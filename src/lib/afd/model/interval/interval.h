#pragma once
// A closed range of values that a model expects the next value of a series to fall in.

#include <string>

namespace px::interval {

class Interval {
 public:
  Interval() = default;
  Interval(double lower, double upper) : lower_(lower), upper_(upper) {}
  double Lower() const { return lower_; }
  double Upper() const { return upper_; }
  // "(lower, upper)" with six decimals each.
  std::string String() const;

 private:
  double lower_ = 0;
  double upper_ = 0;
};

}  // namespace px::interval
