/*
 * Checks gzip output by unpacking it again and comparing with the input, and checks query encoding
 * against fixed strings. Level, input size and rejected levels are varied in separate tests, and
 * results are asserted ok before their bytes are read.
 */
#include <gtest/gtest.h>

#include "api-client/gzip.h"
#include "api-client/query.h"
#include "testing/http/gunzip.h"

namespace px::api_client {
namespace {

TEST(GzipTest, RoundTripsAtEveryLevel) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "{\"name\":\"task" + std::to_string(i % 37) + "\"},";
  for (int level = -2; level <= 9; ++level) {
    auto z = Gzip(text, level);
    ASSERT_TRUE(z.ok()) << level;
    // A gzip member has at least a 10-byte header and an 8-byte trailer; this also keeps the two
    // index reads below in range.
    ASSERT_GE(z->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*z)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*z)[1]), 0x8b);
    EXPECT_EQ(testing::GunzipWhole(*z), text) << level;
    if (level == -1 || level > 0) {  // stored and Huffman-only forms stay large
      EXPECT_LT(z->size(), text.size() / 4) << level;
    }
  }
}

TEST(GzipTest, RoundTripsAtEverySize) {
  // Sizes on both sides of the points where the compressor's window grows.
  for (std::size_t n : {0, 1, 249, 250, 251, 763, 764, 5000, 32505, 32506, 100000}) {
    std::string text;
    // Squares alone repeat every 26 letters; adding i / 7 stretches the cycle to 91.
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i * i + i / 7) % 26);
    auto z = Gzip(text, -1);
    ASSERT_TRUE(z.ok()) << n;
    EXPECT_EQ(testing::GunzipWhole(*z), text) << n;
  }
}

TEST(GzipTest, InvalidLevelIsAnError) {
  // The nearest values outside the accepted range, -2 to 9.
  for (int level : {-3, 10}) {
    auto z = Gzip("x", level);
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.error().Text(), "gzip: invalid compression level: " + std::to_string(level));
  }
}

TEST(QueryTest, FormEncoding) {
  EXPECT_EQ(QueryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(QueryEscape("a b+c&d=e/f?%"), "a+b%2Bc%26d%3De%2Ff%3F%25");
  // Escaping goes byte by byte, so one two-byte UTF-8 character gives two escapes.
  EXPECT_EQ(QueryEscape("\xC3\xA9\x01"), "%C3%A9%01");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"version", "1"}}), "?version=1");
  // Pairs come out in key order, and an empty value keeps its equals sign.
  EXPECT_EQ(EncodeQuery({{"z", "last"}, {"a b", "x&y"}, {"m", ""}}), "?a+b=x%26y&m=&z=last");
}

}  // namespace
}  // namespace px::api_client
