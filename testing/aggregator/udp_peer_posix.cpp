#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "testing/aggregator/udp_peer.h"

namespace px::testing {

UdpPeer::UdpPeer(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("UdpPeer: bind failed");
  }
  socket_ = fd;
  port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() { ::close(static_cast<int>(socket_)); }

std::optional<std::string> UdpPeer::Recv(int timeoutMs) {
  pollfd p{static_cast<int>(socket_), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
  char buf[65536];
  const ssize_t n = ::recv(static_cast<int>(socket_), buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> DatagramRefusedTexts() { return {std::strerror(ECONNREFUSED)}; }

}  // namespace px::testing
