#include "core/aggregator/packet_loop.h"

#include "core/aggregator/send_support.h"

namespace px::aggregator {

namespace {

class queueLoopIO : public PacketLoopIO {
 public:
  explicit queueLoopIO(SampleQueue& samples) : samples_(samples) {}
  chan::RecvStatus Next(telemetry::Sample& out,
                        std::optional<Steady::time_point> deadline) override {
    if (deadline) return samples_.RecvUntil(out, *deadline);
    std::optional<telemetry::Sample> s = samples_.Recv();
    if (!s) return chan::RecvStatus::kClosed;
    out = std::move(*s);
    return chan::RecvStatus::kOk;
  }
  Steady::time_point SteadyNow() override { return Steady::now(); }
  PacketPacer::Clock::time_point WallNow() override { return PacketPacer::Clock::now(); }

 private:
  SampleQueue& samples_;
};

}  // namespace

std::unique_ptr<PacketLoopIO> QueueLoopIO(SampleQueue& samples) {
  return std::make_unique<queueLoopIO>(samples);
}

void RunPacketLoop(PacketLoopIO& io, PacketPacer& pacer, const std::string& selfName,
                   PacketLoopIO::Steady::duration phase, sampletap::Tap* tap) {
  using Steady = PacketLoopIO::Steady;
  Steady::time_point nextTick = io.SteadyNow() + phase + kPacingTick;
  telemetry::Sample s;
  for (;;) {
    // Nothing held back: sleep until the next sample instead of waking every tick; the ticks
    // that passed meanwhile are played when it comes (cheap without held samples, and they
    // keep the pacer's state exactly as if the task had woken for each).
    const bool idle = pacer.Pending() == 0;
    const chan::RecvStatus got =
        io.Next(s, idle ? std::nullopt : std::optional<Steady::time_point>(nextTick));
    if (got == chan::RecvStatus::kClosed) break;
    if (idle) {
      const Steady::time_point now = io.SteadyNow();
      const PacketPacer::Clock::time_point wall = io.WallNow();
      for (; nextTick <= now; nextTick += kPacingTick) {
        pacer.OnTick(wall -
                     std::chrono::duration_cast<PacketPacer::Clock::duration>(now - nextTick));
      }
    }
    if (got == chan::RecvStatus::kOk) {
      addSelfMetric(s, selfName);
      if (tap) tap->Publish(s);
      pacer.OnSample(std::move(s), io.WallNow());
    }
    // Checked after a sample too, so that a steady flow of samples cannot starve the ticks.
    const Steady::time_point now = io.SteadyNow();
    if (now >= nextTick) {
      pacer.OnTick(io.WallNow());
      while (nextTick <= now) nextTick += kPacingTick;  // ticks missed meanwhile are dropped
    }
  }
  pacer.ReleaseAll();
}

}  // namespace px::aggregator
