/*
 * Drains a sample queue on the calling thread and writes the samples to one aggregator client. The
 * text path accepts only packet clients. The binary path picks its loop by the client's kind:
 * stream samples go out as they arrive, packet samples pass through a pacer. Both entry points own
 * the client and lend it to the writer, and they call finish only after the loop has ended.
 */
#include "core/aggregator/sender.h"

#include <chrono>
#include <optional>
#include <random>

#include "base/panic.h"
#include "core/aggregator/client.h"
#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/frame_writer.h"
#include "core/aggregator/packet_loop.h"
#include "core/aggregator/packet_pacer.h"
#include "core/aggregator/send_support.h"
#include "core/aggregator/text_writer.h"

namespace px::aggregator {

namespace {

// Relies on Fatalf not returning: the value is taken below without a second check.
std::unique_ptr<Client> mustCreate(const std::string& address, const log::Logger& logger) {
  Result<std::unique_ptr<Client>> c = NewClient("auto", address);
  if (!c.ok()) logger.Fatalf("unable to create client for %s : %v", address, c.error());
  return std::move(c).value();
}

// Closes before signalling, so whoever takes the token finds the client already closed.
void finish(Client& client, const std::shared_ptr<DoneQueue>& done) {
  (void)client.Close();
  if (done) done->Send(chan::Unit{});
}

void sendFramesToAggregatorStream(SampleQueue& samples, Client& client, const std::string& selfName,
                                  const log::Logger& logger, WriteReport report,
                                  sampletap::Tap* tap) {
  frameWriter writer(client, kStreamFrameBudget, logger);
  writer.OnWrite(std::move(report));
  while (std::optional<telemetry::Sample> s = samples.Recv()) {
    // The self-metric goes in before the tap looks, so the tap sees the same points as the writer.
    addSelfMetric(*s, selfName);
    if (tap) tap->Publish(*s);
    writer.Send(*s);
  }
}

void sendFramesToAggregatorPacket(SampleQueue& samples, Client& client, const std::string& selfName,
                                  const log::Logger& logger, WriteReport report,
                                  sampletap::Tap* tap) {
  using std::chrono::steady_clock;
  frameWriter writer(client, kPacketFrameBudget, logger);
  writer.OnWrite(std::move(report));
  // The lambda holds the writer by reference, so the writer is declared first and outlives the
  // pacer.
  PacketPacer pacer([&](const telemetry::Sample& s) { writer.Send(s); });
  // Agents started together should not tick together: the 29 ms ticks start at a random phase.
  std::mt19937_64 rng(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  // Both ends of the distribution are inclusive, hence the -1: a phase of a whole tick would equal
  // phase 0. Drawing in steady_clock units gives finer steps than whole milliseconds.
  const steady_clock::duration phase(std::uniform_int_distribution<steady_clock::rep>(
      0, steady_clock::duration(kPacingTick).count() - 1)(rng));
  RunPacketLoop(*QueueLoopIO(samples), pacer, selfName, phase, tap);
}

}  // namespace

void SendToAggregator(std::shared_ptr<SampleQueue> samples, std::shared_ptr<DoneQueue> done,
                      const std::string& address, const std::string& agentName,
                      const log::Logger& logger, WriteReport report, sampletap::Tap* tap) {
  std::unique_ptr<Client> client = mustCreate(address, logger);
  // Checked before the first Recv, so a stream address consumes no samples.
  if (!client->IsPacketOriented()) throw Panic("plain over unix socket not yet supported");
  const std::string selfName = selfMetricName(agentName);
  textWriter writer(*client, logger);
  writer.OnWrite(std::move(report));
  while (std::optional<telemetry::Sample> s = samples->Recv()) {
    // Empty samples stop here, before the tap; the binary stream loop hands them on to tap and
    // writer.
    if (s->GetNumMetrics() == 0) continue;
    addSelfMetric(*s, selfName);
    if (tap) tap->Publish(*s);
    writer.Send(*s);
  }
  finish(*client, done);
}

void SendFramesToAggregator(std::shared_ptr<SampleQueue> samples, std::shared_ptr<DoneQueue> done,
                            const std::string& address, const std::string& agentName,
                            const log::Logger& logger, WriteReport report, sampletap::Tap* tap) {
  std::unique_ptr<Client> client = mustCreate(address, logger);
  const std::string selfName = selfMetricName(agentName);
  if (client->IsPacketOriented()) {
    sendFramesToAggregatorPacket(*samples, *client, selfName, logger, std::move(report), tap);
  } else {
    sendFramesToAggregatorStream(*samples, *client, selfName, logger, std::move(report), tap);
  }
  finish(*client, done);
}

}  // namespace px::aggregator
