#include <gtest/gtest.h>

#include "core/aggregator/client.h"

namespace px::aggregator {
namespace {

// Windows has no local stream sockets here: an address of one is refused with a code that
// tells senders to skip it at once rather than retry it.
TEST(LocalStreamOnWindows, IsRefusedAsUnimplemented) {
  const Error want(ErrorCode::kUnimplemented, std::string(kErrSocketTypeNotSupported));
  auto direct = UnixClient("/var/run/aggr.sock");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error(), want) << direct.error().Text();
  auto chosen = NewClient("auto", "/var/run/aggr.sock");
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), want) << chosen.error().Text();
}

}  // namespace
}  // namespace px::aggregator
