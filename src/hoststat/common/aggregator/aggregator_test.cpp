#include "hoststat/common/aggregator/aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/aggregator/decoding.h"
#include "core/aggregator/test_support.h"
#include "core/clock/manual_clock.h"
#include "hoststat/checkin/recording_state.h"

namespace px::common::aggregator {
namespace {

using px::aggregator::testing::LogCapture;
using px::aggregator::testing::RestoreLog;
using px::aggregator::testing::UdpPeer;
using px::aggregator::testing::UnixPeer;
using std::chrono::milliseconds;

// A 70-byte label cannot go into a DNS query: the lookup fails here, without any traffic.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid:8034";

// Real clients on a hand-moved clock: every pause advances it.
struct FakeTime {
  FakeTime() { clock.AdvanceOnSleep(true); }
  clock::ManualClock clock;
  const clock::MonoTime start = clock.Monotonic();
  std::vector<std::string> tried;

  Probing Make() {
    Probing p = Probing::Real();
    p.newClient = [this, real = p.newClient](std::string_view address) {
      tried.emplace_back(address);
      return real(address);
    };
    p.clock = &clock;
    return p;
  }
  int Tries(const std::string& address) const {
    return static_cast<int>(std::count(tried.begin(), tried.end(), address));
  }
};

TEST(ChooseAddress, RetriesAFailingAddressForFourSecondsThenTakesTheNext) {
  RestoreLog restore;
  UdpPeer peer;
  UnixPeer listening;  // its directory holds no socket by the name used below
  const std::string nobody = listening.Path() + ".nobody";
  struct Case {
    std::string bad, why;
  };
  for (const Case& c : {Case{kUnresolvable, "lookup " + std::string(70, 'x') + ".invalid: "},
                        Case{nobody, "UnixClient.Write: cannot connect: dial unix " + nobody + ": No such file or directory"}}) {
    SCOPED_TRACE(c.bad);
    auto logs = LogCapture::Install();
    FakeTime time;
    EXPECT_EQ(chooseAddress({c.bad, peer.Address()}, time.Make()), peer.Address());
    // Tries at 0, 0.3, ... 3.9 s, and the one after the last pause (4.2 s).
    EXPECT_EQ(time.Tries(c.bad), 15);
    EXPECT_EQ(time.clock.Sleeps(), 14);
    EXPECT_GE(time.clock.Monotonic() - time.start, std::chrono::seconds(4));
    EXPECT_EQ(peer.Recv(), "");  // the probe
    EXPECT_EQ(logs->Count("Ignoring aggregator URI " + c.bad + ": " + c.why), 1);
    EXPECT_EQ(logs->Count("Using aggregator URI " + peer.Address()), 1);
  }
}

TEST(ChooseAddress, TheAllowanceIsSharedByAllAddresses) {
  RestoreLog restore;
  auto logs = LogCapture::Install();
  UdpPeer peer;
  const std::string second = std::string(71, 'y') + ".invalid:8034";
  FakeTime time;
  EXPECT_EQ(chooseAddress({kUnresolvable, second, peer.Address()}, time.Make()), peer.Address());
  EXPECT_EQ(time.Tries(kUnresolvable), 15);
  EXPECT_EQ(time.Tries(second), 1);
}

TEST(ChooseAddress, AnAddressThePlatformCannotServeIsSkippedAtOnce) {
  RestoreLog restore;
  auto logs = LogCapture::Install();
  UdpPeer peer;
  FakeTime time;
  Probing p = time.Make();
  p.newClient = [real = p.newClient](std::string_view address) {
    if (address.starts_with('/')) {
      return Result<std::unique_ptr<px::aggregator::Client>>(Error(
          ErrorCode::kUnimplemented, std::string(px::aggregator::kErrSocketTypeNotSupported)));
    }
    return real(address);
  };
  EXPECT_EQ(chooseAddress({"/var/run/aggr.sock", peer.Address()}, p), peer.Address());
  EXPECT_EQ(time.clock.Sleeps(), 0);
  EXPECT_EQ(
      logs->Count("Ignoring aggregator URI /var/run/aggr.sock: socket type not supported by OS"),
      1);
}

TEST(SendToAggregator, RunsTheChosenSenderAndReportsItsStatus) {
  RestoreLog restore;
  auto logs = LogCapture::Install();
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    UdpPeer peer;
    auto samples = std::make_shared<px::aggregator::SampleQueue>(4);
    auto done = std::make_shared<px::aggregator::DoneQueue>(1);
    telemetry::Sample s(9, ts::Now() - 2);
    s.Add("os.mem.bytes_free", 1024, telemetry::kGauge);
    ASSERT_TRUE(samples->TrySend(std::move(s)));
    samples->Close();
    auto state = std::make_shared<checkin::RecordingState>();
    std::string registered;
    SendToAggregator({peer.Address()}, binary, "px-hoststat", samples, done,
                     [&](const std::string& name) {
                       registered = name;
                       return state;
                     });
    EXPECT_EQ(registered, "aggregator.SendToAggregator");
    using Stored = std::pair<std::string, std::string>;
    EXPECT_EQ(state->History(), (std::vector<Stored>{{"OK", ""}, {"Exited", ""}}));
    chan::Unit token;
    EXPECT_EQ(done->TryRecv(token), chan::RecvStatus::kOk);

    EXPECT_EQ(peer.Recv(), "");  // the probe
    auto datagram = peer.Recv();
    ASSERT_TRUE(datagram);
    auto obs = binary ? px::aggregator::DecodeFrame(*datagram)
                      : px::aggregator::DecodeTextDatagram(*datagram);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    ASSERT_EQ(obs->size(), 2u);
    EXPECT_EQ((*obs)[0].Name, "os.mem.bytes_free");
    EXPECT_EQ((*obs)[1].Name, "agents.px_hoststat.metrics_sent.count");
    EXPECT_EQ((*obs)[1].Value, 1);
  }
}

// An aggregator that accepts but never reads: the sender's writes fail after their time limit
// instead of blocking for good, the failure is logged and shows in the status entry, and the
// sender drains its queue.
TEST(SendToAggregator, AStalledStreamAggregatorFailsWritesInsteadOfStallingThePipeline) {
  RestoreLog restore;
  auto logs = LogCapture::Install();
  px::aggregator::testing::StalledUnixPeer peer;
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
  EXPECT_NE(std::find(history.begin(), history.end(), std::make_pair(std::string("Error"), timeout)),
            history.end());
  EXPECT_EQ(history.back().first, "Exited");
  // Once the failure is reported it stays: later writes that go through do not hide it.
  EXPECT_NE(history[history.size() - 2].first, "OK");
  EXPECT_EQ(logs->Count("to aggregator: sent "), 1);
  EXPECT_EQ(logs->Count(timeout), 1);
}

TEST(SendToAggregatorDeathTest, NoUsableAddressEndsTheAgent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeTime time;
  const auto run = [&] {
    SendToAggregator(
        {kUnresolvable}, true, "px-hoststat", std::make_shared<px::aggregator::SampleQueue>(1),
        nullptr,
        [](const std::string& name) { return std::make_shared<checkin::RecordingState>(name); },
        time.Make());
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "No valid aggregator URIs");
}

}  // namespace
}  // namespace px::common::aggregator
