// The platform-free part of TCP connections: checking a dial, its deadline and the order of
// its attempts. The socket calls are in tcp_posix.cpp and tcp_windows.cpp (chosen in CMake).

#include "xnet/conn/tcp.h"

#include <algorithm>

#include "xnet/conn/addr.h"
#include "xnet/conn/dial_sockets.h"

namespace px::xnet::conn {

namespace detail {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::int64_t ToNs(Clock::time_point t) {
  if (t == Clock::time_point{}) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace detail

namespace {

using detail::kCanceledText;
using detail::NowNs;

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
  detail::Family family;
  if (network == "tcp") {
    family = detail::Family::kAny;
  } else if (network == "tcp4") {
    family = detail::Family::kIPv4;
  } else if (network == "tcp6") {
    family = detail::Family::kIPv6;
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
  auto sockets = detail::NewDialSockets(opts);
  if (sockets->Cancelled()) return Error("dial " + network + " " + address + ": " + kCanceledText);

  const bool numeric = IP::Parse(hp->host).has_value();
  if (Error err = sockets->Lookup(hp->host, hp->port, family, numeric); !err.ok()) {
    return Error(err.code(), "dial " + network + ": lookup " + hp->host + ": " + err.Text());
  }
  // The system's lookup can be neither cancelled nor given a time limit; its own retries are
  // bounded. A dial cancelled or out of time meanwhile ends here.
  auto over = [&] { return sockets->Cancelled() || (deadline != 0 && NowNs() >= deadline); };
  if (over()) {
    if (sockets->Cancelled()) {
      return Error("dial " + network + " " + address + ": " + kCanceledText);
    }
    return Error(ErrorCode::kDeadlineExceeded,
                 "dial " + network + " " + address + ": " + kTimeoutText);
  }
  Error first;
  const std::size_t count = sockets->Count();
  for (std::size_t i = 0; i < count; ++i) {
    auto fd = sockets->Connect(i, attemptDeadline(deadline, count - i));
    if (fd.ok()) return std::make_unique<TCPConn>(*fd);
    if (first.ok()) {
      first = Error(fd.error().code(),
                    "dial " + network + " " + sockets->AddressText(i) + ": " + fd.error().Text());
    }
    if (over()) break;
  }
  if (first.ok()) first = Error("dial " + network + " " + address + ": no suitable address found");
  return first;
}

Result<ConnPtr> TCPDialer::DialContext(CancelHandle* ctx, const std::string& network,
                                       const std::string& address) {
  TCPDialOptions o = opts_;
  o.ctx = ctx;
  auto c = DialTCP(network, address, o);
  if (!c.ok()) return c.error();
  return ConnPtr(std::move(*c));
}

}  // namespace px::xnet::conn
