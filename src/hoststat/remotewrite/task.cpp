#include "hoststat/remotewrite/task.h"

#include "core/aggregator/send_support.h"
#include "log/log.h"
#include "xnet/conn/url.h"

namespace px::remotewrite {

namespace {

// Room in the tap for the batching task's copies: about 20 s of the agent's samples (a dozen
// a second). The task only maps and encodes, so it never needs more, and a stalled task holds
// no more than that much memory in copies.
constexpr std::size_t kTapCapacity = 256;

// Marks a status entry exited however its task is left.
struct exitOnLeave {
  std::shared_ptr<checkin::State> s;
  ~exitOnLeave() { s->Exit(); }
};

// Logs lost samples at most once a minute, with what was lost since the last line.
class lossLog {
 public:
  void Backlog(std::uint64_t n, std::size_t bound, std::uint64_t total) {
    fromBacklog_ += n;
    flush(bound, total);
  }
  void Tap(std::uint64_t dropped, std::size_t bound, std::uint64_t total) {
    if (dropped <= tapSeen_) return;
    fromTap_ += dropped - tapSeen_;
    tapSeen_ = dropped;
    flush(bound, total);
  }

 private:
  void flush(std::size_t bound, std::uint64_t total) {
    if ((fromBacklog_ == 0 && fromTap_ == 0) || !throttle_.Allow(Clock::now())) return;
    if (fromBacklog_ > 0) {
      log::Warnf(
          "remote write: the receiver has not taken the last %d KiB of requests; dropped "
          "the oldest %d samples (%d since start)",
          bound >> 10, fromBacklog_, total);
    }
    if (fromTap_ > 0) {
      log::Warnf(
          "remote write fell behind the agent's points: %d readings lost before they were "
          "batched",
          fromTap_);
    }
    fromBacklog_ = fromTap_ = 0;
  }

  aggregator::errorThrottle throttle_;
  std::uint64_t fromBacklog_ = 0, fromTap_ = 0, tapSeen_ = 0;
};

}  // namespace

void RunBatcher(sampletap::Output& in, prom::Mapper& mapper, Batcher& batcher, Backlog& backlog,
                Counters& counters, Stop& stop, Clock::duration interval) {
  lossLog losses;
  auto add = [&](const telemetry::Sample& s) {
    mapper.Map(s, [&](const prom::Series& series, double value, std::int64_t ms) {
      batcher.Add(series.key, series.family->name, series.labels, ms, value);
    });
  };
  auto flush = [&] {
    for (Body& b : batcher.Flush()) {
      if (const std::uint64_t dropped = backlog.Push(std::move(b)); dropped > 0) {
        counters.droppedSamples += dropped;
        losses.Backlog(dropped, backlog.Bound(), counters.droppedSamples);
      }
    }
    losses.Tap(in.Dropped(), backlog.Bound(), counters.droppedSamples);
  };

  Clock::time_point next = Clock::now() + interval;
  bool end = false;
  while (!end) {
    chan::Select sel;
    sel.Recv(in.C(),
             [&](std::optional<sampletap::SharedSample> s) {
               if (s) {
                 add(**s);
               } else {
                 end = true;
               }
             })
        .Recv(stop.Signal(), [&](std::optional<chan::Unit>) { end = true; })
        .Until(next);
    sel.Wait();
    if (const Clock::time_point now = Clock::now(); now >= next) {
      flush();
      next += interval;
      if (next <= now) next = now + interval;  // after a pause of the whole process
    }
  }
  // The end: what the tap still holds goes into the last request.
  sampletap::SharedSample s;
  while (in.C().TryRecv(s) == chan::RecvStatus::kOk) add(*s);
  flush();
  backlog.Close();
}

void AddCounterPoints(telemetry::Sample& s, const std::string& agentName, const Counters& c) {
  const std::string q =
      "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".remote_write.";
  s.Add(q + "sent_samples", static_cast<double>(c.sentSamples.load()), telemetry::kDerive);
  s.Add(q + "bytes_sent", static_cast<double>(c.sentBytes.load()), telemetry::kDerive);
  s.Add(q + "dropped_samples", static_cast<double>(c.droppedSamples.load()), telemetry::kDerive);
}

void ReportCounters(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                    const std::string& agentName, const Counters& counters,
                    chan::Chan<polytick::Tick>& ticks, checkin::State& state) {
  while (auto tick = ticks.Recv()) {
    telemetry::Sample s(
        host, static_cast<ts::Ts>(
                  std::chrono::floor<std::chrono::seconds>(tick->time_since_epoch()).count()));
    AddCounterPoints(s, agentName, counters);
    samplesOut.Send(std::move(s));
    state.Ok();
  }
}

std::shared_ptr<Counters> Start(const Settings& settings, const Wiring& wiring, Drain& drain) {
  auto counters = std::make_shared<Counters>();
  auto backlog = std::make_shared<Backlog>(settings.bufferBytes);
  auto stop = std::make_shared<Stop>();
  auto exited = std::make_shared<chan::Chan<chan::Unit>>(1);
  auto delivered = std::make_shared<std::atomic<bool>>(true);
  auto input = wiring.tap->Attach("remote write", kTapCapacity);
  const std::string where = xnet::conn::RedactURLText(settings.url);

  // The batching task; its state survives a rerun of the body by the robust runner.
  auto mapper = std::make_shared<prom::Mapper>();
  auto batcher = std::make_shared<Batcher>();
  const Clock::duration interval = std::chrono::duration_cast<Clock::duration>(settings.interval);
  wiring.go([=] { RunBatcher(*input, *mapper, *batcher, *backlog, *counters, *stop, interval); });

  SenderDeps deps;
  if (wiring.post) {
    deps.post = wiring.post;
  } else {
    Endpoint e{settings.url, settings.authorization, settings.userAgent, settings.transport};
    deps.post = [e](const Body& b, std::chrono::nanoseconds timeout) {
      return Post(e, b.bytes, timeout);
    };
  }
  deps.pause = [stop](Clock::duration d) { return stop->Pause(d); };
  auto startState = wiring.startState;
  const Retrying retrying = settings.retrying;
  wiring.go([=] {
    exitOnLeave st{startState("remotewrite.SendRemoteWrite")};
    const bool all = RunSender(*backlog, *counters, *st.s, *stop, where, retrying, deps);
    if (!all) delivered->store(false);
    exited->Close();
  });

  drain.Set([stop, exited, delivered](Clock::time_point deadline) {
    // The sender gives up a little before the wait below does, so that it has counted and
    // logged what it leaves before the stop goes on without it.
    constexpr auto kReportMargin = std::chrono::milliseconds(300);
    stop->Request(deadline - kReportMargin);
    chan::Unit u;
    return exited->RecvUntil(u, deadline) == chan::RecvStatus::kClosed && delivered->load();
  });
  return counters;
}

}  // namespace px::remotewrite
