#include "core/sampletap/sample_tap.h"

#include <gtest/gtest.h>

#include <thread>

namespace px::sampletap {
namespace {

telemetry::Sample sampleAt(ts::Ts second) {
  telemetry::Sample s(7, second);
  s.Add("os.cpu.util_pml", second, telemetry::kGauge);
  return s;
}

TEST(Tap, EveryOutputGetsEverySampleUntilItsQueueIsFull) {
  Tap tap;
  auto roomy = tap.Attach("roomy", 10);
  auto tight = tap.Attach("tight", 2);
  for (ts::Ts t = 1; t <= 5; ++t) tap.Publish(sampleAt(t));

  EXPECT_EQ(roomy->Dropped(), 0u);
  EXPECT_EQ(roomy->C().Len(), 5u);
  EXPECT_EQ(tight->Dropped(), 3u);
  ASSERT_EQ(tight->C().Len(), 2u);
  // The full queue kept the oldest copies, in order, unchanged.
  EXPECT_EQ((*tight->C().Recv())->Timestamp, 1u);
  SharedSample second = *tight->C().Recv();
  EXPECT_EQ(second->Timestamp, 2u);
  EXPECT_EQ(second->Get("os.cpu.util_pml"), 2);
  EXPECT_EQ(second->Host, 7u);
}

TEST(Tap, CloseEndsEveryOutputAndOutputsAttachedLaterStartClosed) {
  Tap tap;
  auto early = tap.Attach("early", 4);
  tap.Publish(sampleAt(1));
  tap.Close();
  EXPECT_TRUE(early->C().Recv().has_value());  // what was queued is still read
  EXPECT_FALSE(early->C().Recv().has_value());
  auto late = tap.Attach("late", 4);
  EXPECT_FALSE(late->C().Recv().has_value());
}

// The sender publishes while outputs attach and read: nothing blocks, every copy is either
// read or counted as dropped.
TEST(Tap, PublishingNeverWaitsForReaders) {
  Tap tap;
  auto out = tap.Attach("reader", 3);
  constexpr int kSamples = 2000;
  std::uint64_t read = 0;
  std::thread reader([&] {
    while (out->C().Recv()) ++read;
  });
  std::thread attacher([&] {
    for (int i = 0; i < 50; ++i) (void)tap.Attach("idle", 1);
  });
  for (int i = 0; i < kSamples; ++i) tap.Publish(sampleAt(static_cast<ts::Ts>(i)));
  attacher.join();
  tap.Close();
  reader.join();
  EXPECT_EQ(read + out->Dropped(), static_cast<std::uint64_t>(kSamples));
}

}  // namespace
}  // namespace px::sampletap
