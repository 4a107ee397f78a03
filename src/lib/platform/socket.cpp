// The socket code both back-ends share: the calls POSIX and Winsock name and use alike
// (getaddrinfo, bind, listen, connect, recv, send...), over the back-end's headers
// (socket_headers.h, chosen in CMake) and its few differing calls (socket_os.h).

#include "platform/socket.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "platform/socket_os.h"
#include "socket_headers.h"

namespace px::platform {

namespace {

os::Native native(Socket s) { return static_cast<os::Native>(s); }

const sockaddr* addr(const SocketAddress& a) {
  return reinterpret_cast<const sockaddr*>(a.storage.data());
}

SocketAddress fromAddrinfo(const addrinfo* ai) {
  SocketAddress a;
  const std::size_t len = std::min<std::size_t>(ai->ai_addrlen, a.storage.size());
  std::memcpy(a.storage.data(), ai->ai_addr, len);
  a.len = static_cast<int>(len);
  return a;
}

// The IPv4 address as an IPv4-mapped IPv6 address, for a dual-stack socket.
SocketAddress mapped(const sockaddr_in& v4) {
  SocketAddress out;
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

int familyOf(Family f) {
  return f == Family::kIPv4 ? AF_INET : f == Family::kIPv6 ? AF_INET6 : AF_UNSPEC;
}

int datagramFamily(std::string_view network) {
  return network == "udp4" ? AF_INET : network == "udp6" ? AF_INET6 : AF_UNSPEC;
}

std::string sockaddrText(const sockaddr* sa) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(sa, len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const std::string_view h(host);
  if (h.find(':') != std::string_view::npos) return Sprintf("[%s]:%s", h, port);
  return Sprintf("%s:%s", h, port);
}

template <class Get>
std::string endText(Socket s, Get get) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (get(native(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return sockaddrText(reinterpret_cast<sockaddr*>(&ss));
}

int setOption(Socket s, int level, int name, int value) {
  return ::setsockopt(native(s), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// A datagram socket of the family bound to port 0 of every local address.
Result<Socket> bound(int family, int v6only) {
  const Socket s = os::OpenNative(family, SOCK_DGRAM, IPPROTO_UDP, false);
  if (s == kNoSocket) return os::ToError(os::LastError(), "listen udp :0");
  sockaddr_storage local{};
  socklen_t len;
  if (family == AF_INET6) {
    if (setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, v6only) != 0) {
      Error e = os::ToError(os::LastError(), "listen udp :0");
      CloseSocket(s);
      return e;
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
  if (::bind(native(s), reinterpret_cast<sockaddr*>(&local), len) != 0) {
    Error e = os::ToError(os::LastError(), "listen udp :0");
    CloseSocket(s);
    return e;
  }
  return s;
}

int socketFamily(Socket s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(native(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return AF_UNSPEC;
  return a.ss_family;
}

// The most one call moves: Winsock takes an int.
constexpr std::size_t kMaxIo = 1 << 30;

// Peers a listener holds before it takes them: a scraper or two opens a connection each.
constexpr int kListenBacklog = 64;

}  // namespace

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------------------------
// Addresses

namespace {

Result<std::vector<SocketAddress>> lookupStream(const std::string& host, const std::string& port,
                                                Family family, int flags) {
  StartSockets();
  addrinfo hints{};
  hints.ai_family = familyOf(family);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    if (os::NoSuchHost(rc)) return Error(ErrorCode::kNotFound, "no such host");
    return os::LookupError(rc);
  }
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) out.push_back(fromAddrinfo(ai));
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

Result<std::vector<SocketAddress>> LookupStream(const std::string& host, const std::string& port,
                                                Family family, bool numeric) {
  return lookupStream(host, port, family, numeric ? AI_NUMERICHOST : AI_ADDRCONFIG);
}

std::string AddressText(const SocketAddress& a) { return sockaddrText(addr(a)); }

std::string LocalAddressText(Socket s) {
  return endText(s, [](os::Native n, sockaddr* a, socklen_t* l) { return ::getsockname(n, a, l); });
}

std::string RemoteAddressText(Socket s) {
  return endText(s, [](os::Native n, sockaddr* a, socklen_t* l) { return ::getpeername(n, a, l); });
}

bool ParseIPv4Text(const std::string& s, std::array<std::uint8_t, 4>* out) {
  return ::inet_pton(AF_INET, s.c_str(), out->data()) == 1;
}

bool ParseIPv6Text(const std::string& s, std::array<std::uint8_t, 16>* out) {
  return ::inet_pton(AF_INET6, s.c_str(), out->data()) == 1;
}

std::string IPv4Text(const std::array<std::uint8_t, 4>& b) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, b.data(), buf, sizeof buf);
  return buf;
}

std::string IPv6Text(const std::array<std::uint8_t, 16>& b) {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, b.data(), buf, sizeof buf);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// TCP

Result<Socket> ConnectStream(const SocketAddress& to, std::int64_t deadline_ns,
                             std::chrono::nanoseconds keepAlive, WaitInterrupt* interrupt) {
  const Socket s = os::OpenNative(addr(to)->sa_family, SOCK_STREAM, IPPROTO_TCP, true);
  if (s == kNoSocket) return os::ToError(os::LastError(), "socket");
  os::SetKeepAlive(s, keepAlive);
  // Requests and TLS records go out in several small writes; waiting to coalesce them
  // (Nagle) would stall each exchange on the peer's delayed acknowledgement.
  setOption(s, IPPROTO_TCP, TCP_NODELAY, 1);
  auto fail = [s](Error e) {
    CloseSocket(s);
    return e;
  };
  if (::connect(native(s), addr(to), static_cast<socklen_t>(to.len)) == 0) return s;
  const int err = os::LastError();
  if (!os::ConnectPending(err)) return fail(os::ToError(err, "connect"));
  if (Error e = os::WaitOrInterrupt(s, true, deadline_ns, interrupt); !e.ok()) return fail(e);
  int soerr = 0;
  socklen_t len = sizeof soerr;
  ::getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
  if (soerr != 0) return fail(os::ToError(soerr, "connect"));
  return s;
}

Result<Socket> ListenStream(const std::string& host, const std::string& port) {
  // An empty host is every local address (the passive lookup's wildcard), not loopback.
  auto addrs = lookupStream(host, port, Family::kAny, AI_PASSIVE);
  const std::string& name = host.empty() ? port : host;
  if (!addrs.ok()) {
    return Error(addrs.error().code(), "lookup " + name + ": " + addrs.error().Text());
  }
  if (addrs->empty()) return Error(ErrorCode::kNotFound, "lookup " + name + ": no such host");
  const SocketAddress& at = addrs->front();
  // Non-blocking, so that a peer gone between the wait and the accept costs no blocked accept.
  const Socket s = os::OpenNative(addr(at)->sa_family, SOCK_STREAM, IPPROTO_TCP, true);
  if (s == kNoSocket) return os::ToError(os::LastError(), "socket");
  os::SetListenOptions(s);
  auto fail = [s](Error e) {
    CloseSocket(s);
    return e;
  };
  if (::bind(native(s), addr(at), static_cast<socklen_t>(at.len)) != 0) {
    return fail(os::ToError(os::LastError(), "bind"));
  }
  if (::listen(native(s), kListenBacklog) != 0) {
    return fail(os::ToError(os::LastError(), "listen"));
  }
  return s;
}

Result<Socket> AcceptStream(Socket listener, WaitInterrupt* stop) {
  for (;;) {
    if (Error e = os::WaitOrInterrupt(listener, false, 0, stop); !e.ok()) return e;
    const Socket c = os::AcceptNative(listener);
    if (c != kNoSocket) {
      // Answers go out in a few small writes; see ConnectStream.
      setOption(c, IPPROTO_TCP, TCP_NODELAY, 1);
      return c;
    }
    const int err = os::LastError();
    if (os::AcceptAgain(err)) continue;
    const Error why = os::ToError(err, "");
    // A shortage that passes: coded so that a server waits a moment and accepts again.
    if (os::OutOfResources(err)) return Error(ErrorCode::kUnavailable, why.Text());
    return why;
  }
}

namespace {

// One send; 0 or the system's error code.
int sendSome(Socket s, std::span<const char> data, std::size_t* sent) {
  const int want = static_cast<int>(std::min(data.size(), kMaxIo));
  for (;;) {
    const auto n = ::send(native(s), data.data(), want, os::SendFlags());
    if (n >= 0) {
      *sent = static_cast<std::size_t>(n);
      return 0;
    }
    if (const int err = os::LastError(); !os::Interrupted(err)) return err;
  }
}

}  // namespace

IoResult Receive(Socket s, std::span<char> buf) {
  const int want = static_cast<int>(std::min(buf.size(), kMaxIo));
  for (;;) {
    const auto n = ::recv(native(s), buf.data(), want, 0);
    if (n >= 0) return IoResult{static_cast<std::size_t>(n)};
    const int err = os::LastError();
    if (os::Interrupted(err)) continue;
    if (os::WouldBlock(err)) return IoResult{0, true};
    return IoResult{0, false, os::ToError(err, "")};
  }
}

IoResult Send(Socket s, std::span<const char> data) {
  std::size_t n = 0;
  const int err = sendSome(s, data, &n);
  if (err == 0) return IoResult{n};
  if (os::WouldBlock(err)) return IoResult{0, true};
  return IoResult{0, false, os::ToError(err, "")};
}

Error SetLinger(Socket s, int seconds) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = static_cast<decltype(l.l_linger)>(seconds);
  if (::setsockopt(native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) !=
      0) {
    return os::ToError(os::LastError(), "setsockopt");
  }
  return Error();
}

// ---------------------------------------------------------------------------------------------
// Datagrams

Result<Socket> OpenDatagram(std::string_view network) {
  if (network == "udp4") return bound(AF_INET, 0);
  if (network == "udp6") return bound(AF_INET6, 1);
  auto dual = bound(AF_INET6, 0);
  if (dual.ok()) return dual;
  return bound(AF_INET, 0);  // a host without IPv6
}

Result<SocketAddress> ResolveDatagram(Socket s, std::string_view network, std::string_view host,
                                      std::string_view port) {
  StartSockets();
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = datagramFamily(network);
  const std::string node(host);
  const std::string service(port);
  addrinfo* list = nullptr;
  // An empty host names the local system, as getaddrinfo does for a null node.
  const int rc =
      ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    const Error why = os::LookupError(rc);
    return Error(why.code(), Sprintf("lookup %s: %s", node.empty() ? service : node, why.Text()));
  }
  // Like the usual dialers, prefer an IPv4 address when the network allows both.
  const addrinfo* pick = list;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  const int family = socketFamily(s);
  Result<SocketAddress> out =
      Error(ErrorCode::kInvalidArgument,
            Sprintf("dial udp %s:%s: address family not supported by the socket", node, service));
  if (pick->ai_family == family) {
    out = fromAddrinfo(pick);
  } else if (pick->ai_family == AF_INET && family == AF_INET6) {
    out = mapped(*reinterpret_cast<const sockaddr_in*>(pick->ai_addr));
  }
  ::freeaddrinfo(list);
  return out;
}

Error ConnectDatagram(Socket s, const SocketAddress& dst, std::string_view label) {
  if (::connect(native(s), addr(dst), static_cast<socklen_t>(dst.len)) != 0) {
    return os::ToError(os::LastError(), Sprintf("dial udp %s", label));
  }
  return Error();
}

Result<std::size_t> SendDatagram(Socket s, std::string_view bytes, std::string_view label,
                                 const FailureHints& hints) {
  std::size_t n = 0;
  const int err = sendSome(s, std::span<const char>(bytes.data(), bytes.size()), &n);
  if (err == 0) return n;
  const Error why = os::ToError(err, Sprintf("write udp %s", label));
  if (os::Refused(err)) return Error(why.code(), why.Text() + std::string(hints.refused));
  return why;
}

}  // namespace px::platform
