// Windows offers no local stream sockets to the clients: a local path is refused at once with
// the text the senders skip such addresses by.
#include <gtest/gtest.h>

#include <string>

#include "core/aggregator/client.h"

namespace px::aggregator {
namespace {

TEST(NewClient, ALocalPathIsNotSupported) {
  for (const char* network : {"auto", "unix"}) {
    SCOPED_TRACE(network);
    auto client = NewClient(network, "/var/run/aggr.sock");
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().Text(), kErrSocketTypeNotSupported);
  }
  EXPECT_EQ(UnixClient("C:\\aggr.sock").error().Text(), kErrSocketTypeNotSupported);
}

}  // namespace
}  // namespace px::aggregator
