/*
 * Checks the rate for single pairs of readings, then a chain of Add calls where each result
 * depends on the reading before, and last the byte form, both intact and damaged.
 */
#include "core/telemetry/timeseries/timeseries.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace px::timeseries {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case sets the remembered reading directly, so it does not depend on Add. In the "huge gap"
// case the difference is 0xFFFFFFFF - 1 = 4294967294 seconds, which equals the rise in value and
// gives 1.
TEST(Deriver, Derivative) {
  struct Case {
    const char* what;
    Deriver d;
    double value;
    ts::Ts t;
    double want;
  } cases[] = {
      {"fresh", {0, 0}, 100, 10, 0},
      {"fresh with a value", {50, 0}, 100, 10, 0},
      {"10 s apart", {100, 10}, 160, 20, 6},
      {"same second", {100, 10}, 160, 10, 0},
      {"time went back", {100, 10}, 160, 9, 0},
      {"counter went down", {100, 10}, 99, 20, 0},
      {"unchanged", {100, 10}, 100, 20, 0},
      {"new value NaN", {100, 10}, kNaN, 20, 0},
      {"old value NaN", {kNaN, 10}, 100, 20, 0},
      {"both infinite", {kInf, 10}, kInf, 20, 0},
      {"to infinity", {1, 10}, kInf, 20, kInf},
      {"fraction", {0, 1}, 1, 4, 1.0 / 3},
      // The gap is an unsigned 32-bit difference, largest possible here.
      {"huge gap", {0, 1}, 4294967294.0, 0xFFFFFFFFu, 1},
  };
  // This comparison allows for rounding, as 1/3 needs, and still accepts equal infinities.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.d.Derivative(c.value, c.t), c.want) << c.what;
}

TEST(Deriver, AddRemembersWhateverTheOutcome) {
  Deriver d;
  EXPECT_EQ(d.Add(100, 10), 0);  // fresh: nothing to compare with
  EXPECT_EQ(d.PrevVal, 100);
  EXPECT_EQ(d.PrevTs, 10u);
  EXPECT_EQ(d.Add(130, 10), 0);  // same second, but remembered
  // (160 - 130) / (15 - 10) = 6. Had the same-second reading not been remembered, the result would
  // be (160 - 100) / 5 = 12.
  EXPECT_EQ(d.Add(160, 15), 6);
  EXPECT_EQ(d.Add(5, 16), 0);  // reset: one 0, then rates from the new value
  EXPECT_EQ(d.PrevVal, 5);
  // (25 - 5) / (20 - 16) = 5, measured from the reading taken at the reset.
  EXPECT_EQ(d.Add(25, 20), 5);
}

TEST(Deriver, BinaryFormRoundTrips) {
  const double payloadNaN = std::bit_cast<double>(std::uint64_t{0x7ff8dead0000beefull});
  const Deriver cases[] = {
      {0, 0},
      {160, 20},
      {-0.0, 1},
      {kInf, 0xFFFFFFFFu},
      {-kInf, 7},
      {payloadNaN, 12345},
      {std::numeric_limits<double>::denorm_min(), 3},
  };
  for (const Deriver& in : cases) {
    const std::string bytes = in.MarshalBinary();
    // Starts from values that no case uses, so a field left unread would show.
    Deriver out{42, 42};
    ASSERT_TRUE(out.UnmarshalBinary(bytes).ok()) << in.PrevVal;
    // Compares bits because NaN is unequal to itself, and because -0.0 equals 0.0 and a lost sign
    // would go unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(out.PrevVal), std::bit_cast<std::uint64_t>(in.PrevVal));
    EXPECT_EQ(out.PrevTs, in.PrevTs);
  }
}

TEST(Deriver, MalformedBinaryIsAnErrorAndChangesNothing) {
  const std::string good = Deriver{160, 20}.MarshalBinary();
  std::string badVersion = good;
  badVersion[0] = 9;
  // Lengths 0, 1, 12 and 14 fail the size check. Only badVersion has the right 13 bytes and
  // reaches the version check.
  const std::string cases[] = {"", good.substr(0, 1), good.substr(0, good.size() - 1), good + '\0',
                               badVersion};
  for (const std::string& bytes : cases) {
    // The starting values differ from the encoded 160 and 20, so even a partial write would be
    // seen.
    Deriver d{1, 2};
    const Error err = d.UnmarshalBinary(bytes);
    EXPECT_FALSE(err.ok()) << bytes.size();
    EXPECT_NE(err.Text().find("timeseries: "), std::string::npos) << err.Text();
    EXPECT_EQ(d.PrevVal, 1);
    EXPECT_EQ(d.PrevTs, 2u);
  }
  Deriver d;
  EXPECT_EQ(d.UnmarshalBinary("").Text(), "timeseries: Deriver data of 0 bytes, want 13");
}

}  // namespace
}  // namespace px::timeseries
