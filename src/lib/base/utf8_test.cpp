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

// Each valid length at its bounds, with what follows left alone, and each way a sequence can
// be invalid.
TEST(DecodeUtf8, ValidSequencesAndEachWayToBeInvalid) {
  struct {
    std::string in;
    std::uint32_t cp;
    std::size_t len;
  } cases[] = {
      {"Az", 0x41, 1},
      {std::string("\0z", 2), 0, 1},
      {"\xC2\x80z", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xEF\xBF\xBDz", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Invalid: length 0.
      {"", 0, 0},
      {"\x80", 0, 0},              // continuation byte
      {"\xC0\xAF", 0, 0},          // overlong two-byte form
      {"\xC1\xBF", 0, 0},          // overlong two-byte form
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xED\xA0\x80", 0, 0},      // surrogate half
      {"\xED\xBF\xBF", 0, 0},      // surrogate half
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x82", 0, 0},          // cut off
      {"\xE2\x82z", 0, 0},         // not a continuation byte
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    const Utf8Sequence seq = DecodeUtf8(c.in);
    EXPECT_EQ(seq.length, c.len);
    if (c.len > 0) {
      EXPECT_EQ(seq.codePoint, c.cp);
    }
  }
}

}  // namespace
}  // namespace px
