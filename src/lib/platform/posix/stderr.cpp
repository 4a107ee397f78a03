// Standard error on POSIX systems, where writing to a pipe whose reader has gone raises SIGPIPE,
// which would end the process: the signal is held back in this thread for the write, and one
// that the write raised is taken back before it is let through.

#include "platform/stderr.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace px::platform {

void WriteStderr(std::string_view bytes) {
  sigset_t pipeOnly, before;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;

  bool broken = false;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }

  if (broken && !pendingBefore) {
    const timespec none{};
    while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace px::platform
