// POSIX back-end of the TCP dialer and connection.

#include "xnet/conn/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/errno_code.h"
#include "xnet/conn/addr.h"
#include "xnet/conn/dial_sockets.h"

namespace px::xnet::conn {

namespace {

using detail::kCanceledText;
using detail::kClosedText;
using detail::NowNs;
using detail::ToNs;

// Milliseconds to wait for `deadline_ns` (0: none, -1 to poll), rounded up so that a wait
// never ends before its deadline.
int pollTimeout(std::int64_t deadline_ns) {
  if (deadline_ns == 0) return -1;
  std::int64_t left = deadline_ns - NowNs();
  if (left <= 0) return 0;
  // Adding 999,999 before dividing rounds up: 1 ns left waits 1 ms, 1,500,000 ns waits 2 ms. The
  // cap keeps the value within int.
  return static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 1 << 30));
}

// The numeric flags keep getnameinfo from asking a name server, so this does not wait on the
// network. JoinHostPort puts the brackets around IPv6 hosts.
std::string sockaddrText(const sockaddr* sa) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return JoinHostPort(host, port);
}

std::string localText(std::intptr_t fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

std::string remoteText(std::intptr_t fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

void setKeepAlive(int fd, std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds(0)) return;
  int on = 1;
  // The socket options take whole seconds, so the period is rounded up: 1.5 s becomes 2, and 300
  // ms becomes 1 rather than 0.
  int secs = static_cast<int>(
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(period).count()));
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// A pipe that becomes readable when the dial's context is cancelled.
class CancelPipe {
 public:
  // Without a context or a pipe the descriptors stay -1 and Connect polls the socket alone. The
  // write end is non-blocking, so the action cannot hold up the cancelling thread. If the handle
  // is already cancelled, OnCancel writes the byte right here and the first poll sees it.
  explicit CancelPipe(CancelHandle* ctx) : ctx_(ctx) {
    if (!ctx_ || pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    int w = fds_[1];
    ctx_->OnCancel([w] { [[maybe_unused]] auto n = ::write(w, "x", 1); });
  }
  ~CancelPipe() {
    // Must come before the closes: once ClearOnCancel returns the action is neither running nor
    // due, so it cannot write to a closed descriptor or one reused for something else.
    if (ctx_) ctx_->ClearOnCancel();
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int ReadFd() const { return fds_[0]; }
  // Asks the handle rather than the pipe, so the answer holds even when the pipe could not be
  // made.
  bool Cancelled() const { return ctx_ && ctx_->Cancelled(); }

 private:
  CancelHandle* ctx_;
  int fds_[2] = {-1, -1};
};

class posixDialSockets final : public detail::DialSockets {
 public:
  explicit posixDialSockets(const TCPDialOptions& opts)
      : keepAlive_(opts.keep_alive), cancel_(opts.ctx) {}
  ~posixDialSockets() override {
    if (list_ != nullptr) freeaddrinfo(list_);
  }

  bool Cancelled() const override { return cancel_.Cancelled(); }

  Error Lookup(const std::string& host, const std::string& port, detail::Family family,
               bool numeric) override {
    addrinfo hints{};
    hints.ai_family = family == detail::Family::kIPv4   ? AF_INET
                      : family == detail::Family::kIPv6 ? AF_INET6
                                                        : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = numeric ? AI_NUMERICHOST : AI_ADDRCONFIG;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list_);
    if (rc != 0) {
      list_ = nullptr;
      if (rc == EAI_NONAME || rc == EAI_NODATA) return Error(ErrorCode::kNotFound, "no such host");
      return Error(rc == EAI_AGAIN ? ErrorCode::kUnavailable : ErrorCode::kInternal,
                   gai_strerror(rc));
    }
    for (const addrinfo* ai = list_; ai; ai = ai->ai_next) addrs_.push_back(ai);
    return Error();
  }

  std::size_t Count() const override { return addrs_.size(); }
  std::string AddressText(std::size_t i) const override { return sockaddrText(addrs_[i]->ai_addr); }

  Result<std::intptr_t> Connect(std::size_t i, std::int64_t deadline_ns) override {
    const addrinfo* ai = addrs_[i];
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Error(std::string("socket: ") + std::strerror(errno));
    setKeepAlive(fd, keepAlive_);
    // Requests and TLS records go out in several small writes; waiting to coalesce them
    // (Nagle) would stall each exchange on the peer's delayed acknowledgement.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto fail = [fd](std::string text, ErrorCode code = ErrorCode::kInternal) {
      ::close(fd);
      return Error(code, std::move(text));
    };
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return std::intptr_t{fd};
    if (const int e = errno; e != EINPROGRESS) {
      return fail(std::string("connect: ") + std::strerror(e), ErrnoCode(e));
    }
    for (;;) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {cancel_.ReadFd(), POLLIN, 0}};
      int n = ::poll(p, cancel_.ReadFd() >= 0 ? 2 : 1, pollTimeout(deadline_ns));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::string("poll: ") + std::strerror(errno));
      if (cancel_.Cancelled()) return fail(kCanceledText);
      if (n == 0) return fail(kTimeoutText, ErrorCode::kDeadlineExceeded);
      if (p[0].revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return fail(std::string("connect: ") + std::strerror(err), ErrnoCode(err));
      return std::intptr_t{fd};
    }
  }

 private:
  std::chrono::nanoseconds keepAlive_;
  CancelPipe cancel_;
  addrinfo* list_ = nullptr;
  // Points into list_, so the entries are valid until the destructor frees it.
  std::vector<const addrinfo*> addrs_;
};

}  // namespace

