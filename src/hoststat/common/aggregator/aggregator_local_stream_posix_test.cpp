// The sender over a local stream socket (POSIX).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "hoststat/checkin/recording_state.h"
#include "hoststat/common/aggregator/aggregator.h"
#include "testing/aggregator/unix_peer.h"
#include "testing/base/log_capture.h"

namespace px::common::aggregator {
namespace {

// An aggregator that accepts but never reads: the sender's writes fail after their time limit
// instead of blocking for good, the failure is logged and shows in the status entry, and the
// sender drains its queue.
TEST(SendToAggregator, AStalledStreamAggregatorFailsWritesInsteadOfStallingThePipeline) {
  testing::LogCapture logs;
  px::testing::UnixPeer peer(px::testing::UnixPeer::Mode::kStalled);
  // About 400 KB of frames: more than the socket buffers of one connection take.
  auto samples = std::make_shared<px::aggregator::SampleQueue>(30);
  for (int k = 0; k < 30; ++k) {
    telemetry::Sample s(9, ts::Now());
    for (int i = 0; i < 400; ++i) s.Add("os.big.metric_number_" + std::to_string(i), i, 'g');
    ASSERT_TRUE(samples->TrySend(std::move(s)));
  }
  samples->Close();
  auto done = std::make_shared<px::aggregator::DoneQueue>(1);
  auto state = std::make_shared<checkin::RecordingState>();
  std::thread sender([&] {
    SendToAggregator({peer.Path()}, true, "px-hoststat", samples, done,
                     [&](const std::string&) { return state; });
  });
  chan::Unit token;
  const bool finished = done->RecvFor(token, std::chrono::seconds(30)) == chan::RecvStatus::kOk;
  // A sender stuck in its write fails here (and the test program ends on the joinable thread).
  ASSERT_TRUE(finished);
  sender.join();
  const auto history = state->History();
  const std::string timeout = "write unix " + peer.Path() + ": i/o timeout";
  EXPECT_NE(
      std::find(history.begin(), history.end(), std::make_pair(std::string("Error"), timeout)),
      history.end());
  EXPECT_EQ(history.back().first, "Exited");
  // Once the failure is reported it stays: later writes that go through do not hide it.
  EXPECT_NE(history[history.size() - 2].first, "OK");
  EXPECT_EQ(logs->Count("to aggregator: sent "), 1);
  EXPECT_EQ(logs->Count(timeout), 1);
}

}  // namespace
}  // namespace px::common::aggregator
