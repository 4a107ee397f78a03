#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/panic.h"

namespace px {
namespace {

Result<int> half(int v) {
  if (v % 2) return Errorf("odd value %d", v);
  return v / 2;
}

TEST(Result, ValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);
  EXPECT_TRUE(ok.error().ok());
  auto bad = half(3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "odd value 3");
}

TEST(Panic, CarriesTextAndStack) {
  try {
    throw Panic("broken invariant");
  } catch (...) {
    auto e = std::current_exception();
    EXPECT_EQ(ExceptionText(e), "broken invariant");
    EXPECT_FALSE(ExceptionStack(e).empty());
  }
}

}  // namespace
}  // namespace px
