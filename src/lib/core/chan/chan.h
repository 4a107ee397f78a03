#pragma once
// Bounded, closable queues between tasks, and a Select over several of them.
//
// Semantics the agent relies on: a full queue blocks its writer; closing wakes every waiter;
// a closed queue still yields what it holds, then reports closed. A one-shot signal is a
// Chan<Unit> that is closed to fire it. Queues are shared through std::shared_ptr.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/waitrec/waitrec.h"

namespace px::chan {

using Clock = std::chrono::steady_clock;

// The value of a signal queue.
struct Unit {};

enum class RecvStatus { kOk, kEmpty, kClosed };

// A waiter that a Select parks on; queues poke it when they gain a value or close.
class Waiter {
 public:
  void Poke() {
    std::lock_guard<std::mutex> l(m_);
    poked_ = true;
    cv_.notify_all();
  }
  // Waits until poked or the deadline passes; returns false on the deadline.
  bool WaitUntil(std::optional<Clock::time_point> deadline) {
    std::unique_lock<std::mutex> l(m_);
    if (deadline) {
      if (!waitrec::WaitUntil(cv_, l, *deadline, [&] { return poked_; })) return false;
    } else {
      waitrec::Wait(cv_, l, [&] { return poked_; });
    }
    poked_ = false;
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool poked_ = false;  // guarded by m_
};

// Type-erased part of a queue that Select needs.
class ChanBase {
 public:
  virtual ~ChanBase() = default;
  void AddWaiter(Waiter* w) {
    auto l = waitrec::Lock(mu_);
    waiters_.push_back(w);
  }
  void RemoveWaiter(Waiter* w) {
    auto l = waitrec::Lock(mu_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  }

 protected:
  // Called with mu_ held.
  void pokeWaiters() {
    for (Waiter* w : waiters_) w->Poke();
  }
  std::mutex mu_;
  std::vector<Waiter*> waiters_;  // guarded by mu_
};

template <class T>
class Chan : public ChanBase {
 public:
  // A queue that holds up to `capacity` values (at least one).
  explicit Chan(std::size_t capacity) : slots_(std::max<std::size_t>(capacity, 1)) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while the queue is full. Returns false (and drops v) when the queue is closed.
  bool Send(T v) {
    auto l = waitrec::Lock(mu_);
    waitrec::Wait(notFull_, l, [&] { return closed_ || count_ < slots_.size(); });
    if (closed_) return false;
    push(std::move(v));
    return true;
  }

  // Sends only when there is room now. False when full or closed.
  bool TrySend(T v) {
    auto l = waitrec::Lock(mu_);
    if (closed_ || count_ == slots_.size()) return false;
    push(std::move(v));
    return true;
  }

  // Waits at most `timeout` for room. False when it timed out or the queue is closed.
  template <class Rep, class Period>
  bool SendFor(T v, std::chrono::duration<Rep, Period> timeout) {
    auto l = waitrec::Lock(mu_);
    if (!waitrec::WaitUntil(notFull_, l,
                            Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout),
                            [&] { return closed_ || count_ < slots_.size(); })) {
      return false;
    }
    if (closed_) return false;
    push(std::move(v));
    return true;
  }

  // Blocks until a value arrives; empty once the queue is closed and drained.
  std::optional<T> Recv() {
    auto l = waitrec::Lock(mu_);
    waitrec::Wait(notEmpty_, l, [&] { return closed_ || count_ > 0; });
    if (count_ == 0) return std::nullopt;
    return pop();
  }

  // Waits until the deadline; kEmpty when it passed with nothing to take.
  RecvStatus RecvUntil(T& out, Clock::time_point deadline) {
    auto l = waitrec::Lock(mu_);
    waitrec::WaitUntil(notEmpty_, l, deadline, [&] { return closed_ || count_ > 0; });
    if (count_ > 0) {
      out = pop();
      return RecvStatus::kOk;
    }
    return closed_ ? RecvStatus::kClosed : RecvStatus::kEmpty;
  }

