// Windows back-end of the sockets (Winsock). Waits are select() calls in short slices, so that
// an interrupted connect or a closed connection is noticed without a wake-up descriptor
// (Winsock has no pipes to poll). Local stream sockets are not offered: callers skip such
// addresses.

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include "platform/socket.h"

#include <algorithm>
#include <string>

#include "platform/socket_os.h"
#include "platform/windows/os_error.h"

namespace px::platform {

namespace {

SOCKET native(Socket s) { return static_cast<SOCKET>(s); }

// The longest single wait: an interrupt or a closed connection is seen within it.
constexpr std::int64_t kSliceMs = 100;

// Milliseconds of the next wait for `deadline_ns` (0: none): at most one slice, rounded up so
// that a wait never ends before its deadline; -1 once the deadline has passed.
std::int64_t sliceMs(std::int64_t deadline_ns) {
  if (deadline_ns == 0) return kSliceMs;
  const std::int64_t left = deadline_ns - SteadyNowNs();
  if (left <= 0) return -1;
  return std::min<std::int64_t>((left + 999'999) / 1'000'000, kSliceMs);
}

// Waits up to `ms` for the socket to become readable (or writable); true when it is, or when
// it has failed (the next call reports why).
bool ready(SOCKET s, bool write, std::int64_t ms) {
  fd_set set, failed;
  FD_ZERO(&set);
  FD_ZERO(&failed);
  FD_SET(s, &set);
  FD_SET(s, &failed);
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  return ::select(0, write ? nullptr : &set, write ? &set : nullptr, &failed, &tv) != 0;
}

Error unsupported() {
  return Error(ErrorCode::kUnimplemented, std::string(kErrSocketTypeNotSupported));
}

}  // namespace

bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

WaitInterrupt::WaitInterrupt() = default;
WaitInterrupt::~WaitInterrupt() = default;
void WaitInterrupt::Wake() { woken_ = true; }

namespace os {

int LastError() { return ::WSAGetLastError(); }
Error ToError(int code, std::string_view context) {
  return SystemError(static_cast<unsigned long>(code), context);
}
bool Interrupted(int) { return false; }
bool WouldBlock(int code) { return code == WSAEWOULDBLOCK; }
bool ConnectPending(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
// A datagram's "port unreachable" answer: a reset on Windows, a refusal under Wine.
bool Refused(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }
int SendFlags() { return 0; }  // Winsock raises no signal

Socket OpenNative(int family, int type, int protocol, bool nonBlocking) {
  StartSockets();
  const SOCKET s = ::socket(family, type, protocol);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Programs the agent starts must not inherit its sockets.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (nonBlocking) SetNonBlocking(static_cast<Socket>(s));
  return static_cast<Socket>(s);
}

void SetKeepAlive(Socket s, std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds(0)) return;
  const auto ms = static_cast<ULONG>(
      std::max<std::int64_t>(1000, std::chrono::ceil<std::chrono::seconds>(period).count() * 1000));
  tcp_keepalive ka{1, ms, ms};
  DWORD got = 0;
  ::WSAIoctl(native(s), SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &got, nullptr, nullptr);
}

Error WaitOrInterrupt(Socket s, bool write, std::int64_t deadline_ns, WaitInterrupt* interrupt) {
  for (;;) {
    if (interrupt && interrupt->Woken()) return Error(ErrorCode::kUnavailable, kCanceledText);
    const std::int64_t ms = sliceMs(deadline_ns);
    if (ms < 0) return Error(ErrorCode::kDeadlineExceeded, kTimeoutText);
    if (ready(native(s), write, ms)) return Error();
  }
}

void SetListenOptions(Socket s) {
  // No other program may take over the port while the agent listens on it.
  BOOL exclusive = TRUE;
  ::setsockopt(native(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
}

Socket AcceptNative(Socket listener) {
  const SOCKET c = ::accept(native(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return kNoSocket;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
  SetNonBlocking(static_cast<Socket>(c));
  return static_cast<Socket>(c);
}

bool AcceptAgain(int code) {
  return code == WSAECONNRESET || code == WSAEWOULDBLOCK || code == WSAEINTR;
}

bool OutOfResources(int code) { return code == WSAEMFILE || code == WSAENOBUFS; }

Error LookupError(int rc) { return SystemError(static_cast<unsigned long>(rc), ""); }
bool NoSuchHost(int rc) { return rc == EAI_NONAME || rc == WSANO_DATA; }

}  // namespace os

Error WaitReady(Socket s, bool write, std::int64_t deadline_ns, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop) return Error();  // the caller sees its own flag
    const std::int64_t ms = sliceMs(deadline_ns);
    if (ms < 0) return Error(ErrorCode::kDeadlineExceeded, kTimeoutText);
    if (ready(native(s), write, ms)) return Error();
  }
}

void SetNonBlocking(Socket s) {
  u_long on = 1;
  ::ioctlsocket(native(s), FIONBIO, &on);
}

void ShutdownBoth(Socket s) { ::shutdown(native(s), SD_BOTH); }

void CloseSocket(Socket s) {
  if (s != kNoSocket) ::closesocket(native(s));
}

Error CheckLocalStreamPath(std::string_view) { return unsupported(); }

Result<Socket> ConnectLocalStream(std::string_view, std::chrono::milliseconds,
                                  const FailureHints&) {
  return unsupported();
}

std::size_t SendAll(Socket, std::string_view, std::string_view, std::chrono::milliseconds,
                    Error* err) {
  *err = unsupported();
  return 0;
}

}  // namespace px::platform
