// POSIX back-end of the TCP listener.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xnet/conn/addr.h"
#include "xnet/conn/listener.h"

namespace px::xnet::conn {

namespace {

// The numeric flags keep getnameinfo from doing a reverse name lookup. A failure yields "?"
// instead of an error, and JoinHostPort puts brackets around IPv6 hosts.
std::string numericText(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return JoinHostPort(host, port);
}

}  // namespace

Result<std::unique_ptr<TCPListener>> TCPListener::Listen(const std::string& address) {
  auto fail = [&](const std::string& why) {
    return Error(ErrorCode::kUnavailable, "listen tcp " + address + ": " + why);
  };
  Result<HostPort> hp = SplitHostPort(address);
  if (!hp.ok()) return Error(ErrorCode::kInvalidArgument, hp.error().Text());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // With a null host, AI_PASSIVE makes getaddrinfo return the wildcard address; with a host given
  // it has no effect.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const int rc =
      getaddrinfo(hp->host.empty() ? nullptr : hp->host.c_str(), hp->port.c_str(), &hints, &list);
  // getaddrinfo reports its own codes, which need gai_strerror rather than strerror. Only the
  // first entry of the list is used below.
  if (rc != 0 || list == nullptr) return fail(rc == 0 ? "no address" : gai_strerror(rc));
  const int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    freeaddrinfo(list);
    return fail(std::string("socket: ") + std::strerror(errno));
  }
  // A restarted agent can listen again at once, while connections of the previous one linger.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool bound = ::bind(fd, list->ai_addr, list->ai_addrlen) == 0;
  // Saved at once, because freeaddrinfo and close may overwrite errno before the message is built.
  const int bindErr = errno;
  freeaddrinfo(list);
  if (!bound) {
    ::close(fd);
    return fail(std::string("bind: ") + std::strerror(bindErr));
  }
  if (::listen(fd, 64) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(std::string("listen: ") + std::strerror(e));
  }
  // The address is read back from the socket because port 0 in the request has become a real port
  // by now. sockaddr_storage has room for either family.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return std::unique_ptr<TCPListener>(
      new TCPListener(fd, numericText(reinterpret_cast<sockaddr*>(&ss), len)));
}

// The descriptor is released here and not in Close, so its number cannot be reused while an Accept
// is still polling it. No Accept may be running when the object is destroyed.
TCPListener::~TCPListener() { ::close(static_cast<int>(fd_)); }

Result<std::unique_ptr<TCPConn>> TCPListener::Accept() {
  for (;;) {
    if (closed_) return Error("accept tcp " + addr_ + ": use of closed network connection");
    // Close shuts the socket down, which ends this wait.
    pollfd p{static_cast<int>(fd_), POLLIN, 0};
    const int n = ::poll(&p, 1, -1);
    if (n < 0 && errno != EINTR) return Error("accept tcp " + addr_ + ": " + std::strerror(errno));
    // An interrupted wait returns to the top of the loop, where closed_ is checked again before
    // the next poll.
    if (n <= 0) continue;
    const int c = ::accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) {
      int one = 1;
      // Turns off Nagle's algorithm, so small writes are sent without waiting for earlier data to
      // be acknowledged.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<TCPConn>(c);
    }
    // A peer that left before it was taken, or a short-lived lack of descriptors: go on.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
    // A shortage goes back to the caller instead of being retried here: the peer would stay
    // queued, poll would report it at once and the loop would spin. The kUnavailable code tells
    // the caller that a later try may work.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      const std::string why = std::strerror(errno);
      return Error(ErrorCode::kUnavailable, "accept tcp " + addr_ + ": " + why);
    }
    return Error("accept tcp " + addr_ + ": " + std::strerror(errno));
  }
}

void TCPListener::Close() {
  // Set before the shutdown, so that a pass of the Accept loop begun after the wake-up finds the
  // flag.
  closed_ = true;
  ::shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

}  // namespace px::xnet::conn