  template <class Rep, class Period>
  RecvStatus RecvFor(T& out, std::chrono::duration<Rep, Period> timeout) {
    return RecvUntil(out, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
  }

  // Takes a value if one is there now.
  RecvStatus TryRecv(T& out) {
    auto l = waitrec::Lock(mu_);
    if (count_ > 0) {
      out = pop();
      return RecvStatus::kOk;
    }
    return closed_ ? RecvStatus::kClosed : RecvStatus::kEmpty;
  }

  // Like TryRecv(T&), for value types without a default constructor.
  RecvStatus TryRecvInto(std::optional<T>& out) {
    auto l = waitrec::Lock(mu_);
    if (count_ > 0) {
      out.emplace(pop());
      return RecvStatus::kOk;
    }
    return closed_ ? RecvStatus::kClosed : RecvStatus::kEmpty;
  }

  std::optional<T> TryRecv() {
    auto l = waitrec::Lock(mu_);
    if (count_ == 0) return std::nullopt;
    return pop();
  }

  // Closes the queue (idempotent): senders fail from now on, receivers drain what is left.
  void Close() {
    auto l = waitrec::Lock(mu_);
    if (closed_) return;
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
    pokeWaiters();
  }

  bool Closed() {
    auto l = waitrec::Lock(mu_);
    return closed_;
  }
  // Closed and nothing left to receive.
  bool Drained() {
    auto l = waitrec::Lock(mu_);
    return closed_ && count_ == 0;
  }
  std::size_t Len() {
    auto l = waitrec::Lock(mu_);
    return count_;
  }
  std::size_t Cap() const { return slots_.size(); }

 private:
  // With mu_ held.
  void push(T v) {
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(v));
    count_++;
    notEmpty_.notify_one();
    pokeWaiters();
  }
  T pop() {
    T v = std::move(*slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    count_--;
    notFull_.notify_one();
    return v;
  }

  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::vector<std::optional<T>> slots_;  // ring buffer, guarded by mu_
  std::size_t head_ = 0;                 // guarded by mu_
  std::size_t count_ = 0;                // guarded by mu_
  bool closed_ = false;                  // guarded by mu_
};

// Waits for whichever comes first of several receive cases and an optional deadline:
//
//   Select sel;
//   sel.Recv(*ticks, [&](std::optional<Ts> t) { ... })   // empty optional: queue closed
//      .Recv(*stop, [&](std::optional<Unit>) { done = true; })
//      .Until(deadline);
//   int which = sel.Wait();   // index of the case that ran, or -1 on the deadline
//
// Cases are tried in order, so an earlier case wins when several are ready. A closed,
// drained queue is always ready (its handler gets an empty optional), as in Go.
class Select {
 public:
  template <class T, class F>
  Select& Recv(Chan<T>& c, F handler) {
    cases_.push_back(Case{&c, [&c, h = std::move(handler)]() mutable {
                            std::optional<T> v;
                            if (c.TryRecvInto(v) == RecvStatus::kEmpty) return false;
                            h(std::move(v));
                            return true;
                          }});
    return *this;
  }
  Select& Until(Clock::time_point deadline) {
    deadline_ = deadline;
    return *this;
  }
  template <class Rep, class Period>
  Select& For(std::chrono::duration<Rep, Period> timeout) {
    return Until(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
  }

  // Runs the first ready case's handler and returns its index; -1 when the deadline passed.
  int Wait() {
    if (int i = tryAll(); i >= 0) return i;
    Waiter w;
    for (auto& c : cases_) c.chan->AddWaiter(&w);
    int result = -1;
    for (;;) {
      if (int i = tryAll(); i >= 0) {
        result = i;
        break;
      }
      if (!w.WaitUntil(deadline_)) {
        // One last look: a value may have arrived right at the deadline.
        result = tryAll();
        break;
      }
    }
    for (auto& c : cases_) c.chan->RemoveWaiter(&w);
    return result;
  }

  // Runs the first ready case without waiting; -1 when none is ready.
  int Poll() { return tryAll(); }

 private:
  struct Case {
    ChanBase* chan;
    std::function<bool()> take;
  };
  int tryAll() {
    for (std::size_t i = 0; i < cases_.size(); i++) {
      if (cases_[i].take()) return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<Case> cases_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace px::chan
