// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <stdexcept>

#include "platform/socket.h"
#include "platform/windows/windows_text.h"
#include "testing/aggregator/udp_peer.h"

namespace px::testing {

UdpPeer::UdpPeer(int port) {
  platform::StartSockets();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(port));
  int len = sizeof a;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    throw std::runtime_error("UdpPeer: bind failed");
  }
  socket_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() { ::closesocket(static_cast<SOCKET>(socket_)); }

std::optional<std::string> UdpPeer::Recv(int timeoutMs) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  WSAPOLLFD p{s, POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, timeoutMs) != 1) return std::nullopt;
  char buf[65536];
  const int n = ::recv(s, buf, sizeof buf, 0);
  if (n == SOCKET_ERROR) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

// Windows reports the destination's refusal as a reset of the connection, Wine as a refusal.
std::vector<std::string> DatagramRefusedTexts() {
  return {WindowsErrorText(WSAECONNRESET), WindowsErrorText(WSAECONNREFUSED)};
}

}  // namespace px::testing
