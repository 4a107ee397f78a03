#include "support/churn.h"

#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace px::testing {

namespace {

long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

void napMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// How many should have been done by now at `perSecond` since `start`.
long due(long start, int perSecond) { return (nowNs() - start) / 1000000L * perSecond / 1000; }

void churnProcesses(ChurnHelper::Shared& s, int perSecond, int lifeMs) {
  const long start = nowNs();
  long started = 0;
  while (!s.stop) {
    for (long want = due(start, perSecond); started < want && !s.stop; started++) {
      pid_t p = fork();
      if (p == 0) {
        napMs(lifeMs);
        _exit(0);
      }
      if (p > 0) __atomic_fetch_add(&s.count, 1, __ATOMIC_RELAXED);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    napMs(1);
  }
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

void churnConnections(ChurnHelper::Shared& s, int perSecond, int total) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1024) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    _exit(1);
  }
  const long start = nowNs();
  long made = 0;
  while (!s.stop) {
    for (long want = due(start, perSecond); made < want && made < total && !s.stop; made++) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        int server = accept(listener, nullptr, nullptr);
        if (server >= 0) close(server);  // the server side closes first and keeps TIME_WAIT
        __atomic_fetch_add(&s.count, 1, __ATOMIC_RELAXED);
      }
      close(c);
    }
    napMs(1);
  }
  close(listener);
}

}  // namespace

ChurnHelper::ChurnHelper(void (*work)(Shared&, int, int), int a, int b) {
  void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                    -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("mmap failed");
  shared_ = new (page) Shared{0, 0};
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    work(*shared_, a, b);
    _exit(0);
  }
}

ChurnHelper::~ChurnHelper() {
  shared_->stop = 1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  munmap(shared_, sizeof(Shared));
}

ProcessChurn::ProcessChurn(int perSecond, int lifeMs)
    : ChurnHelper(churnProcesses, perSecond, lifeMs) {}

ConnectionChurn::ConnectionChurn(int perSecond, int total)
    : ChurnHelper(churnConnections, perSecond, total) {}

}  // namespace px::testing
