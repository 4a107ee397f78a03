/*
 * Queues request bodies under one mutex, which guards the deque, its byte total and both flags.
 * The sender cycles through WaitOldest, then Release or Retry; in between, sending_ shields the
 * front body from the trimming each Push does. Closing stops intake but leaves what is queued
 * available.
 */
#include "hoststat/remotewrite/backlog.h"

#include "core/waitrec/waitrec.h"

namespace px::remotewrite {

std::uint64_t Backlog::Push(Body b) {
  std::lock_guard lock(mu_);
  if (closed_) return b.samples;
  // Counted before the move below, which takes the bytes out of b.
  bytes_ += b.bytes.size();
  bodies_.push_back(std::make_shared<const Body>(std::move(b)));
  const std::uint64_t dropped = dropOldest();
  cv_.notify_all();
  return dropped;
}

std::uint64_t Backlog::dropOldest() {
  std::uint64_t dropped = 0;
  // With a body out, erasing starts at index 1 and stops when that body alone is left.
  const std::size_t first = sending_ ? 1 : 0;
  while (bytes_ > maxBytes_ && bodies_.size() > first) {
    auto it = bodies_.begin() + static_cast<std::ptrdiff_t>(first);
    bytes_ -= (*it)->bytes.size();
    dropped += (*it)->samples;
    bodies_.erase(it);
  }
  return dropped;
}

std::shared_ptr<const Body> Backlog::WaitOldest(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  waitrec::WaitUntil(cv_, lock, deadline, [&] { return closed_ || !bodies_.empty(); });
  // Null means an empty queue, whether by closing or by the deadline; a closed backlog still hands
  // out its remaining bodies.
  if (bodies_.empty()) return nullptr;
  sending_ = true;
  return bodies_.front();
}

void Backlog::Release(const std::shared_ptr<const Body>& b) {
  std::lock_guard lock(mu_);
  // A body given back by Retry may have been dropped since, so the front is matched by pointer; a
  // blind pop would lose another body.
  if (!bodies_.empty() && bodies_.front() == b) {
    bytes_ -= b->bytes.size();
    bodies_.pop_front();
  }
  sending_ = false;
}

void Backlog::Retry(const std::shared_ptr<const Body>& b) {
  std::lock_guard lock(mu_);
  // The body never left the queue, so clearing the flag is enough.
  sending_ = false;
}

void Backlog::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool Backlog::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::uint64_t Backlog::Clear() {
  std::lock_guard lock(mu_);
  std::uint64_t samples = 0;
  for (const auto& b : bodies_) samples += b->samples;
  bodies_.clear();
  bytes_ = 0;
  sending_ = false;
  return samples;
}

std::size_t Backlog::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t Backlog::Bodies() const {
  std::lock_guard lock(mu_);
  return bodies_.size();
}

}  // namespace px::remotewrite
