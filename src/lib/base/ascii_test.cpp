/*
 * Runs OnlyAlnumOr over a table of strings, allowed marks and wanted answers.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace px {
namespace {

TEST(OnlyAlnumOr, LettersDigitsAndTheMarksGiven) {
  const struct {
    // std::string rather than a C string, so that the row with a zero byte keeps all three of its
    // bytes.
    std::string s, marks;
    bool want;
  } cases[] = {
      {"", "", true},           {"azAZ09", "", true}, {"a-b_c", "-_", true},
      {"a-b", "_", false},      {"a b", "-", false},  {std::string("a\0b", 3), "-", false},
      {"\xC3\xA9", "-", false},  // bytes above 0x7f are no letters
      {"a.b", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OnlyAlnumOr(c.s, c.marks), c.want) << "\"" << c.s << "\" with \"" << c.marks << "\"";
  }
}

}  // namespace
}  // namespace px
