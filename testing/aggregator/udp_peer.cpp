#include "testing/aggregator/udp_peer.h"

namespace px::testing {

std::vector<std::string> UdpPeer::Drain() {
  std::vector<std::string> out;
  while (auto d = Recv(0)) out.push_back(std::move(*d));
  return out;
}

}  // namespace px::testing
