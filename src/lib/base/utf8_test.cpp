#include "base/utf8.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace px {
namespace {

TEST(AppendUtf8, EachLengthAndTheValuesThatAreNoCharacter) {
  struct {
    std::uint32_t cp;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      // Surrogates and values past the last code point: the replacement character.
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << c.cp;
  }
}

// %c and %q of an integer that is no character give the replacement character, never bytes
// that are not UTF-8.
TEST(AppendUtf8, FormatVerbsOfIntegersStayValidText) {
  EXPECT_EQ(Sprintf("%c", 0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(Sprintf("%c", -1), "\xEF\xBF\xBD");
  EXPECT_EQ(Sprintf("%c", 0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(Sprintf("%q", 0x110000), "'\xEF\xBF\xBD'");
}

}  // namespace
}  // namespace px
