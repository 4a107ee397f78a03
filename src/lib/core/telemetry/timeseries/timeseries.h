#pragma once
// Deriver turns successive readings of a running total into a rate per second.

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/ts/ts.h"

namespace px::timeseries {

struct Deriver {
  double PrevVal = 0;
  ts::Ts PrevTs = 0;  // 0: nothing seen yet

  // The rate per second from the remembered reading to (value, t), without remembering it.
  // 0 when there is no earlier reading, time did not advance, the total went down (a reset)
  // or a value is not a number.
  double Derivative(double value, ts::Ts t) const;
  // Derivative(value, t), then remembers (value, t) whatever the outcome, so a reset counter
  // yields one 0 and then rates from its new value.
  double Add(double value, ts::Ts t);

  // A byte form that restores PrevVal (bit for bit, NaN included) and PrevTs.
  std::string MarshalBinary() const;
  // Reads what MarshalBinary wrote; on a malformed byte string returns an error and keeps the
  // current state.
  Error UnmarshalBinary(std::string_view data);
};

}  // namespace px::timeseries
