// The system logger's socket on POSIX systems: a connected AF_UNIX datagram socket.

#include "platform/syslog.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/format.h"
#include "platform/posix/os_error.h"

namespace px::platform {

namespace {

// 0 or the reason the socket could not be connected to path.
int connectTo(int fd, const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

}  // namespace

Result<std::unique_ptr<SystemLoggerSocket>> SystemLoggerSocket::Connect(
    const std::string& socketPath) {
  if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    return Error(ErrorCode::kInvalidArgument,
                 Sprintf("syslog: socket path too long: %s", socketPath));
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoError(errno, "syslog");
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (const int e = connectTo(fd, socketPath); e != 0) {
    ::close(fd);
    return ErrnoError(e, Sprintf("syslog: cannot reach the system logger at %s", socketPath));
  }
  return std::unique_ptr<SystemLoggerSocket>(new SystemLoggerSocket(fd, socketPath));
}

SystemLoggerSocket::~SystemLoggerSocket() { ::close(fd_); }

Error SystemLoggerSocket::Send(std::string_view datagram) {
  auto send = [&] {
    ssize_t n;
    do {
      n = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? errno : 0;
  };
  int err = send();
  if (err == ECONNREFUSED || err == ENOTCONN || err == ENOENT) {
    const int again = connectTo(fd_, path_);
    err = again == 0 ? send() : again;
  }
  return err == 0 ? Error() : ErrnoError(err, "");
}

}  // namespace px::platform
