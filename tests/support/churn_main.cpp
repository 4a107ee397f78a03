// px-churn: load on the host for end-to-end tests, as a small program of its own so that
// forking it is cheap whatever the test's address space.
//   px-churn processes PER_SECOND LIFE_MS   short-lived processes, PER_SECOND a second
//   px-churn connections PER_SECOND TOTAL   loopback TCP connections opened and closed
// Prints "ready" once working, then "count N" every second; SIGTERM ends it after it has
// reaped every process it started.

#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

volatile sig_atomic_t gStop = 0;
constexpr std::size_t kStackSize = 64 * 1024;

long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void napMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);  // a stop signal cuts it short, which is fine
}

// Paces `step` to `perSecond` calls a second until stopped or `total` calls were made. A
// host too slow for the rate gets what it can do: no backlog is made up later.
template <typename Step>
void paced(long perSecond, long total, Step step) {
  std::printf("ready\n");
  std::fflush(stdout);
  long done = 0, lastReport = nowMs();
  for (long second = nowMs(); !gStop; second += 1000) {
    for (long inSecond = 0; inSecond < perSecond && done < total && !gStop; inSecond++) {
      const long now = nowMs();
      if (now >= second + 1000) break;  // behind: the rest of this second's share is dropped
      if (now < second + inSecond * 1000 / perSecond) napMs(1);
      if (step()) done++;
    }
    const long now = nowMs();
    if (now < second + 1000) napMs(second + 1000 - now);
    if (nowMs() - lastReport >= 1000) {
      lastReport = nowMs();
      std::printf("count %ld\n", done);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: px-churn processes|connections PER_SECOND LIFE_MS|TOTAL\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { gStop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  const long perSecond = std::atol(argv[2]), arg = std::atol(argv[3]);

  if (std::strcmp(argv[1], "processes") == 0) {
    // Each process shares the helper's memory (CLONE_VM) and has a small stack of its own:
    // no page tables to copy, so thousands a second cost little. It only sleeps and exits.
    static long lifeMs;
    lifeMs = arg;
    std::map<pid_t, void*> stacks;
    auto reap = [&](int flags) {
      for (pid_t p; (p = waitpid(-1, nullptr, flags)) > 0 || (p < 0 && errno == EINTR);) {
        if (p < 0) continue;
        munmap(stacks[p], kStackSize);
        stacks.erase(p);
      }
    };
    paced(perSecond, __LONG_MAX__ /* no limit */, [&] {
      void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (stack == MAP_FAILED) return false;
      const pid_t p = clone(
          [](void*) -> int {
            napMs(lifeMs);
            syscall(SYS_exit, 0);
            return 0;
          },
          static_cast<char*>(stack) + kStackSize, CLONE_VM | SIGCHLD, nullptr);
      if (p < 0) {
        munmap(stack, kStackSize);
        return false;
      }
      stacks[p] = stack;
      reap(WNOHANG);
      return true;
    });
    reap(0);
    return 0;
  }

  if (std::strcmp(argv[1], "connections") == 0) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("listen");
      return 1;
    }
    paced(perSecond, arg, [&] {
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      bool ok = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (ok) {
        const int server = accept(listener, nullptr, nullptr);
        // The server side closes first and keeps the TIME_WAIT row, so that no ephemeral
        // port other connections need stays taken.
        if (server >= 0) close(server);
        ok = server >= 0;
      }
      close(c);
      return ok;
    });
    return 0;
  }
  std::fprintf(stderr, "px-churn: unknown kind %s\n", argv[1]);
  return 2;
}
