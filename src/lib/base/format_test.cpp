#include "base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace px {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, GoForms) {
  struct Case {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1500, "1.5\xC2\xB5s"},
      {500000000, "500ms"},
      {1500000000, "1.5s"},
      {90LL * 1000000000, "1m30s"},
      {3600LL * 1000000000, "1h0m0s"},
      {-90LL * 1000000000, "-1m30s"},
      {(72LL * 3600 + 180) * 1000000000 + 500000000, "72h3m0.5s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ns), c.want) << c.ns;
  EXPECT_EQ(FormatDuration(30s), "30s");
  EXPECT_EQ(FormatDuration(250ms), "250ms");
}

TEST(FormatFloat, ShortestRoundTrip) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {-2.5, "-2.5"},
      {std::nan(""), "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want);
}

TEST(Quote, Escapes) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("\xC3\x84"), "\"\xC3\x84\"");  // valid UTF-8 kept
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");         // stray byte escaped
  // Not UTF-8 either: a lead byte past F4, an overlong form, a surrogate, past U+10FFFF.
  EXPECT_EQ(Quote("\xf8\x80\x80"), "\"\\xf8\\x80\\x80\"");
  EXPECT_EQ(Quote("\xe0\x80\x80"), "\"\\xe0\\x80\\x80\"");
  EXPECT_EQ(Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\"");
  EXPECT_EQ(Quote("\xf4\x90\x80\x80"), "\"\\xf4\\x90\\x80\\x80\"");
  EXPECT_EQ(Quote("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");  // U+1F600 kept
}

TEST(Sprintf, Verbs) {
  EXPECT_EQ(Sprintf("%s=%d", "a", 42), "a=42");
  EXPECT_EQ(Sprintf("%v %v %v", true, 1.5, -3), "true 1.5 -3");
  EXPECT_EQ(Sprintf("%q", "x y"), "\"x y\"");
  EXPECT_EQ(Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
  EXPECT_EQ(Sprintf("%x %X %08x", 255, 255, 0xbeef), "ff FF 0000beef");
  EXPECT_EQ(Sprintf("%.2f %6.1f", 3.14159, 2.25), "3.14    2.2");
  EXPECT_EQ(Sprintf("%v", 1000000.0), "1e+06");
  EXPECT_EQ(Sprintf("%v", std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(Sprintf("100%%"), "100%");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", 1, 2), "1%!(EXTRA 2)");
  EXPECT_EQ(Sprintf("%v", Error("boom")), "boom");
  EXPECT_EQ(Sprintf("%v", Error()), "<nil>");
  EXPECT_EQ(Sprintf("%#v", "s"), "\"s\"");
  EXPECT_EQ(Sprintf("%.3s", "abcdef"), "abc");
  EXPECT_EQ(Sprintf("%+d % d", 5, 5), "+5  5");
}

TEST(Sprintf, ListsAndMaps) {
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(Sprintf("%v", std::vector<int>{}), "[]");
  EXPECT_EQ(Sprintf("%v", std::map<std::string, int>{{"k", 1}, {"j", 2}}), "map[j:2 k:1]");
}

TEST(Sprint, SpacingRules) {
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  EXPECT_EQ(Sprint("a", 1, 2, "b"), "a1 2b");
  EXPECT_EQ(Sprintln("a", 1, "b"), "a 1 b\n");
  EXPECT_EQ(Sprintln(), "\n");
}

}  // namespace
}  // namespace px
