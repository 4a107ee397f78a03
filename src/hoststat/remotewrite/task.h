#pragma once
// Remote write as the agent runs it: two tasks beside the aggregator sender.
//
//   tap ──► batching task: samples mapped to series, one request per interval ──► backlog
//   backlog ──► sending task: POST, retries ──► receiver
//
// The batching task reads its own copy of every sample the aggregator sender sends (the tap),
// so remote write never slows the aggregator stream. The backlog keeps what the receiver has
// not taken, up to a bound in bytes, the oldest dropped first. A paced task reports the
// counters as the agent's own points:
//
//   Q + "remote_write.sent_samples"     d  samples the receiver took, since start
//   Q + "remote_write.bytes_sent"       d  compressed request bytes it took, since start
//   Q + "remote_write.dropped_samples"  d  samples given up, since start: dropped from a full
//                                          backlog, refused by the receiver (a 4xx answer), or
//                                          not delivered by the end of the stop
//
// with Q = "agents." + the scrubbed agent name + ".".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/sampletap/sample_tap.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/prom/mapper.h"
#include "hoststat/remotewrite/backlog.h"
#include "hoststat/remotewrite/batch.h"
#include "hoststat/remotewrite/sender.h"
#include "hoststat/remotewrite/stop.h"

namespace px::remotewrite {

using Clock = Stop::Clock;

// The bound of the backlog: 8 MiB of compressed requests. The agent's points compress to about
// 7 bytes a sample, so this holds ten minutes of a busy host's 2,000 points a second, and over
// an hour of a quiet host's 300.
inline constexpr std::size_t kDefaultBufferBytes = 8u << 20;

struct Settings {
  std::string url;
  std::string authorization;  // the Authorization header; a secret
  std::string userAgent;
  std::chrono::nanoseconds interval = std::chrono::seconds(5);
  std::size_t bufferBytes = kDefaultBufferBytes;
  Retrying retrying = {};
  // Null: the agent's process-wide transport.
  std::shared_ptr<xnet::Transport> transport;
};

// What the shutdown calls once the aggregator sender has ended.
class Drain {
 public:
  void Set(std::function<bool(Clock::time_point)> f) {
    std::lock_guard lock(mu_);
    f_ = std::move(f);
  }
  // Lets remote write deliver what it holds until `deadline`, and waits for it at most that
  // long. True when everything was delivered, or when remote write is off.
  bool Run(Clock::time_point deadline) {
    std::function<bool(Clock::time_point)> f;
    {
      std::lock_guard lock(mu_);
      f = f_;
    }
    return !f || f(deadline);
  }

 private:
  std::mutex mu_;
  std::function<bool(Clock::time_point)> f_;  // guarded by mu_
};

struct Wiring {
  std::shared_ptr<sampletap::Tap> tap;
  // Starts a long-running task (the agent's robust runner).
  std::function<void(std::function<void()>)> go;
  // The status entry of a task (checkin::Start in the agent).
  std::function<std::shared_ptr<checkin::State>(const std::string& name)> startState;
  // Sends one body; null: the real POST to the settings' URL.
  std::function<PostResult(const Body&, std::chrono::nanoseconds)> post;
};

// Starts the batching and the sending task and hands `drain` their stop. The counters are
// for the self-metrics.
std::shared_ptr<Counters> Start(const Settings& settings, const Wiring& wiring, Drain& drain);

// The batching task's body: maps every sample from `in` and queues one request per interval
// until `in` is closed or the stop is requested, then queues what it holds and closes the
// backlog. Logs at most once a minute that the backlog dropped samples or that the tap lost
// samples because this task fell behind.
void RunBatcher(sampletap::Output& in, prom::Mapper& mapper, Batcher& batcher, Backlog& backlog,
                Counters& counters, Stop& stop, Clock::duration interval);

// The self-metric points of one tick.
void AddCounterPoints(telemetry::Sample& s, const std::string& agentName, const Counters& c);

// Puts the self-metric points on `samplesOut` on every tick until the tick queue is closed.
void ReportCounters(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                    const std::string& agentName, const Counters& counters,
                    chan::Chan<polytick::Tick>& ticks, checkin::State& state);

}  // namespace px::remotewrite
