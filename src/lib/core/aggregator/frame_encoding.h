#pragma once
// The binary form: frames of a 16-byte header and back-to-back records, all numbers unsigned
// big-endian.
//
//   header: frame length (2, header included), record count (2), host (8), timestamp (4)
//   record: value as IEEE-754 bits (8), type letter (1), name length n (1), name (n)
//
// A frame carries observations of one sample; its header holds their host and timestamp. On a
// stream the receiver finds the next frame by the length field.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/telemetry/telemetry.h"
#include "core/ts/ts.h"

namespace px::aggregator {

inline constexpr std::size_t kFrameHeaderSize = 16;
inline constexpr std::size_t kRecordFixedSize = 10;
// The record's one-byte length field cannot carry a longer name.
inline constexpr std::size_t kMaxNameLength = 255;
// The largest frame the senders build on a stream and in one datagram.
inline constexpr std::size_t kStreamFrameBudget = 7735;
inline constexpr std::size_t kPacketFrameBudget = 508;

void appendUint16be(std::string& buf, std::uint16_t v);
void appendUint32be(std::string& buf, std::uint32_t v);
void appendUint64be(std::string& buf, std::uint64_t v);

// Builds in buf (replacing its content) one frame of the leading points that fit in `budget`
// bytes and returns how many it packed. Packing stops before a point whose name is longer
// than kMaxNameLength, so every frame stays well-formed; the caller decides what to do with
// such a point. When not even the first point can be packed it returns 0 and leaves buf as it
// was. Point is Specimen or Observation (anything with Name, Value and Type).
template <class Point>
std::size_t encodeFrame(std::uint64_t host, ts::Ts timestamp, std::span<const Point> points,
                        std::size_t budget, std::string& buf) {
  std::size_t size = kFrameHeaderSize;
  std::size_t count = 0;
  for (const Point& p : points) {
    const std::size_t need = kRecordFixedSize + p.Name.size();
    if (p.Name.size() > kMaxNameLength || size + need > budget) break;
    size += need;
    ++count;
  }
  if (count == 0) return 0;
  buf.clear();
  appendUint16be(buf, static_cast<std::uint16_t>(size));
  appendUint16be(buf, static_cast<std::uint16_t>(count));
  appendUint64be(buf, host);
  appendUint32be(buf, timestamp);
  for (const Point& p : points.first(count)) {
    std::uint64_t bits;
    std::memcpy(&bits, &p.Value, sizeof bits);
    appendUint64be(buf, bits);
    buf.push_back(static_cast<char>(p.Type));
    buf.push_back(static_cast<char>(p.Name.size()));
    buf.append(p.Name);
  }
  return count;
}

// One frame of the leading observations, under the host and timestamp of the first; packing
// also stops at an observation of another host or second, which belongs to another frame.
std::size_t encodeObservationsBinbuf(std::span<const telemetry::Observation> obs,
                                     std::size_t budget, std::string& buf);

}  // namespace px::aggregator
