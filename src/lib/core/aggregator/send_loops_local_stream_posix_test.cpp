// The send loops over a real local stream socket (POSIX).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "core/aggregator/decoding.h"
#include "core/aggregator/sender.h"
#include "testing/aggregator/send_checks.h"
#include "testing/aggregator/unix_peer.h"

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

// Everything sent is read back as one byte stream and split again by the length fields, so a frame
// cut or joined wrongly shows up as an error, as leftover bytes or as a differing set.
TEST(SendLoops, BinaryOverALocalStreamComesBackIdentical) {
  testing::UnixPeer peer;
  std::vector<Sample> samples = SomeSamples(ts::Now());
  Sample big(7, 8);  // more than one 7735-byte frame
  // Records take 10 + 21 bytes plus the digits of i, 13490 bytes in all, so this sample needs at
  // least two frames.
  for (int i = 0; i < 400; ++i) big.Add("os.big.metric_number_" + std::to_string(i), i, 'd');
  samples.push_back(std::move(big));
  auto done = std::make_shared<DoneQueue>(1);
  SendFramesToAggregator(QueueOf(CopyOf(samples)), done, peer.Path(), "px-hoststat", log::Logger{});
  EXPECT_TRUE(WaitDone(*done));
  ASSERT_TRUE(peer.WaitClosed(1));
  const auto conns = peer.Connections();
  ASSERT_EQ(conns.size(), 1u);
  FrameStreamDecoder d;
  d.Feed(conns[0]);
  std::vector<Observation> got;
  int frames = 0;
  for (;;) {
    auto next = d.Next();
    ASSERT_TRUE(next.ok()) << next.error().Text();
    // The whole stream was fed at once, so an empty result means no complete frame is left; the
    // Buffered check below then rules out a partial one.
    if (!*next) break;
    ++frames;
    got.insert(got.end(), (*next)->begin(), (*next)->end());
  }
  EXPECT_EQ(d.Buffered(), 0u);
  EXPECT_GE(frames, 5);
  ExpectSameSet(got, WithSelfMetric(CopyOf(samples), "px-hoststat"), true);
}

// The tap sees each sample as the local stream carries it, self-metric included.
TEST(SendLoops, TheTapSeesWhatALocalStreamCarries) {
  testing::UnixPeer peer;
  ExpectTheTapSeesWhatIsSent([&](auto queue, auto done, sampletap::Tap* tap) {
    SendFramesToAggregator(queue, done, peer.Path(), "px-hoststat", log::Logger{}, {}, tap);
  });
}

TEST(SendLoops, TextOverALocalStreamIsAProgrammingError) {
  testing::UnixPeer peer;
  try {
    // The panic is expected from the call itself, so no done queue is passed; a normal return runs
    // into FAIL.
    SendToAggregator(QueueOf({}), nullptr, peer.Path(), "", log::Logger{});
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "plain over unix socket not yet supported");
  }
}

}  // namespace
}  // namespace px::aggregator
