#pragma once
// The datagram sender's loop: takes samples from the queue and hands them, with a tick every
// 29 ms, to a PacketPacer. Where it waits and reads the time is behind PacketLoopIO, so that
// tests can run it for simulated hours on a scripted clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/aggregator/packet_pacer.h"
#include "core/aggregator/sender.h"
#include "core/chan/chan.h"
#include "core/sampletap/sample_tap.h"
#include "core/telemetry/telemetry.h"

namespace px::aggregator {

class PacketLoopIO {
 public:
  using Steady = std::chrono::steady_clock;
  virtual ~PacketLoopIO() = default;
  // The next sample, waiting until `deadline` at most (without one, as long as it takes):
  // kOk with `out` set, kEmpty at the deadline, kClosed once the queue is closed and drained.
  virtual chan::RecvStatus Next(telemetry::Sample& out,
                                std::optional<Steady::time_point> deadline) = 0;
  virtual Steady::time_point SteadyNow() = 0;
  virtual PacketPacer::Clock::time_point WallNow() = 0;
};

// The real queue and clocks.
std::unique_ptr<PacketLoopIO> QueueLoopIO(SampleQueue& samples);

// Runs until the queue is closed and drained, then releases everything still held. The first
// tick comes `phase` plus one tick after the start; `selfName` is the self-metric's name (empty:
// none). `tap`, when given, sees each sample as it reaches the pacer.
void RunPacketLoop(PacketLoopIO& io, PacketPacer& pacer, const std::string& selfName,
                   PacketLoopIO::Steady::duration phase, sampletap::Tap* tap = nullptr);

}  // namespace px::aggregator
