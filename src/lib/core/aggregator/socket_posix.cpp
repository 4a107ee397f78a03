// POSIX back-end of the aggregator clients' socket calls.

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

#include "base/gofmt.h"
#include "core/aggregator/socket.h"

namespace px::aggregator::sock {

namespace {

std::string errnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

// Takes the error number as an argument instead of reading errno, so that callers can save it
// before a close that might change it.
Error errnoError(std::string_view op, std::string_view label, int e) {
  return Errorf("%s %s: %s", op, label, errnoText(e));
}

// Opens a datagram socket on any local address. v6only counts only for AF_INET6: 0 lets the socket
// carry IPv4 traffic as well, 1 keeps it to IPv6.
Result<Handle> bound(int family, int v6only) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoError("listen", "udp :0", errno);
  // Zeroed, so the port stays 0 and the system picks a free one.
  sockaddr_storage local{};
  socklen_t len;
  if (family == AF_INET6) {
    // Set explicitly because the system's default can differ, and before bind because it cannot be
    // changed afterwards.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      // close may overwrite errno, so the cause is saved first.
      const int e = errno;
      ::close(fd);
      return errnoError("listen", "udp :0", e);
    }
    auto* a = reinterpret_cast<sockaddr_in6*>(&local);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&local);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    len = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), len) != 0) {
    const int e = errno;
    ::close(fd);
    return errnoError("listen", "udp :0", e);
  }
  return Handle{fd};
}

// What a failed connect to a local stream socket means for the aggregator's address.
std::string_view connectHint(int e) {
  switch (e) {
    case ECONNREFUSED: return " (no aggregator listens there)";
    case EPROTOTYPE: return " (not a stream socket)";
    case ENOTSOCK: return " (not a socket)";
    // What connect gives when the send time-out set in ConnectLocalStream runs out.
    case EAGAIN: return " (its backlog stayed full)";
    default: return "";
  }
}

int socketFamily(Handle s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Matches no family that getaddrinfo returns, so ResolveDatagram then ends with its "not
    // supported by the socket" error.
    return AF_UNSPEC;
  }
  return a.ss_family;
}

// The IPv4 address as an IPv4-mapped IPv6 address, for a dual-stack socket.
Address mapped(const sockaddr_in& v4) {
  Address out;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  v6.sin6_addr.s6_addr[10] = 0xff;
  v6.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
  std::memcpy(out.storage.data(), &v6, sizeof v6);
  out.len = sizeof v6;
  return out;
}

}  // namespace

Result<Handle> OpenDatagram(std::string_view network) {
  if (network == "udp4") return bound(AF_INET, 0);
  if (network == "udp6") return bound(AF_INET6, 1);
  // Any failure of the dual-stack socket leads to the IPv4 attempt, and if that fails too, the
  // caller sees the IPv4 error.
  auto dual = bound(AF_INET6, 0);
  if (dual.ok()) return dual;
  return bound(AF_INET, 0);  // a host without IPv6
}

Result<Address> ResolveDatagram(Handle s, std::string_view network, std::string_view host,
                                std::string_view port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = network == "udp4" ? AF_INET : network == "udp6" ? AF_INET6 : AF_UNSPEC;
  const std::string node(host);
  const std::string service(port);
  addrinfo* list = nullptr;
  // An empty host names the local system, as getaddrinfo does for a null node.
  const int rc =
      ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // For EAI_SYSTEM the reason is in errno; the other codes have their own texts.
    const std::string why = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
    return Errorf("lookup %s: %s", node.empty() ? service : node, why);
  }
  // Like the usual dialers, prefer an IPv4 address when the network allows both.
  const addrinfo* pick = list;
  // Stops at the first IPv4 entry; without one, the head of the list stays picked.
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  const int family = socketFamily(s);
  // Starts out as the error and is replaced once an address fits the socket, so every outcome
  // passes the freeaddrinfo below.
  Result<Address> out =
      Errorf("dial udp %s:%s: address family not supported by the socket", node, service);
  if (pick->ai_family == family) {
    Address a;
    // Copied out because the list, and with it ai_addr, is freed before the return.
    std::memcpy(a.storage.data(), pick->ai_addr, pick->ai_addrlen);
    a.len = static_cast<int>(pick->ai_addrlen);
    out = a;
  } else if (pick->ai_family == AF_INET && family == AF_INET6) {
    // Reached for "udp" on a dual-stack socket, which takes IPv4 destinations only in mapped form.
    // For "udp6" the hints let no IPv4 entry into the list.
    out = mapped(*reinterpret_cast<const sockaddr_in*>(pick->ai_addr));
  }
  ::freeaddrinfo(list);
  return out;
}

