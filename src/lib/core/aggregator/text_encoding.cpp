/*
 * Builds the text form of one observation by appending to a string the caller owns, so several
 * lines can be collected in one buffer. encodeObservation unpacks the observation for
 * appendTextLine, which writes host, name and type itself and leaves the number to appendDecimal.
 */
#include "core/aggregator/text_encoding.h"

#include <charconv>
#include <cmath>

#include "base/panic.h"

namespace px::aggregator {

void appendDecimal(std::string& buf, double v) {
  if (std::isnan(v)) {
    buf.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    buf.append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  // Fixed notation without a precision gives the shortest text that reads back exactly; the
  // longest (the smallest subnormal) takes 326 characters.
  char text[400];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  buf.append(text, r.ptr);
}

void appendTextLine(std::string& buf, std::uint64_t host, std::string_view name, double value,
                    std::uint8_t type) {
  // Checked before the first append, so a Panic leaves buf as it was.
  switch (type) {
    case telemetry::kCount:
    case telemetry::kDerive:
    case telemetry::kGauge:
    case telemetry::kTiming:
      break;
    default:
      throw Panic("unimplemented type" + std::string(1, static_cast<char>(type)));
  }
  if (host != 0) {
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, host);
    buf.append(text, r.ptr);
    buf.push_back(' ');
  }
  buf.append(name);
  buf.push_back(' ');
  if (type == telemetry::kTiming) {
    // The division is in floating point and keeps fractions of a microsecond: 1500 becomes
    // "1.5us".
    appendDecimal(buf, value / 1000);
    buf.append("us");
  } else {
    appendDecimal(buf, value);
  }
  buf.push_back(' ');
  buf.push_back(static_cast<char>(type));
}

std::string& encodeObservation(const telemetry::Observation& o, std::string& buf) {
  appendTextLine(buf, o.Host, o.Name, o.Value, o.Type);
  return buf;
}

}  // namespace px::aggregator
