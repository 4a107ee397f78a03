/*
 * Rounds timestamps to period boundaries and picks repeatable offsets within a period. The offsets
 * come from hashing the base second plus seed, so equal inputs give equal results with no stored
 * state.
 */
#include "core/ts/ts.h"

#include "base/panic.h"
#include "crypto/crypto.h"

namespace px::ts {
namespace {

// A zero period is a caller's bug; failing loudly beats a division by zero.
void checkPeriod(std::uint32_t period) {
  if (period == 0) throw Panic("ts: period must be above 0");
}

// base + (first four bytes of MD5(big-endian base + seed)) mod period.
Ts hashedOffset(Ts base, std::uint32_t period, std::optional<std::uint32_t> seed) {
  checkPeriod(period);
  const std::uint32_t k = base + seed.value_or(0);
  // Spelling out the byte order gives the same hash on machines of either endianness.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(k >> 24),
                                 static_cast<std::uint8_t>(k >> 16),
                                 static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
  const crypto::Md5Digest d = crypto::Md5(std::span<const std::uint8_t>(bytes));
  const std::uint32_t h = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                          (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
  return base + h % period;
}

}  // namespace

Ts Now(clock::Clock& clock) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch());
  return static_cast<Ts>(secs.count());
}

std::chrono::system_clock::time_point Time(Ts t) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(t));
}

Ts Floor(Ts t, std::uint32_t period) {
  checkPeriod(period);
  return t - t % period;
}

Ts Ceil(Ts t, std::uint32_t period) {
  checkPeriod(period);
  // With period 60, 120 stays 120 while 121 becomes 120 + 60 = 180.
  return t % period == 0 ? t : Floor(t, period) + period;
}

Ts RandomlyWithin(Ts t, std::uint32_t period, std::optional<std::uint32_t> seed) {
  checkPeriod(period);
  // Flooring first gives every t in a window the same base: with period 60, both 150 and 179 start
  // from 120.
  return hashedOffset(Floor(t, period), period, seed);
}

Ts RandomlyWithinNext(Ts t, std::uint32_t period, std::optional<std::uint32_t> seed) {
  // Here t itself is the base, so the result can cross into the next aligned window.
  return hashedOffset(t, period, seed);
}

}  // namespace px::ts
