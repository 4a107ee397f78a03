/*
 * Appends integers to a string high byte first, and cuts off the leading run of observations that
 * share one host and timestamp, so that encodeFrame can pack it under a single header.
 */
#include "core/aggregator/frame_encoding.h"

namespace px::aggregator {

void appendUint16be(std::string& buf, std::uint16_t v) {
  buf.push_back(static_cast<char>(v >> 8));
  buf.push_back(static_cast<char>(v));
}

void appendUint32be(std::string& buf, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) buf.push_back(static_cast<char>(v >> shift));
}

void appendUint64be(std::string& buf, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) buf.push_back(static_cast<char>(v >> shift));
}

std::size_t encodeObservationsBinbuf(std::span<const telemetry::Observation> obs,
                                     std::size_t budget, std::string& buf) {
  if (obs.empty()) return 0;
  std::size_t same = 1;
  while (same < obs.size() && obs[same].Host == obs[0].Host &&
         obs[same].Timestamp == obs[0].Timestamp) {
    ++same;
  }
  // May pack fewer than `same` when the budget or an overlong name stops it.
  return encodeFrame(obs[0].Host, obs[0].Timestamp, obs.first(same), budget, buf);
}

}  // namespace px::aggregator
