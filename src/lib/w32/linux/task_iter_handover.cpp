/*
 * Carries one message between two processes over a socket: SendLink writes it and ReceiveLink
 * waits for it against a deadline. A descriptor travels as SCM_RIGHTS control data beside the
 * text, and its presence alone tells success from failure. Without one, the receiver hands the
 * text on as the reason.
 */
#include "w32/linux/task_iter_handover.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace px::w32::proc {

int ReceiveLink(int sock, std::chrono::milliseconds wait, std::string* why) {
  struct pollfd p {
    sock, POLLIN, 0
  };
  // Fixed once, so that a signal does not restart the wait: interrupted after 2 s of 5 s, the next
  // poll gets at most 3 s.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped because poll takes a negative timeout as no limit.
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (r > 0) break;
    if (r == 0) {
      *why = Sprintf("the loading process did not answer in %s", FormatDuration(wait));
      return -1;
    }
    if (errno != EINTR) {
      *why = Sprintf("waiting for the loading process: %s", std::strerror(errno));
      return -1;
    }
  }
  char text[512];
  struct iovec iov {
    text, sizeof text
  };
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // 0 bytes is the peer's closed end, which is why SendLink never sends an empty message.
  if (n <= 0) {
    *why = "the loading process ended without an answer";
    return -1;
  }
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      return fd;
    }
  }
  *why = std::string(text, static_cast<std::size_t>(n));
  return -1;
}

bool SendLink(int sock, int fd, std::string_view why) {
  char text[512] = {};
  const std::size_t n = std::min(why.size(), sizeof text);
  std::memcpy(text, why.data(), n);
  struct iovec iov {
    // An empty reason still sends one zero byte, as with a descriptor and "".
    text, n > 0 ? n : 1
  };
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  // With MSG_NOSIGNAL a closed peer gives false here instead of a SIGPIPE.
  return ::sendmsg(sock, &msg, MSG_NOSIGNAL) >= 0;
}

}  // namespace px::w32::proc
