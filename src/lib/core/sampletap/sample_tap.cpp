/*
 * Fans each sample out to the attached outputs' queues. Attach and Close share one mutex, so an
 * output attached during a close is either closed with the rest or finds closed_ set.
 */
#include "core/sampletap/sample_tap.h"

namespace px::sampletap {

std::shared_ptr<Output> Tap::Attach(std::string name, std::size_t capacity) {
  auto out = std::make_shared<Output>(std::move(name), capacity);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) {
    out->queue_.Close();
  } else {
    outputs_.push_back(out);
    any_.store(true, std::memory_order_release);
  }
  return out;
}

void Tap::Publish(const telemetry::Sample& s) {
  if (!any_.load(std::memory_order_acquire)) return;
  // Made once and before locking, so the allocation does not lengthen the time the mutex is held.
  const SharedSample copy = std::make_shared<const telemetry::Sample>(s);
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::shared_ptr<Output>& out : outputs_) {
    if (!out->queue_.TrySend(copy)) out->dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

void Tap::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (const std::shared_ptr<Output>& out : outputs_) out->queue_.Close();
}

}  // namespace px::sampletap
