#pragma once
// The bodies waiting for the receiver, oldest first, bounded in bytes: while the receiver is
// away the newest readings are kept and the oldest dropped. The sender takes the oldest body,
// sends it and releases it once delivered or refused; until then that body stays first and is
// never the one dropped, so each series reaches the receiver in time order.
//
// Shared by the task that fills it and the task that sends it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "hoststat/remotewrite/batch.h"

namespace px::remotewrite {

class Backlog {
 public:
  explicit Backlog(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // Adds a body at the end, then drops the oldest bodies (not the one being sent) while the
  // bytes held pass the bound. Returns the samples dropped. A closed backlog takes nothing
  // and counts the body as dropped.
  std::uint64_t Push(Body b);

  // Waits until a body is there or the backlog is closed, at most until `deadline`; the oldest
  // body, now being sent, or null.
  std::shared_ptr<const Body> WaitOldest(std::chrono::steady_clock::time_point deadline);
  // The body being sent is done with: delivered, or refused for good.
  void Release(const std::shared_ptr<const Body>& b);
  // Sending it failed; it stays first for the next try.
  void Retry(const std::shared_ptr<const Body>& b);

  // No more bodies will come; waiters wake.
  void Close();
  bool Closed() const;
  // Empties the backlog; the samples it held.
  std::uint64_t Clear();

  std::size_t Bound() const { return maxBytes_; }
  std::size_t Bytes() const;
  std::size_t Bodies() const;

 private:
  std::uint64_t dropOldest();  // with mu_ held

  const std::size_t maxBytes_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<const Body>> bodies_;  // guarded by mu_
  std::size_t bytes_ = 0;                           // guarded by mu_
  bool sending_ = false;  // the first body is out with the sender; guarded by mu_
  bool closed_ = false;   // guarded by mu_
};

}  // namespace px::remotewrite