Error ConnectDatagram(Handle s, const Address& dst, std::string_view label) {
  // Connecting a datagram socket only sets its destination and sends nothing, so success does not
  // show that anyone listens.
  if (::connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(dst.storage.data()),
                static_cast<socklen_t>(dst.len)) != 0) {
    return errnoError("dial udp", label, errno);
  }
  return Error();
}

Result<std::size_t> SendDatagram(Handle s, std::string_view bytes, std::string_view label) {
  // A signal (such as a profiler's sampling tick) that lands in the call is no failure.
  ssize_t n;
  do {
    n = ::send(static_cast<int>(s), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == ECONNREFUSED) {
    return Errorf("write udp %s: %s (nothing listens at the aggregator address)", label,
                  errnoText(ECONNREFUSED));
  }
  if (n < 0) return errnoError("write udp", label, errno);
  return static_cast<std::size_t>(n);
}

Error CheckLocalStreamPath(std::string_view path) {
  // >= keeps one byte for the terminating zero: where sun_path has 108 bytes, the longest path is
  // 107.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Errorf("unix socket path too long (%d bytes): %s", path.size(), path);
  }
  return Error();
}

Result<Handle> ConnectLocalStream(std::string_view path, std::chrono::milliseconds limit) {
  if (Error e = CheckLocalStreamPath(path); !e.ok()) return e;
  // Zeroing supplies the terminator that the memcpy of the path leaves out.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoError("dial unix", path, errno);
  // The send time-out bounds how long connect waits for room in the peer's backlog. Writes
  // are not affected: they never block (see SendAll).
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The part below a second, in microseconds: 1500 ms gives 1 s and 500000 us. A limit of zero
  // would mean no time-out at all to the system.
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    const int e = errno;
    ::close(fd);
    return errnoError("dial unix", path, e);
  }
  // An interrupted connect of a local socket leaves nothing behind and is tried again.
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    return Errorf("dial unix %s: %s%s", path, errnoText(e), connectHint(e));
  }
  return Handle{fd};
}

std::size_t SendAll(Handle s, std::string_view bytes, std::string_view label,
                    std::chrono::milliseconds limit, Error* err) {
  using Clock = std::chrono::steady_clock;
  const int fd = static_cast<int>(s);
  // One deadline for the whole buffer: a peer that reads slowly gets no fresh limit with each
  // piece.
  const Clock::time_point deadline = Clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_DONTWAIT makes just this call non-blocking, so all waiting happens in the poll below,
    // where the deadline applies. A partial send moves done on and the loop continues with the
    // rest.
    const ssize_t n =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errnoError("write unix", label, errno);
      return done;
    }
    // The peer's buffer is full: wait for room until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounding up turns a remainder of 0.3 ms into a 1 ms wait, so the time-out is not reported
    // before the deadline.
    if (left.count() <= 0) {
      *err = Errorf(ErrorCode::kDeadlineExceeded, "write unix %s: i/o timeout", label);
      return done;
    }
    pollfd p{fd, POLLOUT, 0};
    // Only a failure of poll itself ends the call here. After a time-out, a signal or a hang-up
    // the loop tries send again, which makes progress or gives the actual error.
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      *err = errnoError("write unix", label, errno);
      return done;
    }
  }
  *err = Error();
  return done;
}

void Close(Handle s) {
  // Lets a holder close a handle that was never opened.
  if (s != kInvalid) ::close(static_cast<int>(s));
}

}  // namespace px::aggregator::sock
