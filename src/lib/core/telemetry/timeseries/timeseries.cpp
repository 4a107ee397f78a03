/*
 * Turns the gap between two readings into a per-second rate and packs the remembered reading into
 * 13 bytes and back. Add asks Derivative first and overwrites the state afterwards; the other
 * order would compare the reading with itself and yield 0.
 */
#include "core/telemetry/timeseries/timeseries.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "base/format.h"

namespace px::timeseries {
namespace {

// Byte form: a version byte, PrevVal's IEEE-754 bits big-endian, PrevTs big-endian.
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kSize = 1 + 8 + 4;

void putBigEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint64_t getBigEndian(std::string_view in, int bytes) {
  std::uint64_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
  // bytes already gathered.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[i]);
  return v;
}

}  // namespace

double Deriver::Derivative(double value, ts::Ts t) const {
  // Ts is unsigned, so an earlier t must be caught before the subtraction below, where it would
  // wrap to a huge interval.
  if (PrevTs == 0 || t <= PrevTs || std::isnan(value) || std::isnan(PrevVal) || value < PrevVal) {
    return 0;
  }
  // From 100 at second 10 to 160 at second 40: 60 / 30 = 2.
  const double rate = (value - PrevVal) / static_cast<double>(t - PrevTs);
  // Two infinite totals leave no number to report.
  return std::isnan(rate) ? 0 : rate;
}

double Deriver::Add(double value, ts::Ts t) {
  const double rate = Derivative(value, t);
  PrevVal = value;
  PrevTs = t;
  return rate;
}

std::string Deriver::MarshalBinary() const {
  std::string out;
  out.reserve(kSize);
  out.push_back(static_cast<char>(kVersion));
  putBigEndian(out, std::bit_cast<std::uint64_t>(PrevVal), 8);
  putBigEndian(out, PrevTs, 4);
  return out;
}

Error Deriver::UnmarshalBinary(std::string_view data) {
  if (data.size() != kSize) {
    return Errorf("timeseries: Deriver data of %d bytes, want %d", data.size(), kSize);
  }
  if (static_cast<std::uint8_t>(data[0]) != kVersion) {
    return Errorf("timeseries: unknown Deriver data version %d",
                  static_cast<std::uint8_t>(data[0]));
  }
  PrevVal = std::bit_cast<double>(getBigEndian(data.substr(1), 8));
  PrevTs = static_cast<ts::Ts>(getBigEndian(data.substr(9), 4));
  return Error();
}

}  // namespace px::timeseries
