// Windows back-end of the TCP dialer and connection (Winsock). Waits are select() calls in
// short slices, so that a cancelled dial or a closed connection is noticed without a wake-up
// descriptor (Winsock has no pipes to poll).

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "w32/sockets.h"
#include "xnet/conn/addr.h"
#include "xnet/conn/dial_sockets.h"
#include "xnet/conn/tcp.h"
#include "base/windows_text.h"

namespace px::xnet::conn {

namespace {

using detail::kCanceledText;
using detail::kClosedText;
using detail::NowNs;
using detail::ToNs;

// The longest single wait: a cancelled dial or a closed connection is seen within it.
constexpr std::int64_t kSliceMs = 100;

std::string systemText(int code) { return WindowsErrorText(static_cast<unsigned long>(code)); }

// Milliseconds of the next wait for `deadline_ns` (0: none): at most one slice, rounded up so
// that a wait never ends before its deadline; -1 once the deadline has passed.
std::int64_t sliceMs(std::int64_t deadline_ns) {
  // No deadline still yields a finite slice, because callers must come back to check for a cancel
  // or a close.
  if (deadline_ns == 0) return kSliceMs;
  std::int64_t left = deadline_ns - NowNs();
  if (left <= 0) return -1;
  // With 250 ms left the wait is 100 ms; with 30.2 ms left it is 31 ms. Rounding down would turn
  // the last fraction of a millisecond into a busy loop of zero waits.
  return std::min<std::int64_t>((left + 999'999) / 1'000'000, kSliceMs);
}

// Waits up to `ms` for the socket to become readable (or writable); true when it is, or when
// it has failed (the next call reports why).
bool ready(SOCKET s, bool write, std::int64_t ms) {
  // Winsock reports a failed non-blocking connect in the third set, not as writable, so without
  // `failed` a refused dial would look like one still in progress.
  fd_set set, failed;
  FD_ZERO(&set);
  FD_ZERO(&failed);
  FD_SET(s, &set);
  FD_SET(s, &failed);
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &tv);
  // Zero means the slice ran out. SOCKET_ERROR counts as ready too, which sends the caller on to
  // the call that reports the error.
  return n != 0;
}

// Numeric host and port, so no name service is asked. A failure gives "?" because the text serves
// display and error messages and should not fail a connection.
std::string sockaddrText(const sockaddr* sa) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  int len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return JoinHostPort(host, port);
}

std::string localText(SOCKET s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

std::string remoteText(SOCKET s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

// Zero or a negative period leaves the socket's keep-alive setting alone. Others are rounded up to
// whole seconds, at least one: 1.5 s becomes 2000 ms, used both as the idle time before the first
// probe and as the interval between probes. The result is ignored, as a connection works without
// probes.
void setKeepAlive(SOCKET s, std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds(0)) return;
  auto ms = static_cast<ULONG>(std::max<std::int64_t>(
      1000, std::chrono::ceil<std::chrono::seconds>(period).count() * 1000));
  tcp_keepalive ka{1, ms, ms};
  DWORD got = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
}

// Deadlines and closing depend on this mode: recv, send and connect must return at once, so that
// the waiting happens in ready(), slice by slice.
void setNonBlocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

class windowsDialSockets final : public detail::DialSockets {
 public:
  explicit windowsDialSockets(const TCPDialOptions& opts)
      : keepAlive_(opts.keep_alive), ctx_(opts.ctx) {
    // Winsock has to be started before any lookup or socket call.
    w32::StartSockets();
  }
  ~windowsDialSockets() override {
    if (list_ != nullptr) freeaddrinfo(list_);
  }

  bool Cancelled() const override { return ctx_ && ctx_->Cancelled(); }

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
      if (rc == EAI_NONAME || rc == WSANO_DATA) return Error(ErrorCode::kNotFound, "no such host");
      return Error(WindowsErrorCode(static_cast<unsigned long>(rc)), systemText(rc));
    }
    for (const addrinfo* ai = list_; ai; ai = ai->ai_next) addrs_.push_back(ai);
    return Error();
  }

  std::size_t Count() const override { return addrs_.size(); }
  std::string AddressText(std::size_t i) const override { return sockaddrText(addrs_[i]->ai_addr); }

