// TCP connections: checking a dial, its deadline and the order of its attempts, and the
// connection's reads and writes with their deadlines. The socket calls are the platform
// layer's.

#include "xnet/conn/tcp.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/socket.h"
#include "xnet/conn/addr.h"

namespace px::xnet::conn {

namespace {

inline constexpr const char* kClosedText = "use of closed network connection";
using platform::kCanceledText;

std::int64_t NowNs() { return platform::SteadyNowNs(); }

// A time point of zero (no deadline) stays 0.
std::int64_t toNs(Clock::time_point t) {
  if (t == Clock::time_point{}) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The end of the next attempt with `remaining` addresses left to try by `deadline_ns` (0:
// none): each gets an equal share of the time left, but at least 2 seconds (within the
// overall deadline), as one dead address must not eat the whole budget.
std::int64_t attemptDeadline(std::int64_t deadline_ns, std::size_t remaining) {
  if (deadline_ns == 0) return 0;
  const std::int64_t left = deadline_ns - NowNs();
  std::int64_t share = left / static_cast<std::int64_t>(remaining);
  const std::int64_t floor = 2'000'000'000;
  if (share < floor) share = std::min(left, floor);
  return NowNs() + std::max<std::int64_t>(share, 0);
}

// Wakes the dial's connect when its context is cancelled, for as long as the dial lasts.
class CancelWake {
 public:
  explicit CancelWake(CancelHandle* ctx) : ctx_(ctx) {
    if (!ctx_) return;
    interrupt_.emplace();
    platform::WaitInterrupt* w = &*interrupt_;
    ctx_->OnCancel([w] { w->Wake(); });
  }
  ~CancelWake() {
    if (ctx_) ctx_->ClearOnCancel();
  }
  bool Cancelled() const { return ctx_ && ctx_->Cancelled(); }
  platform::WaitInterrupt* Interrupt() { return interrupt_ ? &*interrupt_ : nullptr; }

 private:
  CancelHandle* ctx_;
  std::optional<platform::WaitInterrupt> interrupt_;
};

}  // namespace

bool IsTimeout(const Error& e) { return e.code() == ErrorCode::kDeadlineExceeded; }

Error ReadFull(Conn& c, std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = c.Read(buf.subspan(got));
    if (!n.ok()) return n.error();
    if (*n == 0) return Error(got == 0 ? "EOF" : "unexpected EOF");
    got += *n;
  }
  return Error();
}

Result<std::unique_ptr<TCPConn>> DialTCP(const std::string& network, const std::string& address,
                                         const TCPDialOptions& opts) {
  platform::Family family;
  if (network == "tcp") {
    family = platform::Family::kAny;
  } else if (network == "tcp4") {
    family = platform::Family::kIPv4;
  } else if (network == "tcp6") {
    family = platform::Family::kIPv6;
  } else {
    return Error(ErrorCode::kInvalidArgument,
                 "dial " + network + " " + address + ": unknown network " + network);
  }
  auto hp = SplitHostPort(address);
  if (!hp.ok()) return Error(hp.error().code(), "dial " + network + ": " + hp.error().Text());
  if (!ValidPort(hp->port)) {
    return Error(ErrorCode::kInvalidArgument,
                 "dial " + network + ": address " + address + ": invalid port");
  }
  const std::int64_t deadline =
      opts.timeout > std::chrono::nanoseconds(0) ? NowNs() + opts.timeout.count() : 0;
  CancelWake cancel(opts.ctx);
  if (cancel.Cancelled()) return Error("dial " + network + " " + address + ": " + kCanceledText);

  const bool numeric = IP::Parse(hp->host).has_value();
  auto addrs = platform::LookupStream(hp->host, hp->port, family, numeric);
  if (!addrs.ok()) {
    return Error(addrs.error().code(),
                 "dial " + network + ": lookup " + hp->host + ": " + addrs.error().Text());
  }
  // The system's lookup can be neither cancelled nor given a time limit; its own retries are
  // bounded. A dial cancelled or out of time meanwhile ends here.
  auto over = [&] { return cancel.Cancelled() || (deadline != 0 && NowNs() >= deadline); };
  if (over()) {
    if (cancel.Cancelled()) {
      return Error("dial " + network + " " + address + ": " + kCanceledText);
    }
    return Error(ErrorCode::kDeadlineExceeded,
                 "dial " + network + " " + address + ": " + kTimeoutText);
  }
  Error first;
  const std::size_t count = addrs->size();
  for (std::size_t i = 0; i < count; ++i) {
    auto s = platform::ConnectStream((*addrs)[i], attemptDeadline(deadline, count - i),
                                     opts.keep_alive, cancel.Interrupt());
    if (s.ok()) return std::make_unique<TCPConn>(*s);
    if (first.ok()) {
      first = Error(s.error().code(), "dial " + network + " " + platform::AddressText((*addrs)[i]) +
                                          ": " + s.error().Text());
    }
    if (over()) break;
  }
  if (first.ok()) first = Error("dial " + network + " " + address + ": no suitable address found");
  return first;
}

TCPConn::TCPConn(std::intptr_t fd)
    : fd_(fd), local_(platform::LocalAddressText(fd)), remote_(platform::RemoteAddressText(fd)) {
  platform::SetNonBlocking(fd_);
}

TCPConn::~TCPConn() { platform::CloseSocket(fd_); }

Error TCPConn::opError(const char* op, const Error& why) const {
  return Error(why.code(), std::string(op) + " tcp " + local_ + "->" + remote_ + ": " + why.Text());
}

Error TCPConn::wait(bool write, std::int64_t deadline_ns, const char* op) {
  if (Error e = platform::WaitReady(fd_, write, deadline_ns, closed_); !e.ok()) {
    return opError(op, e);
  }
  return Error();
}

Result<std::size_t> TCPConn::Read(std::span<char> buf) {
  for (;;) {
    if (closed_) return opError("read", Error(kClosedText));
    const platform::IoResult r = platform::Receive(fd_, buf);
    if (r.n > 0) return r.n;
    if (!r.err.ok()) return opError("read", closed_ ? Error(kClosedText) : r.err);
    if (!r.wouldBlock) {
      if (closed_) return opError("read", Error(kClosedText));
      return std::size_t{0};
    }
    if (Error e = wait(false, read_deadline_, "read"); !e.ok()) return e;
  }
}

Result<std::size_t> TCPConn::Write(std::span<const char> data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (closed_) return opError("write", Error(kClosedText));
    const platform::IoResult r = platform::Send(fd_, data.subspan(sent));
    if (!r.err.ok()) return opError("write", closed_ ? Error(kClosedText) : r.err);
    if (!r.wouldBlock) {
      sent += r.n;
      continue;
    }
    if (Error e = wait(true, write_deadline_, "write"); !e.ok()) return e;
  }
  return sent;
}

Error TCPConn::Close() {
  if (closed_.exchange(true)) {
    return Error("close tcp " + local_ + "->" + remote_ + ": " + kClosedText);
  }
  platform::ShutdownBoth(fd_);
  return Error();
}

Error TCPConn::SetDeadline(Clock::time_point t) {
  read_deadline_ = toNs(t);
  write_deadline_ = toNs(t);
  return Error();
}

Error TCPConn::SetReadDeadline(Clock::time_point t) {
  read_deadline_ = toNs(t);
  return Error();
}

Error TCPConn::SetWriteDeadline(Clock::time_point t) {
  write_deadline_ = toNs(t);
  return Error();
}

Error TCPConn::SetLinger(int seconds) { return platform::SetLinger(fd_, seconds); }

Result<ConnPtr> TCPDialer::DialContext(CancelHandle* ctx, const std::string& network,
                                       const std::string& address) {
  TCPDialOptions o = opts_;
  o.ctx = ctx;
  auto c = DialTCP(network, address, o);
  if (!c.ok()) return c.error();
  return ConnPtr(std::move(*c));
}

}  // namespace px::xnet::conn
