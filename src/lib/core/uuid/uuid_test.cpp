/*
 * Checks the length and alphabet of the hex identifiers, down to the empty one for zero bytes, and
 * that repeated draws differ.
 */
#include "core/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace px::uuid {
namespace {

TEST(Rand, LengthAndAlphabet) {
  struct Case {
    std::string got;
    std::size_t len;
  } cases[] = {{Rand(), 32}, {Rand(8), 16}, {Rand(1), 2}, {Rand(0), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.size(), c.len) << c.got;
    EXPECT_EQ(c.got.find_first_not_of("0123456789abcdef"), std::string::npos) << c.got;
  }
}

TEST(Rand, IdentifiersDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(Rand());
  // The set drops duplicates, so one repeat would leave 99.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace px::uuid