  Result<std::intptr_t> Connect(std::size_t i, std::int64_t deadline_ns) override {
    const addrinfo* ai = addrs_[i];
    SOCKET s = ::socket(ai->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return Error("socket: " + systemText(WSAGetLastError()));
    // Programs the agent starts must not inherit its connections.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    setNonBlocking(s);
    setKeepAlive(s, keepAlive_);
    // Requests and TLS records go out in several small writes; waiting to coalesce them
    // (Nagle) would stall each exchange on the peer's delayed acknowledgement.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    auto fail = [s](std::string text, ErrorCode code = ErrorCode::kInternal) {
      ::closesocket(s);
      return Error(code, std::move(text));
    };
    const auto connected = static_cast<std::intptr_t>(s);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return connected;
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
      return fail("connect: " + systemText(err), WindowsErrorCode(static_cast<unsigned long>(err)));
    }
    for (;;) {
      if (Cancelled()) return fail(kCanceledText);
      std::int64_t ms = sliceMs(deadline_ns);
      if (ms < 0) return fail(kTimeoutText, ErrorCode::kDeadlineExceeded);
      if (!ready(s, true, ms)) continue;
      int soerr = 0;
      int len = sizeof soerr;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
      if (soerr != 0) {
        return fail("connect: " + systemText(soerr),
                    WindowsErrorCode(static_cast<unsigned long>(soerr)));
      }
      return connected;
    }
  }

 private:
  std::chrono::nanoseconds keepAlive_;
  CancelHandle* ctx_;
  addrinfo* list_ = nullptr;
  // Points into list_, so the entries are valid as long as this object lives.
  std::vector<const addrinfo*> addrs_;
};

}  // namespace

std::unique_ptr<detail::DialSockets> detail::NewDialSockets(const TCPDialOptions& opts) {
  return std::make_unique<windowsDialSockets>(opts);
}

// Takes ownership of a connected socket. Both address texts are taken now, since the system can no
// longer be relied on for them once the connection is shut down, and error messages still need
// them then.
TCPConn::TCPConn(std::intptr_t fd)
    : fd_(fd), local_(localText(static_cast<SOCKET>(fd))), remote_(remoteText(static_cast<SOCKET>(fd))) {
  setNonBlocking(static_cast<SOCKET>(fd_));
}

// The handle is released here and not in Close, so no other thread may still be inside a call on
// this connection.
TCPConn::~TCPConn() { ::closesocket(static_cast<SOCKET>(fd_)); }

Error TCPConn::opError(const char* op, const std::string& why, ErrorCode code) const {
  return Error(code, std::string(op) + " tcp " + local_ + "->" + remote_ + ": " + why);
}

Error TCPConn::wait(short events, std::int64_t deadline_ns, const char* op) {
  for (;;) {
    if (closed_) return opError(op, kClosedText);
    std::int64_t ms = sliceMs(deadline_ns);
    if (ms < 0) return opError(op, kTimeoutText, ErrorCode::kDeadlineExceeded);
    if (ready(static_cast<SOCKET>(fd_), events == POLLOUT, ms)) return Error();
  }
}

Result<std::size_t> TCPConn::Read(std::span<char> buf) {
  const auto s = static_cast<SOCKET>(fd_);
  for (;;) {
    if (closed_) return opError("read", kClosedText);
    int want = static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30));
    int n = ::recv(s, buf.data(), want, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      if (closed_) return opError("read", kClosedText);
      return std::size_t{0};
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      if (closed_) return opError("read", kClosedText);
      return opError("read", systemText(err), WindowsErrorCode(static_cast<unsigned long>(err)));
    }
    if (Error e = wait(POLLIN, read_deadline_, "read"); !e.ok()) return e;
  }
}

Result<std::size_t> TCPConn::Write(std::span<const char> data) {
  const auto s = static_cast<SOCKET>(fd_);
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (closed_) return opError("write", kClosedText);
    int want = static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 30));
    int n = ::send(s, data.data() + sent, want, 0);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      if (closed_) return opError("write", kClosedText);
      return opError("write", systemText(err), WindowsErrorCode(static_cast<unsigned long>(err)));
    }
    if (Error e = wait(POLLOUT, write_deadline_, "write"); !e.ok()) return e;
  }
  return sent;
}

Error TCPConn::Close() {
  // The exchange lets one caller win; later calls get the error. The flag is set before the
  // shutdown, so a reader woken by it finds closed_ true and reports the close. The handle stays
  // open until the destructor, as a freed one could be reused by the system while another thread
  // is still calling recv on it.
  if (closed_.exchange(true)) return Error("close tcp " + local_ + "->" + remote_ + ": " + kClosedText);
  ::shutdown(static_cast<SOCKET>(fd_), SD_BOTH);
  return Error();
}

Error TCPConn::SetDeadline(Clock::time_point t) {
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

// Decides what closing the handle, done in the destructor, does with unsent data: 0 drops it and
// resets the connection, a positive value allows that many seconds for sending. The field is a
// u_short, so `seconds` must lie in 0 to 65535.
Error TCPConn::SetLinger(int seconds) {
  linger l{1, static_cast<u_short>(seconds)};
  if (setsockopt(static_cast<SOCKET>(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l),
                 sizeof l) != 0) {
    return Error("setsockopt: " + systemText(WSAGetLastError()));
  }
  return Error();
}

}  // namespace px::xnet::conn