std::unique_ptr<detail::DialSockets> detail::NewDialSockets(const TCPDialOptions& opts) {
  return std::make_unique<posixDialSockets>(opts);
}

// Both address texts are taken once, while the socket is connected, so errors and the address
// getters can still use them after Close.
TCPConn::TCPConn(std::intptr_t fd) : fd_(fd), local_(localText(fd)), remote_(remoteText(fd)) {
  int flags = fcntl(fd_, F_GETFL);
  // Read and Write rely on EAGAIN to reach wait(); on a blocking socket recv and send would ignore
  // the deadlines.
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

// Also releases the socket when Close was not called.
TCPConn::~TCPConn() { ::close(fd_); }

Error TCPConn::opError(const char* op, const std::string& why, ErrorCode code) const {
  return Error(code, std::string(op) + " tcp " + local_ + "->" + remote_ + ": " + why);
}

Error TCPConn::wait(short events, std::int64_t deadline_ns, const char* op) {
  for (;;) {
    pollfd p{static_cast<int>(fd_), events, 0};
    int n = ::poll(&p, 1, pollTimeout(deadline_ns));
    if (n > 0) return Error();
    if (n == 0) return opError(op, kTimeoutText, ErrorCode::kDeadlineExceeded);
    if (errno != EINTR) return opError(op, std::string("poll: ") + std::strerror(errno));
  }
}

Result<std::size_t> TCPConn::Read(std::span<char> buf) {
  for (;;) {
    if (closed_) return opError("read", kClosedText);
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      if (closed_) return opError("read", kClosedText);
      return std::size_t{0};
    }
    if (errno == EINTR) continue;
    if (const int e = errno; e != EAGAIN && e != EWOULDBLOCK) {
      return closed_ ? opError("read", kClosedText)
                     : opError("read", std::strerror(e), ErrnoCode(e));
    }
    if (Error e = wait(POLLIN, read_deadline_, "read"); !e.ok()) return e;
  }
}

Result<std::size_t> TCPConn::Write(std::span<const char> data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (closed_) return opError("write", kClosedText);
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (const int e = errno; e != EAGAIN && e != EWOULDBLOCK) {
      return closed_ ? opError("write", kClosedText)
                     : opError("write", std::strerror(e), ErrnoCode(e));
    }
    if (Error e = wait(POLLOUT, write_deadline_, "write"); !e.ok()) return e;
  }
  return sent;
}

Error TCPConn::Close() {
  // The exchange lets one caller through to the shutdown; later ones get the closed error. The
  // flag is set before the shutdown so that the calls it wakes report the closed text.
  if (closed_.exchange(true)) return Error("close tcp " + local_ + "->" + remote_ + ": " + kClosedText);
  ::shutdown(fd_, SHUT_RDWR);
  return Error();
}

Error TCPConn::SetDeadline(Clock::time_point t) {
  // ToNs maps the empty time point to 0, which clears the deadline.
  read_deadline_ = ToNs(t);
  write_deadline_ = ToNs(t);
  return Error();
}

Error TCPConn::SetReadDeadline(Clock::time_point t) {
  read_deadline_ = ToNs(t);
  return Error();
}

Error TCPConn::SetWriteDeadline(Clock::time_point t) {
  write_deadline_ = ToNs(t);
  return Error();
}

Error TCPConn::SetLinger(int seconds) {
  // The 1 switches lingering on, so 0 seconds is a linger time of zero and not "off". It takes
  // effect when the destructor closes the descriptor.
  linger l{1, seconds};
  if (setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    return Error(std::string("setsockopt: ") + std::strerror(errno));
  }
  return Error();
}

}  // namespace px::xnet::conn
