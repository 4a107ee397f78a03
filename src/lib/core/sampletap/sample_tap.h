#pragma once
// A tap on the aggregator sender: lets other outputs (the scrape endpoint, remote write) see
// every sample exactly as the sender sends it, without slowing or changing the sender.
//
// Each output attaches with a bounded queue of its own. The sender publishes every sample it
// sends; a copy goes into each output's queue when there is room and is dropped, and counted,
// when there is none, so a slow output loses its own copies and nothing else. With no output
// attached, publishing costs one atomic load.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/telemetry/telemetry.h"

namespace px::sampletap {

// One copy, shared by every output that takes it.
using SharedSample = std::shared_ptr<const telemetry::Sample>;

// What one output reads.
class Output {
 public:
  Output(std::string name, std::size_t capacity) : name_(std::move(name)), queue_(capacity) {}

  const std::string& Name() const { return name_; }
  // The copies, in the sender's order; closed once the sender has drained its queue.
  chan::Chan<SharedSample>& C() { return queue_; }
  // Copies lost because the queue was full.
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  friend class Tap;
  std::string name_;
  chan::Chan<SharedSample> queue_;
  std::atomic<std::uint64_t> dropped_{0};
};

class Tap {
 public:
  // A new output with room for `capacity` samples.
  std::shared_ptr<Output> Attach(std::string name, std::size_t capacity);

  // Hands a copy of `s` to every output; never blocks.
  void Publish(const telemetry::Sample& s);

  // Closes every output's queue: no more samples come. Outputs attached later start closed.
  void Close();

 private:
  std::atomic<bool> any_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Output>> outputs_;  // guarded by mu_
  bool closed_ = false;                           // guarded by mu_
};

}  // namespace px::sampletap
