#include <gtest/gtest.h>

#include "base/panic.h"
#include "config/bundle.h"
#include "config/string_choose.h"
#include "config/string_slice.h"
#include "config/value.h"

namespace px::config {
namespace {

using namespace std::chrono_literals;

// Each kind shows its value in the text form that reads back to it.
TEST(Values, TextForms) {
  bool b;
  std::string s;
  int i;
  std::int64_t i64;
  std::uint64_t u64;
  double f, f2;
  std::chrono::nanoseconds d, d2;
  struct Case {
    std::unique_ptr<Value> v;
    std::string defText, in, shown;
  };
  Case cases[] = {
      {std::make_unique<BoolValue>(&b, true), "true", "F", "false"},
      {std::make_unique<StringValue>(&s, "x"), "x", " a b ", " a b "},
      {std::make_unique<IntValue>(&i, 4), "4", "0x10", "16"},
      {std::make_unique<Int64Value>(&i64, 50), "50", "-010", "-8"},
      {std::make_unique<Uint64Value>(&u64, 0), "0", "18446744073709551615", "18446744073709551615"},
      {std::make_unique<Float64Value>(&f, 1000000), "1e+06", "0.5", "0.5"},
      {std::make_unique<Float64Value>(&f2, 10), "10", "1e-05", "1e-05"},
      {std::make_unique<DurationValue>(&d, 120s), "2m0s", "1h", "1h0m0s"},
      {std::make_unique<DurationValue>(&d2, 0s), "0s", "1.5us", "1.5\xC2\xB5s"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.v->String(), c.defText);
    EXPECT_TRUE(c.v->Set(c.in).ok()) << c.in;
    EXPECT_EQ(c.v->String(), c.shown);
  }
  EXPECT_EQ(d2, 1500ns);
  EXPECT_EQ(f, 0.5);
  EXPECT_FALSE(b);
}

// A ranged option refuses what lies outside its bounds, and what does not fit 64 bits, with
// the kind's range error, and keeps its value.
TEST(Values, RangedInt64RefusesValuesOutsideItsBounds) {
  std::int64_t v;
  RangedInt64Value r(&v, 50, -9223372036854, 9223372036854);
  EXPECT_TRUE(r.IsInteger());
  for (const char* ok : {"9223372036854", "-9223372036854", "0", "0x10"}) {
    EXPECT_TRUE(r.Set(ok).ok()) << ok;
  }
  EXPECT_EQ(v, 16);
  for (const char* out :
       {"9223372036855", "-9223372036855", "9223372036854775807", "99999999999999999999"}) {
    EXPECT_EQ(r.Set(out).Text(), "value out of range") << out;
  }
  EXPECT_EQ(r.Set("5x").Text(), "parse error");
  EXPECT_EQ(v, 16);
}

TEST(Values, RefusedTextKeepsTheValue) {
  int i;
  IntValue v(&i, 7);
  // This is how a float option shows a million, but an integer option does not read exponents.
  EXPECT_EQ(v.Set("1e+06").Text(), "parse error");
  EXPECT_EQ(v.Set("99999999999").Text(), "value out of range");
  EXPECT_EQ(i, 7);
  bool b;
  BoolValue bv(&b, false);
  EXPECT_TRUE(bv.IsBoolFlag());
  EXPECT_EQ(bv.Set("yes").Text(), "parse error");
  std::chrono::nanoseconds d;
  DurationValue dv(&d, 5s);
  // A duration other than zero needs a unit, so a bare "5" is refused.
  EXPECT_EQ(dv.Set("5").Text(), "parse error");
  EXPECT_EQ(d, 5s);
}

TEST(StringSlice, SplitsAtCommasAndRefusesEmptyLists) {
  StringSlice l({"/var/run/x.sock", "127.0.0.1:8034"});
  EXPECT_EQ(l.String(), "/var/run/x.sock,127.0.0.1:8034");
  EXPECT_TRUE(l.Set("a,,b , c,").ok());
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "b ", " c"}));
  for (const char* empty : {"", ",", ",,,"}) {
    EXPECT_EQ(l.Set(empty).Text(), "empty list") << empty;
    EXPECT_TRUE(l.Items().empty());
  }
}

TEST(StringChoose, AcceptsOnlyTableNames) {
  StringChoose c = NewStringChooseMap({{"auto", 0}, {"true", 1}, {"false", 2}}, "auto");
  EXPECT_EQ(c.String(), "auto");
  EXPECT_EQ(c.Int(), 0);
  EXPECT_EQ(c.Set("yes").Text(), "value not allowed");
  EXPECT_TRUE(c.Is("auto"));
  EXPECT_TRUE(c.Set("false").ok());
  EXPECT_EQ(c.Int(), 2);
  EXPECT_TRUE(c.Is("false"));
  try {
    (void)NewStringChooseMap({{"a", 1}}, "b");
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "Invalid StringChoose map default option [b]");
  }
}

TEST(Bundle, SelectsAChoiceAndSplitsItsAssignments) {
  Bundle b({{"fast", {"interval=1s", "verbose", "path=a=b"}}, {"none", {}}});
  EXPECT_EQ(b.String(), "");
  EXPECT_TRUE(b.Assignments().empty());
  EXPECT_EQ(b.Set("slow").Text(), "invalid bundle value slow");
  EXPECT_TRUE(b.Set("fast").ok());
  EXPECT_EQ(b.String(), "fast");
  EXPECT_EQ(b.Assignments(), (std::map<std::string, std::string>{
                                 {"interval", "1s"}, {"verbose", "true"}, {"path", "a=b"}}));
}

}  // namespace
}  // namespace px::config
