// POSIX back-end of the sockets: waits by poll (a connect or an accept also watches the
// interrupt's pipe),
// keep-alive by the TCP options, and local stream sockets.

#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/posix/os_error.h"
#include "platform/socket_os.h"

namespace px::platform {

namespace {

int fdOf(Socket s) { return static_cast<int>(s); }

// Milliseconds to wait for `deadline_ns` (0: none), rounded up so that a wait never ends
// before its deadline.
int pollTimeout(std::int64_t deadline_ns) {
  // A negative time-out makes poll wait without limit.
  if (deadline_ns == 0) return -1;
  const std::int64_t left = deadline_ns - SteadyNowNs();
  if (left <= 0) return 0;
  // With 1,500,000 ns left this gives 2 ms, not 1. The cap keeps the value within poll's int.
  return static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, 1 << 30));
}

// What a failed connect to a local stream socket means, in the caller's words.
std::string_view connectHint(int e, const FailureHints& hints) {
  switch (e) {
    case ECONNREFUSED:
      return hints.refused;
    case EPROTOTYPE:
      return hints.wrongType;
    case ENOTSOCK:
      return hints.notSocket;
    // A local connect reports EAGAIN when the listener's backlog had no room before the send
    // time-out ran out.
    case EAGAIN:
      return hints.backlogFull;
    default:
      return "";
  }
}

}  // namespace

bool StartSockets() { return true; }  // nothing to start

WaitInterrupt::WaitInterrupt() {
  int fds[2];
  // Non-blocking, so that Wake cannot hang on a full pipe, and closed on exec, so that child
  // programs do not hold the ends open.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  fds_[0] = fds[0];
  fds_[1] = fds[1];
}

WaitInterrupt::~WaitInterrupt() {
  if (fds_[0] >= 0) ::close(static_cast<int>(fds_[0]));
  if (fds_[1] >= 0) ::close(static_cast<int>(fds_[1]));
}

void WaitInterrupt::Wake() {
  // Set before the byte is written: a waiter that the byte wakes must already find Woken() true.
  woken_ = true;
  // WaitOrInterrupt does not read the byte, so the pipe stays readable and later waits on the same
  // interrupt end at once too. A write that fails because the pipe is full loses nothing, as a
  // full pipe is readable already.
  if (fds_[1] >= 0) [[maybe_unused]]
    auto n = ::write(static_cast<int>(fds_[1]), "x", 1);
}

namespace os {

int LastError() { return errno; }
Error ToError(int code, std::string_view context) { return ErrnoError(code, context); }
bool Interrupted(int code) { return code == EINTR; }
bool WouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool ConnectPending(int code) { return code == EINPROGRESS; }
bool Refused(int code) { return code == ECONNREFUSED; }
// Writing to a connection the peer has closed then fails with EPIPE instead of raising SIGPIPE,
// which by default ends the process.
int SendFlags() { return MSG_NOSIGNAL; }

// The flags go into the socket call itself: set afterwards, they would leave a moment in which
// another thread's fork and exec could inherit the descriptor.
Socket OpenNative(int family, int type, int protocol, bool nonBlocking) {
  const int fd =
      ::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), protocol);
  return fd < 0 ? kNoSocket : Socket{fd};
}

