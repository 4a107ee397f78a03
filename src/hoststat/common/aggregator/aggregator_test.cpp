/*
 * Exercises address selection and the sender task with real clients, while a manual clock replaces
 * the waiting between retries. Unusable addresses come from a name that cannot be resolved, a
 * socket path without a listener and a client factory that reports an unsupported socket type. A
 * UDP peer on the receiving side shows both the empty probe and the metrics that follow it. The
 * death test covers the case where no address is left.
 */
#include "hoststat/common/aggregator/aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/aggregator/decoding.h"
#include "core/clock/manual_clock.h"
#include "hoststat/checkin/recording_state.h"
#include "testing/aggregator/local_streams.h"
#include "testing/aggregator/udp_peer.h"
#include "testing/base/log_capture.h"
#include "testing/base/system_files.h"
#include "testing/base/temp_dir.h"

namespace px::common::aggregator {
namespace {

using px::testing::UdpPeer;
using std::chrono::milliseconds;

// A 70-byte label cannot go into a DNS query: the lookup fails here, without any traffic.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid:8034";

// Real clients on a hand-moved clock: every pause advances it.
struct FakeTime {
  // Without this the clock would stand still during pauses and the retry loop would not reach its
  // 4 s limit.
  FakeTime() { clock.AdvanceOnSleep(true); }
  clock::ManualClock clock;
  // Declared after clock, because members are initialised in declaration order and this one reads
  // it.
  const clock::MonoTime start = clock.Monotonic();
  std::vector<std::string> tried;

  // The returned Probing points into this object, for both the clock and the list of tried
  // addresses, so the FakeTime must outlive it.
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
  UdpPeer peer;
  struct Case {
    std::string bad, why;
  };
  // Each case pairs a bad address with the start of the reason expected in the "Ignoring" log
  // line.
  std::vector<Case> cases = {{kUnresolvable, "lookup " + std::string(70, 'x') + ".invalid: "}};
  // A local stream socket where nothing listens, where the platform has them.
  const px::testing::TempDir dir;
  const std::string nobody = dir.Join("nobody.sock");
  if (px::testing::LocalStreamsSupported()) {
    cases.push_back({nobody, "UnixClient.Write: cannot connect: dial unix " + nobody + ": " +
                                 px::testing::NoSuchFileText()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    testing::LogCapture logs;
    // A fresh clock for each case, so every bad address gets the full allowance and the counts
    // start at zero.
    FakeTime time;
    EXPECT_EQ(chooseAddress({c.bad, peer.Address()}, time.Make()), peer.Address());
    // Tries at 0, 0.3, ... 3.9 s, and the one after the last pause (4.2 s).
    EXPECT_EQ(time.Tries(c.bad), 15);
    // One pause between each two tries: 14 pauses of 300 ms make 4.2 s, the first multiple of 300
    // ms that is not below 4 s.
    EXPECT_EQ(time.clock.Sleeps(), 14);
    EXPECT_GE(time.clock.Monotonic() - time.start, std::chrono::seconds(4));
    EXPECT_EQ(peer.Recv(), "");  // the probe
    EXPECT_EQ(logs->Count("Ignoring aggregator URI " + c.bad + ": " + c.why), 1);
    EXPECT_EQ(logs->Count("Using aggregator URI " + peer.Address()), 1);
  }
}

TEST(ChooseAddress, TheAllowanceIsSharedByAllAddresses) {
  testing::LogCapture logs;
  UdpPeer peer;
  // Also longer than the 63 bytes a DNS label may have, and different from the first name so that
  // its tries are counted separately.
  const std::string second = std::string(71, 'y') + ".invalid:8034";
  FakeTime time;
  EXPECT_EQ(chooseAddress({kUnresolvable, second, peer.Address()}, time.Make()), peer.Address());
  EXPECT_EQ(time.Tries(kUnresolvable), 15);
  // The first address has used up the time by 4.2 s, so this one gets its single guaranteed try
  // and no pause.
  EXPECT_EQ(time.Tries(second), 1);
}

TEST(ChooseAddress, AnAddressThePlatformCannotServeIsSkippedAtOnce) {
  testing::LogCapture logs;
  UdpPeer peer;
  FakeTime time;
  Probing p = time.Make();
  // Wraps the recording factory, which the capture copies before the assignment replaces it. Only
  // addresses that start with a slash fail, so the UDP peer is still reached through a real
  // client.
  p.newClient = [real = p.newClient](std::string_view address) {
    if (address.starts_with('/')) {
      return Result<std::unique_ptr<px::aggregator::Client>>(Error(
          ErrorCode::kUnimplemented, std::string(px::aggregator::kErrSocketTypeNotSupported)));
    }
    return real(address);
  };
  EXPECT_EQ(chooseAddress({"/var/run/aggr.sock", peer.Address()}, p), peer.Address());
  // No pause at all shows that kUnimplemented skips the retry although the whole allowance is
  // left.
  EXPECT_EQ(time.clock.Sleeps(), 0);
  EXPECT_EQ(
      logs->Count("Ignoring aggregator URI /var/run/aggr.sock: socket type not supported by OS"),
      1);
}

TEST(SendToAggregator, RunsTheChosenSenderAndReportsItsStatus) {
  testing::LogCapture logs;
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary);
    UdpPeer peer;
    auto samples = std::make_shared<px::aggregator::SampleQueue>(4);
    auto done = std::make_shared<px::aggregator::DoneQueue>(1);
    telemetry::Sample s(9, ts::Now() - 2);
    s.Add("os.mem.bytes_free", 1024, telemetry::kGauge);
    ASSERT_TRUE(samples->TrySend(std::move(s)));
    // Closing the filled queue before the call lets the sender drain it and return, so the task
    // can run on the test's own thread.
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
    // One successful write gives a single "OK"; "Exited" comes from the guard when the function
    // returns.
    EXPECT_EQ(state->History(), (std::vector<Stored>{{"OK", ""}, {"Exited", ""}}));
    chan::Unit token;
    // The queue has room for one token, so the task could send it with nobody receiving yet.
    EXPECT_EQ(done->TryRecv(token), chan::RecvStatus::kOk);

    EXPECT_EQ(peer.Recv(), "");  // the probe
    auto datagram = peer.Recv();
    ASSERT_TRUE(datagram);
    auto obs = binary ? px::aggregator::DecodeFrame(*datagram)
                      : px::aggregator::DecodeTextDatagram(*datagram);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    // The sender adds a counter of its own to the one metric queued. Its name carries the agent
    // name with the hyphen turned into an underscore, and its value of 1 counts the queued metric.
    ASSERT_EQ(obs->size(), 2u);
    EXPECT_EQ((*obs)[0].Name, "os.mem.bytes_free");
    EXPECT_EQ((*obs)[1].Name, "agents.px_hoststat.metrics_sent.count");
    EXPECT_EQ((*obs)[1].Value, 1);
  }
}

TEST(SendToAggregatorDeathTest, NoUsableAddressEndsTheAgent) {
  // The threadsafe style runs the test binary again for the child, and does not merely fork a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeTime time;
  const auto run = [&] {
    SendToAggregator(
        {kUnresolvable}, true, "px-hoststat", std::make_shared<px::aggregator::SampleQueue>(1),
        nullptr,
        [](const std::string& name) { return std::make_shared<checkin::RecordingState>(name); },
        time.Make());
  };
  // The retries run on the manual clock, so the child gets to the fatal log without waiting 4 s.
  // The null done queue is never touched on this path.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "No valid aggregator URIs");
}

}  // namespace
}  // namespace px::common::aggregator
