#pragma once
// A table of (network, address) pairs and the kind of client each must give.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/aggregator/client.h"

namespace px::testing {

struct ClientCase {
  std::string network, address;
  bool packets;  // a packet-oriented client (UDP, the test client) rather than a stream
};

// Each pair makes a client of its kind, which closes without an error.
inline void ExpectClients(std::span<const ClientCase> cases) {
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.network + " " + c.address);
    auto client = aggregator::NewClient(c.network, c.address);
    ASSERT_TRUE(client.ok()) << client.error().Text();
    EXPECT_EQ((*client)->IsPacketOriented(), c.packets);
    EXPECT_TRUE((*client)->Close().ok());
  }
}

}  // namespace px::testing
