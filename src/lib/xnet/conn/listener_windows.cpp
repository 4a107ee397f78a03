// Windows back-end of the TCP listener (Winsock). Accept waits in select() slices, so that
// Close is seen without closing the socket under a waiting call.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "base/windows_text.h"
#include "w32/sockets.h"
#include "xnet/conn/addr.h"
#include "xnet/conn/listener.h"

namespace px::xnet::conn {

namespace {

std::string systemText(int code) { return WindowsErrorText(static_cast<unsigned long>(code)); }

std::string numericText(const sockaddr* sa, int len) {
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
  if (!w32::StartSockets()) return fail("sockets are not available");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const int rc =
      getaddrinfo(hp->host.empty() ? nullptr : hp->host.c_str(), hp->port.c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) return fail(rc == 0 ? "no address" : systemText(rc));
  SOCKET s = ::socket(list->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    freeaddrinfo(list);
    return fail("socket: " + systemText(WSAGetLastError()));
  }
  // No other program may take over the port while the agent listens on it.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  const bool bound = ::bind(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) == 0;
  const int bindErr = WSAGetLastError();
  freeaddrinfo(list);
  if (!bound) {
    ::closesocket(s);
    return fail("bind: " + systemText(bindErr));
  }
  if (::listen(s, 64) != 0) {
    const int e = WSAGetLastError();
    ::closesocket(s);
    return fail("listen: " + systemText(e));
  }
  sockaddr_storage ss{};
  int len = sizeof ss;
  getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  return std::unique_ptr<TCPListener>(new TCPListener(
      static_cast<std::intptr_t>(s), numericText(reinterpret_cast<sockaddr*>(&ss), len)));
}

TCPListener::~TCPListener() { ::closesocket(static_cast<SOCKET>(fd_)); }

Result<std::unique_ptr<TCPConn>> TCPListener::Accept() {
  const auto s = static_cast<SOCKET>(fd_);
  for (;;) {
    if (closed_) return Error("accept tcp " + addr_ + ": use of closed network connection");
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, 250'000};
    const int n = ::select(0, &set, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) {
      return Error("accept tcp " + addr_ + ": " + systemText(WSAGetLastError()));
    }
    if (n == 0) continue;
    SOCKET c = ::accept(s, nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      BOOL one = TRUE;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return std::make_unique<TCPConn>(static_cast<std::intptr_t>(c));
    }
    const int e = WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAEWOULDBLOCK || e == WSAEINTR) continue;
    return Error(ErrorCode::kUnavailable, "accept tcp " + addr_ + ": " + systemText(e));
  }
}

void TCPListener::Close() { closed_ = true; }

}  // namespace px::xnet::conn
