#pragma once
// Records where tasks wait: time blocked on queues (the block record) and contended locks (the
// contention record), each with the stack that waited. Both are off unless a profile asks for
// them, and then cost one relaxed load on the fast path; the profiler reads the records back.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace px::waitrec {

// Blocking events are recorded at one sample per `rate` nanoseconds spent blocked (0: off).
// Returns the previous rate.
std::int64_t SetBlockRate(std::int64_t rate);
// One in `fraction` contended lock acquisitions is recorded (0: off). Returns the previous one.
std::int64_t SetMutexFraction(std::int64_t fraction);
std::int64_t MutexFraction();

// One distinct waiting stack: how often it waited and the nanoseconds it waited in all.
struct Sample {
  std::vector<std::uintptr_t> stack;
  std::int64_t count = 0;
  std::int64_t nanos = 0;
};
std::vector<Sample> Blocks();
std::vector<Sample> Contentions();

namespace detail {
inline std::atomic<std::int64_t> blockRate{0};
inline std::atomic<std::int64_t> mutexFraction{0};
void RecordBlock(std::int64_t nanos);
void RecordContention(std::int64_t nanos);
inline std::int64_t Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
      .count();
}
}  // namespace detail

// Locks `m`; a contended acquisition is recorded while contention recording is on.
inline std::unique_lock<std::mutex> Lock(std::mutex& m) {
  std::unique_lock<std::mutex> l(m, std::try_to_lock);
  if (l.owns_lock()) return l;
  if (detail::mutexFraction.load(std::memory_order_relaxed) == 0) {
    l.lock();
    return l;
  }
  auto t0 = std::chrono::steady_clock::now();
  l.lock();
  detail::RecordContention(detail::Since(t0));
  return l;
}

// cv.wait(l, ready), recording the time blocked when block recording is on and the caller
// had to wait at all.
template <class Pred>
void Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& l, Pred ready) {
  if (ready()) return;
  if (detail::blockRate.load(std::memory_order_relaxed) == 0) {
    cv.wait(l, ready);
    return;
  }
  auto t0 = std::chrono::steady_clock::now();
  cv.wait(l, ready);
  detail::RecordBlock(detail::Since(t0));
}

// cv.wait_until(l, deadline, ready) with the same recording; returns ready().
template <class TimePoint, class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& l, TimePoint deadline,
               Pred ready) {
  if (ready()) return true;
  if (detail::blockRate.load(std::memory_order_relaxed) == 0) {
    return cv.wait_until(l, deadline, ready);
  }
  auto t0 = std::chrono::steady_clock::now();
  bool ok = cv.wait_until(l, deadline, ready);
  detail::RecordBlock(detail::Since(t0));
  return ok;
}

}  // namespace px::waitrec
