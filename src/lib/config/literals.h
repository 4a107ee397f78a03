#pragma once
// Text to number conversions with the literal forms options accept: integers in decimal, or
// with a 0x, 0o or 0b prefix, or octal with a leading 0, optionally with "_" between digits;
// booleans as 1/0/t/f/true/false in three spellings; durations such as 1h30m or 2.5s.

#include <cstdint>
#include <string_view>

namespace px::config {

enum class ParseStatus { kOk, kSyntax, kRange };

ParseStatus ParseBool(std::string_view s, bool* out);
// `bits` is the width of the destination type (8 to 64).
ParseStatus ParseInt(std::string_view s, int bits, std::int64_t* out);
ParseStatus ParseUint(std::string_view s, int bits, std::uint64_t* out);
// Decimal or exponent notation with an optional sign; also inf, infinity and nan.
ParseStatus ParseFloat(std::string_view s, double* out);
// A sequence of decimal numbers, each with a unit "ns", "us", "µs", "ms", "s", "m" or "h",
// optionally signed; "0" alone is zero. The result is in nanoseconds.
ParseStatus ParseDuration(std::string_view s, std::int64_t* out);

}  // namespace px::config
