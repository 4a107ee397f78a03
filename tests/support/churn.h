#pragma once
// Load on the host for end-to-end tests: processes that start and exit, and loopback TCP
// connections that open and close, at a steady rate, each made by a helper process of its own
// (forked from the test) until the object goes.

#include <sys/types.h>

namespace px::testing {

// A forked helper that runs `work` until told to stop; `work` sees a shared counter and the
// stop flag, and may call only async-signal-safe functions (the test has threads).
class ChurnHelper {
 public:
  struct Shared {
    long count;         // things done so far, written by the helper
    volatile int stop;  // set by the test
  };
  explicit ChurnHelper(void (*work)(Shared&, int, int), int a, int b);
  ~ChurnHelper();  // stops the helper and waits for it (it reaps what it started)
  ChurnHelper(const ChurnHelper&) = delete;
  ChurnHelper& operator=(const ChurnHelper&) = delete;
  long Count() const { return __atomic_load_n(&shared_->count, __ATOMIC_RELAXED); }

 private:
  pid_t pid_ = -1;
  Shared* shared_ = nullptr;
};

// Starts `perSecond` processes every second, each living about `lifeMs` milliseconds.
class ProcessChurn : public ChurnHelper {
 public:
  ProcessChurn(int perSecond, int lifeMs);
};

// Opens and closes `perSecond` loopback TCP connections every second until `total` were made.
// The server side closes first, so the rows left in TIME_WAIT (about `total` of them for a
// minute) hold no ephemeral port that other connections need.
class ConnectionChurn : public ChurnHelper {
 public:
  ConnectionChurn(int perSecond, int total);
};

}  // namespace px::testing
