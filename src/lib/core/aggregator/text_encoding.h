#pragma once
// The text form of an observation: "[host ]name value type", the host left out when it is 0.
// Values are decimal in the shortest form that reads back to the same double, never with an
// exponent; "NaN", "+Inf", "-Inf", "-0" for the special values. A 't' value (nanoseconds) is
// written in microseconds with the suffix "us".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/telemetry/telemetry.h"

namespace px::aggregator {

// A text datagram is sent as soon as it holds this many bytes.
inline constexpr std::size_t kTextDatagramThreshold = 508;
// The text sender's buffer: room for a full datagram and one more line.
inline constexpr std::size_t kTextBufferSize = 1016;

// Appends the value's decimal text.
void appendDecimal(std::string& buf, double v);

// Appends one line without its newline. A type other than c, d, g or t is a programming
// error and raises px::Panic("unimplemented type" + letter).
void appendTextLine(std::string& buf, std::uint64_t host, std::string_view name, double value,
                    std::uint8_t type);

// Appends the observation's line without its newline and returns buf.
std::string& encodeObservation(const telemetry::Observation& o, std::string& buf);

}  // namespace px::aggregator
