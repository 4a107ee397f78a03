/*
 * Fans one stream of base ticks out to named subscribers, each with a one-slot queue and its own
 * period. A loop thread blocks in the source without the mutex, then takes it to serve one tick to
 * the whole map. Subscribers hold only a weak reference to the Ticker, while the map shares
 * ownership of them. Stopping ends the source, the loop then closes the queues, and the finish
 * signal waits until the map is empty.
 */
#include "core/polytick/polytick.h"

#include <bit>
#include <stdexcept>

namespace px::polytick {

void movingAverage::addSample(bool delivered) {
  val = (val << 1) | (delivered ? 1u : 0u);
  if (samples < 31) samples++;
}

// Always divides by 32, so outcomes not yet recorded count as losses; callers check samples first.
// 29 deliveries give 90, 28 give 87.
int movingAverage::percentSuccess() const { return std::popcount(val) * 100 / 32; }

Subscriber::Subscriber(std::weak_ptr<Ticker> owner, std::string name)
    : owner_(std::move(owner)), name_(std::move(name)) {}

// Once the Ticker is gone its loop has closed every queue and nothing else will change, so
// the operations below only need the Ticker's mutex while it lives.

chan::Chan<Tick>& Subscriber::C() {
  if (auto owner = owner_.lock()) {
    std::lock_guard<std::mutex> l(owner->mux_);
    started_ = true;
  }
  return ch_;
}

void Subscriber::SetPeriod(int period, int phase) {
  auto owner = owner_.lock();
  if (!owner) return;
  std::lock_guard<std::mutex> l(owner->mux_);
  bool changed;
  if (period < 1) {
    changed = true;
    period_ = 0;
    ticksToSkip_ = -1;
  } else {
    changed = period != period_;
    period_ = period;
    // With period 3 and phase 0 two ticks are skipped and the third is delivered; phase 2 delivers
    // the very next one.
    ticksToSkip_ = (phase >= 0 && phase < period) ? period - phase - 1 : 0;
  }
  if (changed && started_ && !chClosed_) {
    // The waiting tick belongs to the old rhythm; it stands in for one skipped tick.
    Tick waiting;
    if (ch_.TryRecv(waiting) == chan::RecvStatus::kOk && ticksToSkip_ > 0) ticksToSkip_--;
  }
}

void Subscriber::Nuke() {
  auto owner = owner_.lock();
  if (!owner) return;
  std::lock_guard<std::mutex> l(owner->mux_);
  closeLocked();
}

void Subscriber::NukeOnDroppedRate(int percent) {
  auto owner = owner_.lock();
  if (!owner) return;
  std::lock_guard<std::mutex> l(owner->mux_);
  // Stored as the lowest success rate still accepted: 10 becomes 90, and 0 means off. Clearing the
  // history delays the next verdict until 31 new outcomes are in.
  minSuccessPct_ = (percent >= 1 && percent <= 99) ? 100 - percent : 0;
  successPct_ = movingAverage{};
  lastTickLost_ = false;
}

bool Subscriber::NukedByDroppedRate() {
  auto owner = owner_.lock();
  if (!owner) return nukedByLostTicks_;
  std::lock_guard<std::mutex> l(owner->mux_);
  return nukedByLostTicks_;
}

void Subscriber::Unsubscribe() {
  auto owner = owner_.lock();
  if (!owner) return;
  std::lock_guard<std::mutex> l(owner->mux_);
  if (!unsubscribed_) {
    unsubscribed_ = true;
    // Drops the map's reference, so the caller must hold its own for the steps below.
    owner->subscribers_.erase(name_);
  }
  closeLocked();
  owner->maybeFinishLocked();
}

// Needs the Ticker's mutex held. A tick already queued can still be read after the close.
void Subscriber::closeLocked() {
  if (chClosed_) return;
  chClosed_ = true;
  ch_.Close();
}

void Subscriber::serveLocked(Tick t, int64_t& tickerDropped) {
  if (!started_ || chClosed_) return;
  if (ticksToSkip_ != 0) {
    // A negative count (period 0) is left as it is: such a subscriber is never served.
    if (ticksToSkip_ > 0) ticksToSkip_--;
    return;
  }
  ticksToSkip_ = period_ - 1;
  Tick old;
  // A tick still here was not taken in time. Removing it frees the single slot for the send below.
  if (ch_.TryRecv(old) == chan::RecvStatus::kOk) {
    dropped_++;
    tickerDropped++;
    if (minSuccessPct_ != 0 && !lastTickLost_) {
      // A run of losses counts once in the history; the dropped counts count each one.
      lastTickLost_ = true;
      // Read before this loss is added: 31 earlier outcomes plus this one fill the 32-bit window.
      bool judged = successPct_.samples >= 31;
      successPct_.addSample(false);
      if (judged && successPct_.percentSuccess() < minSuccessPct_) {
        nukedByLostTicks_ = true;
        closeLocked();
        return;
      }
    }
  } else if (minSuccessPct_ != 0) {
    lastTickLost_ = false;
    successPct_.addSample(true);
  }
  ch_.TrySend(t);
  served_++;
}

Ticker::Ticker(std::shared_ptr<TickSource> source) : source_(std::move(source)) {}

Ticker::~Ticker() {
  // Stopping the source wakes a blocked loop; the join must follow because the loop uses this
  // object through a raw pointer.
  Stop();
  if (loop_.joinable()) loop_.join();
}

std::shared_ptr<Subscriber> Ticker::Subscribe(const std::string& name) {
  return subscribe(name, false);
}

std::shared_ptr<Subscriber> Ticker::DrySubscribe(const std::string& name) {
  return subscribe(name, true);
}

std::shared_ptr<Subscriber> Ticker::subscribe(const std::string& name, bool dry) {
  auto s = std::make_shared<Subscriber>(weak_from_this(), name);
  std::lock_guard<std::mutex> l(mux_);
  if (auto it = subscribers_.find(name); it != subscribers_.end()) {
    Subscriber& old = *it->second;
    // The dropped count carries over to the new registration, while the served count restarts at
    // zero.
    s->dropped_ = old.dropped_;
    old.closeLocked();
    // Its own Unsubscribe must leave the new registration in place.
    old.unsubscribed_ = true;
  }
  if (stopChClosed_ || dry) s->closeLocked();
  subscribers_[name] = s;
  return s;
}

bool Ticker::IsSubscribed(const std::string& name) {
  std::lock_guard<std::mutex> l(mux_);
  return subscribers_.count(name) != 0;
}

void Ticker::Stop() {
  std::lock_guard<std::mutex> l(mux_);
  if (stopChClosed_) return;
  stopChClosed_ = true;
  stopCh_.Close();
  // Only wakes the loop, which closes the subscribers' queues itself on its way out.
  source_->Stop();
  maybeFinishLocked();
}

bool Ticker::Stopped() {
  std::lock_guard<std::mutex> l(mux_);
  return stopChClosed_;
}

int64_t Ticker::Dropped() {
  std::lock_guard<std::mutex> l(mux_);
  return dropped_;
}

std::map<std::string, int64_t> Ticker::DroppedDetails() {
  std::lock_guard<std::mutex> l(mux_);
  std::map<std::string, int64_t> details;
  for (const auto& [name, s] : subscribers_) details[name] = s->dropped_;
  details["ticker"] = dropped_;
  return details;
}

int64_t Ticker::Served(const std::string& name) {
  std::lock_guard<std::mutex> l(mux_);
  auto it = subscribers_.find(name);
  return it == subscribers_.end() ? 0 : it->second->served_;
}

void Ticker::run() {
  for (;;) {
    std::optional<Tick> t = source_->Next();
    if (!t) break;
    std::lock_guard<std::mutex> l(mux_);
    // A tick that raced with Stop is not served.
    if (stopChClosed_) break;
    for (auto& [name, s] : subscribers_) s->serveLocked(*t, dropped_);
  }
  std::lock_guard<std::mutex> l(mux_);
  closeAllLocked();
}

void Ticker::closeAllLocked() {
  for (auto& [name, s] : subscribers_) s->closeLocked();
}

// Called from both Stop and Unsubscribe, since either may be the one that completes the condition.
void Ticker::maybeFinishLocked() {
  if (stopChClosed_ && !finishChClosed_ && subscribers_.empty()) {
    finishChClosed_ = true;
    finishCh_.Close();
  }
}

std::shared_ptr<Ticker> NewWithSource(std::shared_ptr<TickSource> source) {
  std::shared_ptr<Ticker> t(new Ticker(std::move(source)));
  // A shared pointer here would keep the Ticker alive from its own thread, and its destructor
  // would never run.
  t->loop_ = std::thread([raw = t.get()] { raw->run(); });
  return t;
}

std::shared_ptr<Ticker> New(Duration period, Duration offset) {
  // The wall clock source adds the period until its deadline passes the present, which would never
  // end with zero.
  if (period <= Duration::zero()) throw std::invalid_argument("polytick: period must be positive");
  return NewWithSource(std::make_shared<WallClockSource>(period, offset));
}

}  // namespace px::polytick
