#pragma once
// The aggregator's UDP side in tests: a socket on loopback that receives what a client sends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace px::testing {

inline constexpr int kPeerWaitMs = 5000;  // bound on every wait for a peer

// A UDP socket bound to 127.0.0.1 at `port` (an ephemeral one when 0). Throws
// std::runtime_error when it cannot bind.
class UdpPeer {
 public:
  explicit UdpPeer(int port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // The next datagram; empty optional when none came within timeoutMs.
  std::optional<std::string> Recv(int timeoutMs = kPeerWaitMs);
  // Every datagram already queued at the socket.
  std::vector<std::string> Drain();

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

// The system's texts for a datagram socket's send that found the destination refused an
// earlier datagram (nothing listened there): one of them is given.
std::vector<std::string> DatagramRefusedTexts();

}  // namespace px::testing
