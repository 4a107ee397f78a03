// Current stacks by signalling each thread, which records its own stack in a free slot; and
// creation stacks by wrapping pthread_create for the program that links this file.

#include "platform/threads.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace px::platform {
namespace {

constexpr int kMaxThreads = 512;
constexpr int kMaxFrames = 64;

// Filled by the signal handler; only one dump runs at a time (dumpMu).
struct Slot {
  void* frames[kMaxFrames];
  int depth;
};
Slot slots[kMaxThreads];
std::atomic<int> nextSlot{0};
std::atomic<int> answered{0};
std::mutex dumpMu;

int dumpSignal() { return SIGRTMIN + 4; }

void onDumpSignal(int) {
  int saved = errno;
  int i = nextSlot.fetch_add(1);
  if (i < kMaxThreads) slots[i].depth = backtrace(slots[i].frames, kMaxFrames);
  answered.fetch_add(1);
  errno = saved;
}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, outside any signal handler
    struct sigaction sa = {};
    sa.sa_handler = onDumpSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(dumpSignal(), &sa, nullptr);
  });
}

std::atomic<bool> recordCreations{false};
std::mutex createMu;
std::map<Stack, std::uint64_t>* created = nullptr;  // guarded by createMu

}  // namespace

std::vector<Stack> CurrentThreadStacks() {
  installHandler();
  std::lock_guard<std::mutex> l(dumpMu);
  nextSlot = 0;
  answered = 0;
  std::vector<Stack> out;
  out.push_back(CaptureStack(0));
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  int sent = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
      if (tid <= 0 || tid == self || sent >= kMaxThreads) continue;
      if (syscall(SYS_tgkill, getpid(), tid, dumpSignal()) == 0) sent++;
    }
    closedir(d);
  }
  // A thread that blocks the signal never answers: wait a bounded time only.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (answered.load() < sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int n = std::min(nextSlot.load(), std::min(answered.load(), kMaxThreads));
  for (int i = 0; i < n; i++) {
    // Leaves out the handler's own frame and the signal trampoline.
    Stack s;
    for (int f = 2; f < slots[i].depth; f++) {
      s.push_back(reinterpret_cast<std::uintptr_t>(slots[i].frames[f]));
    }
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

void RecordThreadCreations(bool on) { recordCreations.store(on); }

std::vector<StackCount> ThreadCreationStacks() {
  std::lock_guard<std::mutex> l(createMu);
  std::vector<StackCount> out;
  if (created == nullptr) return out;
  for (const auto& [stack, n] : *created) out.push_back(StackCount{stack, n});
  return out;
}

}  // namespace px::platform

// Every thread of the program starts here: the creating stack is counted, then the C
// library's pthread_create does the work.
extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  using namespace px::platform;
  if (recordCreations.load(std::memory_order_relaxed)) {
    Stack stack = CaptureStack(0);
    std::lock_guard<std::mutex> l(createMu);
    if (created == nullptr) created = new std::map<Stack, std::uint64_t>;
    (*created)[std::move(stack)]++;
  }
  return real(thread, attr, start, arg);
}
