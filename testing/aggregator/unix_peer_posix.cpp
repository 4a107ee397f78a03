#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "testing/aggregator/local_streams.h"
#include "testing/aggregator/udp_peer.h"
#include "testing/aggregator/unix_peer.h"

namespace px::testing {

namespace {

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

// A stream socket listening at path.
int listenAt(const std::string& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd, backlog) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen at " + path);
  }
  return fd;
}

std::chrono::steady_clock::time_point deadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
}

}  // namespace

UnixPeer::UnixPeer(Mode mode)
    : mode_(mode),
      path_(dir_.Join("aggr.sock")),
      fd_(listenAt(path_, mode == Mode::kNotAccepting ? 0 : 8)) {
  if (mode != Mode::kNotAccepting) thread_ = std::thread([this] { serve(); });
}

UnixPeer::~UnixPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int c : held_) ::close(c);
  ::close(fd_);
}

std::vector<std::string> UnixPeer::Connections() {
  std::lock_guard<std::mutex> l(mu_);
  return conns_;
}

bool UnixPeer::WaitAccepted(std::size_t count) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_until(l, deadline(), [&] { return conns_.size() >= count; });
}

bool UnixPeer::WaitClosed(std::size_t count) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_until(l, deadline(), [&] { return closed_ >= count; });
}

void UnixPeer::serve() {
  while (!stop_) {
    // Short waits, so that the loop sees its stop flag.
    if (!readable(fd_, 20)) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::size_t index;
    {
      std::lock_guard<std::mutex> l(mu_);
      index = conns_.size();
      conns_.emplace_back();
      if (mode_ == Mode::kStalled) held_.push_back(c);
    }
    cv_.notify_all();
    if (mode_ == Mode::kReading) read(c, index);
  }
}

void UnixPeer::read(int c, std::size_t index) {
  for (;;) {
    if (drop_.exchange(false)) break;
    if (stop_) break;
    if (!readable(c, 20)) continue;
    char buf[65536];
    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::lock_guard<std::mutex> l(mu_);
    conns_[index].append(buf, static_cast<std::size_t>(n));
  }
  ::close(c);
  std::lock_guard<std::mutex> l(mu_);
  closed_++;
  cv_.notify_all();
}

bool LocalStreamsSupported() { return true; }

}  // namespace px::testing
