#include "xnet/conn/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace px::xnet::conn {

namespace {

using Clock = std::chrono::steady_clock;

// The process-wide timer thread. Created on first use and never destroyed, so that timers
// stopped during process exit find it alive.
class TimerThread {
 public:
  static TimerThread& Get() {
    static TimerThread* t = new TimerThread();
    return *t;
  }

  std::uint64_t Add(Clock::time_point when, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    // Ids start at 1, which leaves 0 to mean "no timer" in Timer.
    std::uint64_t id = ++next_id_;
    auto it = queue_.emplace(when, id);
    pending_.emplace(id, Entry{it, std::move(fn)});
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    // The new timer may be due before the one the thread is waiting for, so it has to look at the
    // queue again.
    cv_.notify_one();
    return id;
  }

  bool Remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    // Not found means the function has started or the timer was already removed.
    if (it == pending_.end()) return false;
    queue_.erase(it->second.pos);
    pending_.erase(it);
    return true;
  }

 private:
  struct Entry {
    std::multimap<Clock::time_point, std::uint64_t>::iterator pos;
    std::function<void()> fn;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (const Clock::time_point when = first->first; Clock::now() < when) {
        cv_.wait_until(lock, when);  // a copy: Remove may free the entry while this waits
        continue;
      }
      auto it = pending_.find(first->second);
      std::function<void()> fn = std::move(it->second.fn);
      pending_.erase(it);
      queue_.erase(first);
      // Unlocked during the call, so that the function can itself set or stop timers without a
      // deadlock.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_id_ = 0;                              // guarded by mu_
  std::multimap<Clock::time_point, std::uint64_t> queue_;  // guarded by mu_
  std::unordered_map<std::uint64_t, Entry> pending_;       // guarded by mu_
  bool started_ = false;                                   // guarded by mu_
};

}  // namespace

Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    // The timer held so far is stopped, not left to fire without an owner.
    Stop();
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

bool Timer::Stop() {
  if (id_ == 0) return false;
  bool stopped = TimerThread::Get().Remove(id_);
  id_ = 0;
  return stopped;
}

Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) {
  auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  return Timer(TimerThread::Get().Add(when, std::move(fn)));
}

}  // namespace px::xnet::conn
