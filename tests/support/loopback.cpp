/*
 * Opens a listener on loopback and n client and server pairs against it, and keeps their
 * descriptors until destruction. ok_ turns true only after the last pair, so check Ok() before
 * relying on the count.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace px::testing {

LoopbackConnections::LoopbackConnections(int n) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in a is 0, so the kernel picks one; getsockname writes it back into a, which the
  // connects below use as their target.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  // Each connection is accepted at once, so the backlog never holds more than one.
  for (int i = 0; i < n; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return;
    // Stored before connect, so that the destructor closes it even when a later step returns
    // early.
    fds_.push_back(c);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    fds_.push_back(s);
  }
  ok_ = true;
}

LoopbackConnections::~LoopbackConnections() {
  for (int fd : fds_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace px::testing