// Uses the period both as the idle time before the first probe and as the time between probes. A
// period of zero or less leaves the socket's settings alone.
void SetKeepAlive(Socket s, std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds(0)) return;
  const int on = 1;
  // The options take whole seconds, rounded up: 1.5 s becomes 2.
  const int secs = static_cast<int>(
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(period).count()));
  ::setsockopt(fdOf(s), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fdOf(s), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fdOf(s), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Waits until the socket is ready, the deadline passes or the interrupt is woken. The deadline is
// a point in time, so a wait resumed after a signal gets only what is left of it.
Error WaitOrInterrupt(Socket s, bool write, std::int64_t deadline_ns, WaitInterrupt* interrupt) {
  // Without an interrupt, poll is given the socket alone.
  const int wake = interrupt ? static_cast<int>(interrupt->Handle()) : -1;
  for (;;) {
    pollfd p[2] = {{fdOf(s), static_cast<short>(write ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, wake >= 0 ? 2 : 1, pollTimeout(deadline_ns));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError(errno, "poll");
    // Tested before the time-out and the socket, so that a wake wins when several happen together.
    if (interrupt && interrupt->Woken()) return Error(ErrorCode::kUnavailable, kCanceledText);
    if (n == 0) return Error(ErrorCode::kDeadlineExceeded, kTimeoutText);
    // Errors and hang-ups count as ready too; the caller's next call on the socket tells what
    // happened.
    if (p[0].revents != 0) return Error();
  }
}

void SetListenOptions(Socket s) {
  // Connections of a previous agent in TIME_WAIT must not keep a restarted one from listening.
  const int one = 1;
  ::setsockopt(fdOf(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

// On Linux an accepted socket does not take over the listener's non-blocking mode, so both flags
// are asked for here.
Socket AcceptNative(Socket listener) {
  const int fd = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd < 0 ? kNoSocket : Socket{fd};
}

// ECONNABORTED and EPROTO concern the one connection that was being accepted; the listener can go
// on to the next.
bool AcceptAgain(int code) {
  return code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED ||
         code == EPROTO;
}

// Shortages of descriptors (of the process or the whole system) or of kernel memory, which can
// pass without the listener being reopened.
bool OutOfResources(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

Error LookupError(int rc) {
  // EAI_SYSTEM means the cause is in errno, so no other call may come between the lookup and this
  // one.
  if (rc == EAI_SYSTEM) return ErrnoError(errno, "");
  return Error(rc == EAI_AGAIN                        ? ErrorCode::kUnavailable
               : rc == EAI_NONAME || rc == EAI_NODATA ? ErrorCode::kNotFound
                                                      : ErrorCode::kInternal,
               ::gai_strerror(rc));
}

bool NoSuchHost(int rc) { return rc == EAI_NONAME || rc == EAI_NODATA; }

}  // namespace os

Error WaitReady(Socket s, bool write, std::int64_t deadline_ns, const std::atomic<bool>&) {
  // Shutting the socket down (how a connection is closed) wakes poll at once: the flag needs
  // no watching here.
  for (;;) {
    pollfd p{fdOf(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, pollTimeout(deadline_ns));
    // Any event ends the wait, an error or a shutdown included, so success does not promise that
    // the next read or write succeeds.
    if (n > 0) return Error();
    if (n == 0) return Error(ErrorCode::kDeadlineExceeded, kTimeoutText);
    if (errno != EINTR) return ErrnoError(errno, "poll");
  }
}

// Reads the flags first to keep the others that are set, and skips the second call when there is
// nothing to change.
void SetNonBlocking(Socket s) {
  const int flags = ::fcntl(fdOf(s), F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fdOf(s), F_SETFL, flags | O_NONBLOCK);
}

void ShutdownBoth(Socket s) { ::shutdown(fdOf(s), SHUT_RDWR); }

void CloseSocket(Socket s) {
  if (s != kNoSocket) ::close(fdOf(s));
}

// ---------------------------------------------------------------------------------------------
// Local stream sockets

Error CheckLocalStreamPath(std::string_view path) {
  // The path must leave room for a terminating zero: sun_path has 108 bytes on Linux, so 107 pass
  // and 108 are refused.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return Error(ErrorCode::kInvalidArgument,
                 Sprintf("unix socket path too long (%d bytes): %s", path.size(), path));
  }
  return Error();
}

// On success the caller owns the returned socket, which is in blocking mode; on failure it has
// been closed here.
Result<Socket> ConnectLocalStream(std::string_view path, std::chrono::milliseconds limit,
                                  const FailureHints& hints) {
  if (Error e = CheckLocalStreamPath(path); !e.ok()) return e;
  // Zeroed, so that the path copied below ends in a zero byte.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  const std::string context = Sprintf("dial unix %s", path);
  // Blocking on purpose: a non-blocking connect would fail at once on a full backlog instead of
  // waiting for room.
  const Socket s = os::OpenNative(AF_UNIX, SOCK_STREAM, 0, false);
  if (s == kNoSocket) return ErrnoError(errno, context);
  // The send time-out bounds how long connect waits for room in the peer's backlog. Writes
  // are not affected: they never block (see SendAll).
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // A limit of 1500 ms gives 1 s and 500,000 µs. The system reads a time of 0 as no time-out.
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  if (::setsockopt(fdOf(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    Error e = ErrnoError(errno, context);
    CloseSocket(s);
    return e;
  }
  // An interrupted connect of a local socket leaves nothing behind and is tried again.
  int rc;
  do {
    rc = ::connect(fdOf(s), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Kept before the close, which may overwrite errno.
    const int e = errno;
    CloseSocket(s);
    const Error why = ErrnoError(e, context);
    return Error(why.code(), why.Text() + std::string(connectHint(e, hints)));
  }
  return s;
}

// Returns how many bytes were sent even when *err reports a failure, so the caller can tell a
// partial write from none. The limit covers the whole call, not each send.
std::size_t SendAll(Socket s, std::string_view bytes, std::string_view label,
                    std::chrono::milliseconds limit, Error* err) {
  using Clock = std::chrono::steady_clock;
  const std::string context = Sprintf("write unix %s", label);
  const Clock::time_point deadline = Clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_DONTWAIT makes just this call non-blocking, so a socket in blocking mode cannot hold it
    // past the deadline.
    const ssize_t n =
        ::send(fdOf(s), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = ErrnoError(errno, context);
      return done;
    }
    // The peer's buffer is full: wait for room until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounding up means that 0.3 ms left still waits 1 ms, so the loop does not spin through the
    // last fraction.
    if (left.count() <= 0) {
      *err = Error(ErrorCode::kDeadlineExceeded, context + ": " + kTimeoutText);
      return done;
    }
    pollfd p{fdOf(s), POLLOUT, 0};
    // A time-out or a signal is not handled here: the loop tries one more send, and if that finds
    // no room, the check above sees the deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      *err = ErrnoError(errno, context);
      return done;
    }
  }
  *err = Error();
  return done;
}

}  // namespace px::platform
