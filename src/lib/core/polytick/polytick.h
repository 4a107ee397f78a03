#pragma once
// The agent's pacemaker: one base timer whose ticks are handed to every subscribed task through
// a one-slot queue. The Ticker never waits for a slow subscriber; a tick the subscriber has not
// taken when the next one is due is replaced and counted as dropped, per subscriber and in total.
//
// Use by a paced task:
//   auto sub = ticker->Subscribe("os.cpu");
//   while (auto t = sub->C().Recv()) { ...one pass... }
//   sub->Unsubscribe();
//
// At shutdown Stop() closes every queue; FinishCh() fires once every subscriber has left.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/chan/chan.h"
#include "core/polytick/tick_source.h"

namespace px::polytick {

using Tick = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Ticker;

// Delivery history for the lost-tick rule: the last 32 outcomes, newest in bit 0, 1 = delivered.
struct movingAverage {
  uint32_t val = 0;
  uint32_t samples = 0;  // outcomes recorded so far, held at 31

  void addSample(bool delivered);
  int percentSuccess() const;
};

class Subscriber {
 public:
  // Marks the subscriber started and returns its tick queue. Deliveries begin with the next
  // base tick; the queue is closed when the holder must finish.
  chan::Chan<Tick>& C();
  const std::string& Name() const { return name_; }
  // Delivers every period-th base tick, the next one after (period - phase - 1) skipped ticks.
  // A period below 1 stops deliveries until the next SetPeriod with a positive period.
  void SetPeriod(int period, int phase);
  // Closes the queue but leaves the subscriber registered until it unsubscribes.
  void Nuke();
  // For 1 <= percent <= 99, closes the queue once more than `percent` % of the recent ticks
  // were lost; any other value switches the rule off.
  void NukeOnDroppedRate(int percent);
  bool NukedByDroppedRate();
  // Removes the subscriber from its Ticker and closes its queue. Idempotent.
  void Unsubscribe();

  Subscriber(std::weak_ptr<Ticker> owner, std::string name);

 private:
  friend class Ticker;

  chan::Chan<Tick> ch_{1};
  const std::weak_ptr<Ticker> owner_;
  const std::string name_;
  // The rest is guarded by the owner's mutex.
  bool started_ = false;
  bool chClosed_ = false;
  bool unsubscribed_ = false;
  bool nukedByLostTicks_ = false;
  bool lastTickLost_ = false;
  int64_t dropped_ = 0;
  int64_t served_ = 0;
  int period_ = 1;
  int ticksToSkip_ = 0;
  int minSuccessPct_ = 0;
  movingAverage successPct_;

  void closeLocked();
  void serveLocked(Tick t, int64_t& tickerDropped);
};

class Ticker : public std::enable_shared_from_this<Ticker> {
 public:
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  std::shared_ptr<Subscriber> Subscribe(const std::string& name);
  // A subscriber whose queue is closed from the start: it never receives ticks but holds back
  // the finish signal until it unsubscribes.
  std::shared_ptr<Subscriber> DrySubscribe(const std::string& name);
  bool IsSubscribed(const std::string& name);

  // Stops ticking and closes every subscriber's queue. Idempotent.
  void Stop();
  // Closed when Stop is called.
  chan::Chan<chan::Unit>& StopCh() { return stopCh_; }
  // Closed once the Ticker is stopped and every subscriber has unsubscribed.
  chan::Chan<chan::Unit>& FinishCh() { return finishCh_; }
  bool Stopped();
  // Ticks dropped over all subscribers since start.
  int64_t Dropped();
  // Each registered subscriber's dropped count, and the total under "ticker".
  std::map<std::string, int64_t> DroppedDetails();
  // Ticks placed in the named subscriber's queue so far (0 when it is not registered): tells a
  // tick its period skipped from one the subscriber has not taken yet.
  int64_t Served(const std::string& name);

 private:
  friend class Subscriber;
  friend std::shared_ptr<Ticker> NewWithSource(std::shared_ptr<TickSource> source);

  explicit Ticker(std::shared_ptr<TickSource> source);
  std::shared_ptr<Subscriber> subscribe(const std::string& name, bool dry);
  void run();
  void closeAllLocked();
  void maybeFinishLocked();

  std::mutex mux_;
  std::unordered_map<std::string, std::shared_ptr<Subscriber>> subscribers_;  // guarded by mux_
  const std::shared_ptr<TickSource> source_;
  chan::Chan<chan::Unit> stopCh_{1};
  chan::Chan<chan::Unit> finishCh_{1};
  bool stopChClosed_ = false;    // guarded by mux_
  bool finishChClosed_ = false;  // guarded by mux_
  int64_t dropped_ = 0;          // guarded by mux_
  std::thread loop_;
};

// A running Ticker on the wall clock: every `period`, with ticks placed `offset` past a
// multiple of the period in Unix time (period = offset = 1s puts them on whole seconds).
// A negative offset starts the period right away.
std::shared_ptr<Ticker> New(Duration period, Duration offset);

// A running Ticker driven by `source` (tests use ManualTickSource).
std::shared_ptr<Ticker> NewWithSource(std::shared_ptr<TickSource> source);

}  // namespace px::polytick
