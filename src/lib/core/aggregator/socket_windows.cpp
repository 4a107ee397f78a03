// Windows back-end of the aggregator clients' socket calls (Winsock). Local stream sockets are
// not offered here: the senders skip such addresses.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <string>

#include "base/gofmt.h"
#include "core/aggregator/client.h"
#include "core/aggregator/socket.h"
#include "w32/sockets.h"
#include "base/windows_text.h"

namespace px::aggregator::sock {

namespace {

// The cast carries Winsock's int codes, and the ones getaddrinfo returns, to the unsigned long
// that WindowsErrorText is given here.
std::string systemText(int code) { return WindowsErrorText(static_cast<unsigned long>(code)); }

// Reads the thread's last Winsock error, so call it straight after the failed call, before another
// socket call can replace the code.
Error wsaError(std::string_view op, std::string_view label) {
  return Errorf("%s %s: %s", op, label, systemText(WSAGetLastError()));
}

// Opens a UDP socket on the wildcard address. The zeroed sockaddr leaves the port at 0, so the
// system picks a free one. With AF_INET6, v6only must be set before bind: 0 lets the socket reach
// IPv4 peers too, which Windows does not allow by default, and 1 limits it to IPv6. For AF_INET it
// is ignored.
Result<Handle> bound(int family, DWORD v6only) {
  w32::StartSockets();
  SOCKET s = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return wsaError("listen", "udp :0");
  sockaddr_storage local{};
  int len;
  if (family == AF_INET6) {
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                 sizeof v6only);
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
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), len) != 0) {
    // Built before closesocket, which may overwrite the last error.
    Error e = wsaError("listen", "udp :0");
    ::closesocket(s);
    return e;
  }
  return static_cast<Handle>(s);
}

// Gives AF_UNSPEC when the query fails; that equals neither family ResolveDatagram handles, so the
// lookup then ends in its family error.
int socketFamily(Handle s) {
  sockaddr_storage a{};
  int len = sizeof a;
  if (::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return AF_UNSPEC;
  }
  return a.ss_family;
}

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
  // Any other network name tries a dual-stack socket first and falls back to plain IPv4, for
  // instance where IPv6 is disabled.
  auto dual = bound(AF_INET6, 0);
  if (dual.ok()) return dual;
  return bound(AF_INET, 0);
}

Result<Address> ResolveDatagram(Handle s, std::string_view network, std::string_view host,
                                std::string_view port) {
  w32::StartSockets();
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_family = network == "udp4" ? AF_INET : network == "udp6" ? AF_INET6 : AF_UNSPEC;
  // getaddrinfo needs NUL-terminated strings, which a string_view does not promise.
  const std::string node(host);
  const std::string service(port);
  addrinfo* list = nullptr;
  const int rc =
      ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &list);
  // getaddrinfo returns its error code, so the text comes from rc and not from the last error.
  if (rc != 0) return Errorf("lookup %s: %s", node.empty() ? service : node, systemText(rc));
  // The first IPv4 result wins wherever it stands in the list; without one, the system's first
  // choice is kept.
  const addrinfo* pick = list;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  const int family = socketFamily(s);
  // Stands unless a branch below replaces it, as when an IPv4 socket gets only IPv6 results.
  // Returning at the end lets the list be freed on both outcomes.
  Result<Address> out =
      Errorf("dial udp %s:%s: address family not supported by the socket", node, service);
  if (pick->ai_family == family) {
    Address a;
    std::memcpy(a.storage.data(), pick->ai_addr, pick->ai_addrlen);
    a.len = static_cast<int>(pick->ai_addrlen);
    out = a;
  } else if (pick->ai_family == AF_INET && family == AF_INET6) {
    out = mapped(*reinterpret_cast<const sockaddr_in*>(pick->ai_addr));
  }
  ::freeaddrinfo(list);
  return out;
}

// Connecting a UDP socket sends nothing; it fixes the peer, which is why SendDatagram passes no
// address.
Error ConnectDatagram(Handle s, const Address& dst, std::string_view label) {
  if (::connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr*>(dst.storage.data()),
                dst.len) != 0) {
    return wsaError("dial udp", label);
  }
  return Error();
}

Result<std::size_t> SendDatagram(Handle s, std::string_view bytes, std::string_view label) {
  const int n = ::send(static_cast<SOCKET>(s), bytes.data(), static_cast<int>(bytes.size()), 0);
  if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
  // On a datagram socket this reports the destination's "port unreachable" answer to an
  // earlier datagram.
  if (WSAGetLastError() == WSAECONNRESET) {
    return Errorf("write udp %s: %s (nothing listens at the aggregator address)", label,
                  systemText(WSAECONNRESET));
  }
  return wsaError("write udp", label);
}

Error CheckLocalStreamPath(std::string_view) {
  return Error(ErrorCode::kUnimplemented, std::string(kErrSocketTypeNotSupported));
}

Result<Handle> ConnectLocalStream(std::string_view, std::chrono::milliseconds) {
  return Error(ErrorCode::kUnimplemented, std::string(kErrSocketTypeNotSupported));
}

// Stores through err unconditionally, so it must not be null.
std::size_t SendAll(Handle, std::string_view, std::string_view, std::chrono::milliseconds,
                    Error* err) {
  *err = Error(ErrorCode::kUnimplemented, std::string(kErrSocketTypeNotSupported));
  return 0;
}

void Close(Handle s) {
  if (s != kInvalid) ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace px::aggregator::sock
