/*
 * Runs a caller's accept loop on a thread of its own over a listening local stream socket, and
 * opens client connections to such sockets.
 */
#include "support/unix_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace px::testing {

namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  return a;
}

}  // namespace

UnixServer::UnixServer(const std::string& path, int backlog,
                       std::function<void(int listener)> serve) {
  fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un a = addressOf(path);
  ok_ =
      bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0;
  // The thread starts even when bind or listen failed, so the destructor can join it in either
  // case.
  thread_ = std::thread([this, serve = std::move(serve)] { serve(fd_); });
}

UnixServer::~UnixServer() {
  // The flag is set first, so a loop woken by the failing accept() already sees it.
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

int ConnectUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un a = addressOf(path);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace px::testing
