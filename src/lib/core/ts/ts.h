#pragma once
// Ts: the agent's timestamp, unsigned 32-bit Unix seconds. 0 stands for "no time" wherever a
// Ts is optional. Arithmetic wraps modulo 2^32. Periods are seconds and must be above 0: a
// zero period is a programming error and raises px::Panic.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/clock/clock.h"

namespace px::ts {

using Ts = std::uint32_t;

// The clock's current Unix time in whole seconds, truncated to 32 bits.
Ts Now(clock::Clock& clock = clock::Real());
// The instant of that second.
std::chrono::system_clock::time_point Time(Ts t);

Ts Floor(Ts t, std::uint32_t period);
Ts Ceil(Ts t, std::uint32_t period);
inline Ts Add(Ts t, std::uint32_t seconds) { return t + seconds; }
inline std::uint32_t Sub(Ts t, Ts other) { return t - other; }

// A reproducible pseudo-random second inside the period-aligned window that contains t.
Ts RandomlyWithin(Ts t, std::uint32_t period, std::optional<std::uint32_t> seed = std::nullopt);
// A reproducible pseudo-random second inside [t, t + period).
Ts RandomlyWithinNext(Ts t, std::uint32_t period, std::optional<std::uint32_t> seed = std::nullopt);

}  // namespace px::ts
