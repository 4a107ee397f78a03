#include <gtest/gtest.h>

#include "w32/w32.h"

namespace px::w32 {
namespace {

TEST(PdhErrorCode, TranslatesStatuses) {
  struct Case {
    std::uint32_t status;
    const char* text;
  };
  const Case cases[] = {
      {0xC0000BB9, "The specified counter could not be found."},
      {0x800007D1, "The specified instance is not present."},
      {0xC0000BC0,
       "Unable to parse the counter path. Check the format and syntax of the specified path."},
      {0x12, "Unimplemented error, code 0x12"},
      {0xC0000BC6, "Unimplemented error, code 0xC0000BC6"},
  };
  for (const Case& c : cases) {
    Error e = PdhErrorCode(c.status);
    ASSERT_FALSE(e.ok()) << c.status;
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_EQ(PdhError(c.status)->Code, c.status);
  }
}

TEST(PdhErrorCode, ZeroIsNoError) {
  EXPECT_TRUE(PdhErrorCode(0).ok());
  EXPECT_FALSE(PdhError(0).has_value());
}

}  // namespace
}  // namespace px::w32
