#pragma once

#include <chrono>

#include "core/ts/ts.h"

namespace px::sys {

// The second of a tick, in Unix seconds truncated to 32 bits.
inline ts::Ts TickSecond(std::chrono::system_clock::time_point t) {
  return static_cast<ts::Ts>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace px::sys
