// The send loops over real sockets on loopback, and into the test client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aggregator/client.h"
#include "core/aggregator/decoding.h"
#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/sender.h"
#include "testing/aggregator/send_checks.h"
#include "testing/aggregator/udp_peer.h"

namespace px::aggregator {
namespace {

using telemetry::Observation;
using telemetry::Sample;
using testing::CopyOf;
using testing::ExpectSameSet;
using testing::ExpectTheTapSeesWhatIsSent;
using testing::QueueOf;
using testing::SomeSamples;
using testing::WaitDone;
using testing::WithSelfMetric;

TEST(SendLoops, TextOverUdpComesBackIdentical) {
  testing::UdpPeer peer;
  const auto samples = SomeSamples(ts::Now());
  auto done = std::make_shared<DoneQueue>(1);
  SendToAggregator(QueueOf(CopyOf(samples)), done, peer.Address(), "px-hoststat", log::Logger{});
  EXPECT_TRUE(WaitDone(*done));
  std::vector<Observation> got;
  for (const std::string& d : peer.Drain()) {
    auto obs = DecodeTextDatagram(d);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    got.insert(got.end(), obs->begin(), obs->end());
  }
  // The first sample has no points: no datagram and no self-metric for it.
  ExpectSameSet(got, WithSelfMetric(CopyOf(samples), "px-hoststat"), false);
}

TEST(SendLoops, BinaryOverUdpComesBackIdentical) {
  testing::UdpPeer peer;
  // Samples of an earlier second go out at once; those of the current second are held and
  // released at the latest when the queue closes.
  std::vector<Sample> samples = SomeSamples(ts::Now() - 5);
  for (Sample& s : SomeSamples(ts::Now() + 1)) {
    Sample renamed(s.Host, s.Timestamp);
    for (const auto& p : s.Points()) renamed.Add("late." + p.Name, p.Value, p.Type);
    samples.push_back(std::move(renamed));
  }
  auto done = std::make_shared<DoneQueue>(1);
  SendFramesToAggregator(QueueOf(CopyOf(samples)), done, peer.Address(), "", log::Logger{});
  EXPECT_TRUE(WaitDone(*done));
  std::vector<Observation> got;
  for (const std::string& d : peer.Drain()) {
    EXPECT_LE(d.size(), kPacketFrameBudget);
    auto obs = DecodeFrame(d);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    got.insert(got.end(), obs->begin(), obs->end());
  }
  ExpectSameSet(got, WithSelfMetric(CopyOf(samples), ""), true);
}

// The tap sees each sample as the wire carries it, self-metric included, in both UDP loops
// (the local stream loop's case is with the local stream tests).
TEST(SendLoops, TheTapSeesWhatTheWireCarries) {
  {
    SCOPED_TRACE("text over UDP");
    testing::UdpPeer peer;
    ExpectTheTapSeesWhatIsSent([&](auto queue, auto done, sampletap::Tap* tap) {
      SendToAggregator(queue, done, peer.Address(), "px-hoststat", log::Logger{}, {}, tap);
    });
  }
  {
    SCOPED_TRACE("binary over UDP");
    testing::UdpPeer peer;
    ExpectTheTapSeesWhatIsSent([&](auto queue, auto done, sampletap::Tap* tap) {
      SendFramesToAggregator(queue, done, peer.Address(), "px-hoststat", log::Logger{}, {}, tap);
    });
  }
}

TEST(SendLoops, TheTestClientGetsTheTextLines) {
  Sample s(3, 4);
  s.Add("a", 1, 'g');
  std::vector<Sample> one;
  one.push_back(std::move(s));
  SendToAggregator(QueueOf(std::move(one)), nullptr, "STA_test_dummy", "x", log::Logger{});
  EXPECT_EQ(TestBuffer(), "3 a 1 g\n3 agents.x.metrics_sent.count 1 c\n");
}

}  // namespace
}  // namespace px::aggregator
