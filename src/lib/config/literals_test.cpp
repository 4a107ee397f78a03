/*
 * Runs each text-to-number parser over tables of inputs and checks the status it returns. The
 * parsed value is compared only where the status is kOk, so the 0 in a refused row is never looked
 * at and sets no rule for the output after a failure. Syntax errors and range errors are told
 * apart throughout: a well-formed number that does not fit must give kRange, not kSyntax.
 */
#include "config/literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace px::config {
namespace {

constexpr auto kOk = ParseStatus::kOk;
constexpr auto kSyntax = ParseStatus::kSyntax;
constexpr auto kRange = ParseStatus::kRange;

TEST(ParseBool, AcceptsTheTwelveSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    // Starts as the opposite of the expected result, here and in the next loop, so a parser that
    // returns kOk without writing its output is caught.
    bool v = false;
    EXPECT_EQ(ParseBool(t, &v), kOk) << t;
    EXPECT_TRUE(v) << t;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    bool v = true;
    EXPECT_EQ(ParseBool(f, &v), kOk) << f;
    EXPECT_FALSE(v) << f;
  }
  // "tRUE" is here because matching is by exact spelling, not by ignoring case; " true" shows that
  // spaces are not trimmed.
  for (const char* bad : {"", "yes", "tRUE", " true", "2", "on"}) {
    bool v = false;
    EXPECT_EQ(ParseBool(bad, &v), kSyntax) << bad;
  }
}

// The leading 0 selects octal, so "017" is 15 and "08" is a syntax error. An underscore may follow
// a prefix ("0x_ff") but may not lead, trail or be doubled. Limits are those of two's complement:
// with 32 bits 2147483648 is out of range while -2147483648 fits.
TEST(ParseInt, LiteralForms) {
  struct Case {
    const char* in;
    int bits;
    ParseStatus st;
    std::int64_t want;
  } cases[] = {
      {"0", 64, kOk, 0},
      {"42", 64, kOk, 42},
      {"+42", 64, kOk, 42},
      {"-42", 64, kOk, -42},
      {"0x1F", 64, kOk, 31},
      {"0X1f", 64, kOk, 31},
      {"-0x10", 64, kOk, -16},
      {"017", 64, kOk, 15},
      {"0o17", 64, kOk, 15},
      {"0b101", 64, kOk, 5},
      {"1_000", 64, kOk, 1000},
      {"0x_ff", 64, kOk, 255},
      {"9223372036854775807", 64, kOk, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 64, kOk, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 64, kRange, 0},
      {"-9223372036854775809", 64, kRange, 0},
      {"2147483647", 32, kOk, 2147483647},
      {"2147483648", 32, kRange, 0},
      {"-2147483648", 32, kOk, -2147483648LL},
      {"", 64, kSyntax, 0},
      {"-", 64, kSyntax, 0},
      {"08", 64, kSyntax, 0},
      {"0x", 64, kSyntax, 0},
      {"1e3", 64, kSyntax, 0},
      {"1e+06", 64, kSyntax, 0},
      {"12a", 64, kSyntax, 0},
      {" 1", 64, kSyntax, 0},
      {"1__0", 64, kSyntax, 0},
      {"_1", 64, kSyntax, 0},
      {"1_", 64, kSyntax, 0},
      {"--1", 64, kSyntax, 0},
      {"1.5", 64, kSyntax, 0},
  };
  for (const auto& c : cases) {
    std::int64_t v = 0;
    EXPECT_EQ(ParseInt(c.in, c.bits, &v), c.st) << c.in;
    if (c.st == kOk) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

// Unlike ParseInt, even a "+" is refused. The largest value is 2^64 - 1, and one more gives
// kRange.
TEST(ParseUint, NoSignAndFullRange) {
  std::uint64_t v = 0;
  EXPECT_EQ(ParseUint("18446744073709551615", 64, &v), kOk);
  EXPECT_EQ(v, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ParseUint("18446744073709551616", 64, &v), kRange);
  EXPECT_EQ(ParseUint("0xffffffffffffffff", 64, &v), kOk);
  EXPECT_EQ(ParseUint("+1", 64, &v), kSyntax);
  EXPECT_EQ(ParseUint("-1", 64, &v), kSyntax);
}

// The values are compared exactly, so the parser must round as the compiler does for the same
// literal. "1e400" is well formed but beyond the largest double, about 1.8e308, hence kRange.
TEST(ParseFloat, DecimalAndExponent) {
  struct Case {
    const char* in;
    ParseStatus st;
    double want;
  } cases[] = {
      {"1", kOk, 1},       {"-2.5", kOk, -2.5}, {"+0.5", kOk, 0.5},     {"1e+06", kOk, 1e6},
      {".5", kOk, 0.5},    {"5.", kOk, 5},      {"1E-3", kOk, 1e-3},    {"1e400", kRange, 0},
      {"", kSyntax, 0},    {"abc", kSyntax, 0}, {"1.5x", kSyntax, 0},   {" 1", kSyntax, 0},
      {"+-1", kSyntax, 0}, {"++1", kSyntax, 0}, {"nan(1)", kSyntax, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseFloat(c.in, &v), c.st) << c.in;
    if (c.st == kOk) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
  // Kept out of the table because NaN compares unequal to itself and EXPECT_EQ would fail on it.
  double v = 0;
  EXPECT_EQ(ParseFloat("-Inf", &v), kOk);
  EXPECT_TRUE(std::isinf(v) && v < 0);
  EXPECT_EQ(ParseFloat("NaN", &v), kOk);
  EXPECT_TRUE(std::isnan(v));
}

// The two byte pairs before "s" are the UTF-8 forms of the micro sign U+00B5 and the Greek mu
// U+03BC; both mean microseconds. 2562048h is 9223372800 seconds, just over the 9223372036 that
// fit in 64 bits of nanoseconds. Fraction digits too small to count are dropped, not refused, and
// a sign may stand only at the very front, so "1h-1m" fails.
TEST(ParseDuration, UnitsFractionsAndLimits) {
  constexpr std::int64_t s = 1000000000;
  struct Case {
    const char* in;
    ParseStatus st;
    std::int64_t want;
  } cases[] = {
      {"0", kOk, 0},
      {"-0", kOk, 0},
      {"30s", kOk, 30 * s},
      {"1m30s", kOk, 90 * s},
      {"1h30m", kOk, 5400 * s},
      {"2.5s", kOk, 2500000000},
      {".5s", kOk, s / 2},
      {"1.s", kOk, s},
      {"500ms", kOk, s / 2},
      {"10us", kOk, 10000},
      {"10\xC2\xB5s", kOk, 10000},
      {"10\xCE\xBCs", kOk, 10000},
      {"7ns", kOk, 7},
      {"-1m", kOk, -60 * s},
      {"+1h", kOk, 3600 * s},
      {"1h1h", kOk, 7200 * s},
      {"1.0000000000000000000001s", kOk, s},
      {"9223372036854775807ns", kOk, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", kOk, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808ns", kRange, 0},
      {"2562048h", kRange, 0},
      {"99999999999999999999s", kRange, 0},
      {"", kSyntax, 0},
      {"1", kSyntax, 0},
      {"s", kSyntax, 0},
      {".s", kSyntax, 0},
      {"1d", kSyntax, 0},
      {"1 s", kSyntax, 0},
      {"1S", kSyntax, 0},
      {"-", kSyntax, 0},
      {"1h-1m", kSyntax, 0},
  };
  for (const auto& c : cases) {
    std::int64_t v = 0;
    EXPECT_EQ(ParseDuration(c.in, &v), c.st) << c.in;
    if (c.st == kOk) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace px::config
