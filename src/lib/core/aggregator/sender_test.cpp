/*
 * Checks the send path piece by piece, from the self-metric and the throttles to the writers and
 * the pacer. Writers send into a RecordingClient, whose writes are decoded and compared with the
 * points that went in; failWith and shortBy make those writes fail. Where a result depends on
 * time, the test passes the instant itself or moves a ManualClock, so the limits are hit exactly.
 * The pacer tests record the hosts of released samples, which shows both what went out and in
 * which order.
 */
#include "core/aggregator/sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/panic.h"
#include "core/aggregator/decoding.h"
#include "core/aggregator/frame_encoding.h"
#include "core/aggregator/frame_writer.h"
#include "core/aggregator/packet_pacer.h"
#include "core/aggregator/send_support.h"
#include "core/aggregator/text_encoding.h"
#include "core/aggregator/text_writer.h"
#include "core/clock/manual_clock.h"
#include "testing/aggregator/recording_client.h"
#include "testing/aggregator/send_checks.h"
#include "testing/base/log_capture.h"

namespace px::aggregator {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using telemetry::Observation;
using telemetry::Sample;
using testing::RecordingClient;

// Pads every name to nameLength, so that encoded sizes can be worked out by hand. resize also
// cuts, so a length too short for the number would make names collide. The values 0, 1.5, 3 and so
// on mix whole and fractional numbers.
Sample sampleOf(std::uint64_t host, ts::Ts t, int points, std::size_t nameLength = 40) {
  Sample s(host, t);
  for (int i = 0; i < points; ++i) {
    std::string name = "os.m" + std::to_string(i);
    name.resize(nameLength, 'x');
    s.Add(name, i * 1.5, telemetry::kGauge);
  }
  return s;
}

// What a sample should come out as: its points, with host and second.
std::vector<Observation> expected(const Sample& s) {
  std::vector<Observation> out = s.GetObservations();
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  return out;
}

TEST(SelfMetric, NameAndValue) {
  EXPECT_EQ(selfMetricName("px-hoststat"), "agents.px_hoststat.metrics_sent.count");
  EXPECT_EQ(selfMetricName(""), "");
  Sample s = sampleOf(1, 2, 3);
  addSelfMetric(s, selfMetricName("px-hoststat"));
  EXPECT_EQ(s.GetNumMetrics(), 4);
  EXPECT_EQ(s.Get("agents.px_hoststat.metrics_sent.count"), 3);
  EXPECT_EQ(s.Points().back().Type, telemetry::kCount);
  // The two cases that add nothing: a sample without points, and an empty name.
  Sample empty(1, 2);
  addSelfMetric(empty, "agents.a.metrics_sent.count");
  Sample unnamed = sampleOf(1, 2, 3);
  addSelfMetric(unnamed, "");
  EXPECT_EQ(empty.GetNumMetrics(), 0);
  EXPECT_EQ(unnamed.GetNumMetrics(), 3);
}

TEST(ErrorThrottle, FirstThenOncePerMinute) {
  errorThrottle th;
  const std::chrono::steady_clock::time_point t0{};
  EXPECT_TRUE(th.Allow(t0));
  EXPECT_FALSE(th.Allow(t0 + seconds(1)));
  // Exactly 60 s is still refused; the gap has to be longer.
  EXPECT_FALSE(th.Allow(t0 + seconds(60)));
  EXPECT_TRUE(th.Allow(t0 + seconds(61)));
  // Measured from the call let through at 61 s, so only 59 s have passed.
  EXPECT_FALSE(th.Allow(t0 + seconds(120)));
}

TEST(WriteOutcome, ReportsTheFirstSuccessEachFailureSpellAndRecoveryAfterAQuietMinute) {
  writeOutcome outcome;
  std::vector<std::string> reports;
  outcome.SetReport([&](const Error& e) { reports.push_back(!e.ok() ? e.Text() : "ok"); });
  const std::chrono::steady_clock::time_point t0{};
  outcome.Note(Error(), t0);
  outcome.Note(Error(), t0 + seconds(1));
  outcome.Note(Error("timeout"), t0 + seconds(2));
  // Not reported, as the spell is already known, but it moves the last failure to 3 s, from where
  // the quiet minute now counts.
  outcome.Note(Error("timeout"), t0 + seconds(3));
  outcome.Note(Error(), t0 + seconds(4));   // works again, but failed a moment ago
  // 63 - 3 is exactly 60 s, which is still held back; the second "ok" comes from the note at 64 s.
  outcome.Note(Error(), t0 + seconds(63));  // a minute without failures
  outcome.Note(Error(), t0 + seconds(64));
  // The recovery ended the failure spell, so this failure is reported at once.
  outcome.Note(Error("refused"), t0 + seconds(65));
  EXPECT_EQ(reports, (std::vector<std::string>{"ok", "timeout", "ok", "refused"}));
}

TEST(TextWriter, LongSamplesGoOutInSeveralDatagrams) {
  RecordingClient client;
  textWriter w(client, log::Logger{});
  const Sample s = sampleOf(42, 7, 25);  // lines of 52 or 53 bytes
  w.Send(s);
  // 25 lines of at least 52 bytes make 1300 bytes or more, too much for two datagrams of about
  // 508.
  ASSERT_GE(client.writes.size(), 3u);
  std::vector<Observation> got;
  for (std::size_t i = 0; i < client.writes.size(); ++i) {
    const std::string& d = client.writes[i];
    const bool last = i + 1 == client.writes.size();
    // Only the sample's last datagram ends in a newline.
    EXPECT_EQ(d.back() == '\n', last) << i;
    if (!last) {
      EXPECT_GE(d.size(), kTextDatagramThreshold);
      // A datagram may pass the threshold by less than one line, and the longest line here has 53
      // bytes.
      EXPECT_LT(d.size(), kTextDatagramThreshold + 53);
    }
    auto obs = DecodeTextDatagram(d);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    got.insert(got.end(), obs->begin(), obs->end());
  }
  testing::ExpectSameSet(got, expected(s), false);

  // A sample without points must not cause an empty datagram.
  client.writes.clear();
  w.Send(Sample(42, 7));
  EXPECT_TRUE(client.writes.empty());
}

TEST(TextWriter, LogsOnlyTheLastDatagramsFailureOncePerMinute) {
  testing::LogCapture logs;
  RecordingClient client;
  client.failWith = Error("boom");
  clock::ManualClock clock;
  textWriter w(client, log::Logger{}, clock);
  w.Send(sampleOf(1, 2, 25));  // several datagrams, one line logged
  // At 30 s the failure falls within the minute and stays unlogged; the next one, at 61 s, gives
  // the second line.
  clock.Advance(seconds(30));
  w.Send(sampleOf(1, 2, 1));
  clock.Advance(seconds(31));
  w.Send(sampleOf(1, 2, 1));
  EXPECT_EQ(logs->Count("error sending message to aggregator: boom"), 2);
  EXPECT_EQ(logs->Lines().size(), 2u);
}

TEST(FrameWriter, SplitsASampleIntoWellFormedFrames) {
  RecordingClient client;
  frameWriter w(client, kPacketFrameBudget, log::Logger{});
  const Sample s = sampleOf(42, 7, 30);
  w.Send(s);
  // With 40-byte names a frame takes 16 bytes plus 50 for each point: 66 for one, 466 for nine. A
  // tenth point would make 516, over the 508 a datagram may have.
  ASSERT_EQ(client.writes.size(), 4u);  // 9 + 9 + 9 + 3
  std::vector<Observation> got;
  for (const std::string& frame : client.writes) {
    EXPECT_LE(frame.size(), kPacketFrameBudget);
    auto obs = DecodeFrame(frame);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    got.insert(got.end(), obs->begin(), obs->end());
  }
  testing::ExpectSameSet(got, expected(s), true);
  EXPECT_EQ(client.resets, 0);
}

TEST(FrameWriter, FailedFramesAreDroppedResetAndLoggedOncePerMinute) {
  testing::LogCapture logs;
  clock::ManualClock clock;
  RecordingClient failing;
  failing.failWith = Error("boom");
  frameWriter w(failing, kPacketFrameBudget, log::Logger{}, clock);
  w.Send(sampleOf(1, 2, 12));  // two frames, both fail
  EXPECT_EQ(failing.writes.size(), 2u);
  // Each failed frame resets the client, while only the first of the two is logged.
  EXPECT_EQ(failing.resets, 2);
  clock.Advance(seconds(61));
  w.Send(sampleOf(1, 2, 1));

  // A new writer on the same clock: its throttle starts fresh, so its first failure is logged
  // although no time has passed.
  RecordingClient shortWrites;
  // The client takes 460 of the 466 bytes and returns no error. A short write counts as a failure
  // all the same, with a reset and a log line that shows <nil> as the error.
  shortWrites.shortBy = 6;
  frameWriter s(shortWrites, kPacketFrameBudget, log::Logger{}, clock);
  s.Send(sampleOf(1, 2, 9));
  EXPECT_EQ(shortWrites.resets, 1);

  const auto lines = logs->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(
      lines[0].find("error sending binbuf (9 obs 466 bytes) to aggregator: sent 0 bytes- boom"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("(1 obs 66 bytes) to aggregator: sent 0 bytes- boom"), std::string::npos);
  EXPECT_NE(lines[2].find("(9 obs 466 bytes) to aggregator: sent 460 bytes- <nil>"),
            std::string::npos)
      << lines[2];
}

TEST(FrameWriter, ANameTooLongForARecordIsDroppedAlone) {
  testing::LogCapture logs;
  RecordingClient client;
  frameWriter w(client, kStreamFrameBudget, log::Logger{});
  Sample s(1, 2);
  s.Add("before", 1, telemetry::kGauge);
  // One byte over the limit, placed between two good points to show that both neighbours survive.
  s.Add(std::string(256, 'l'), 2, telemetry::kGauge);
  s.Add("after", 3, telemetry::kGauge);
  w.Send(s);
  std::vector<Observation> got;
  for (const std::string& frame : client.writes) {
    auto obs = DecodeFrame(frame);
    ASSERT_TRUE(obs.ok()) << obs.error().Text();
    got.insert(got.end(), obs->begin(), obs->end());
  }
  testing::ExpectSameSet(got, {{1, "after", 3, 'g', 2}, {1, "before", 1, 'g', 2}}, true);
  EXPECT_EQ(logs->Count("its name is 256 bytes long, more than 255"), 1);
}

// ---- pacing of the datagram sender, on a hand-set wall clock ----

class PacerTest : public ::testing::Test {
 protected:
  static constexpr ts::Ts kSecond = 1700000000;
  // The instant `ms` milliseconds into kSecond + offset.
  static PacketPacer::Clock::time_point at(int ms, int offset = 0) {
    return PacketPacer::Clock::time_point(seconds(kSecond + offset) + milliseconds(ms));
  }
  // Samples are told apart by their host.
  PacketPacer pacer{[this](const Sample& s) { sent.push_back(s.Host); }};
  std::vector<std::uint64_t> sent;
};

TEST_F(PacerTest, ASampleOfAnEarlierSecondGoesOutAtOnce) {
  // The sample's own second is already over, so there is nothing left to spread it across.
  pacer.OnSample(sampleOf(1, kSecond - 1, 3), at(100));
  EXPECT_EQ(sent, std::vector<std::uint64_t>{1});
  EXPECT_EQ(pacer.Pending(), 0u);
}

TEST_F(PacerTest, ASampleOfTheCurrentSecondWaitsForATick) {
  pacer.OnSample(sampleOf(1, kSecond, 3), at(100));
  EXPECT_TRUE(sent.empty());
  pacer.OnTick(at(20));  // within the first 29 ms: no release
  EXPECT_TRUE(sent.empty());
  pacer.OnTick(at(129));
  EXPECT_EQ(sent, std::vector<std::uint64_t>{1});
  EXPECT_EQ(pacer.Pending(), 0u);
}

TEST_F(PacerTest, ASampleLateInItsSecondReleasesEverythingPendingFirst) {
  pacer.OnSample(sampleOf(1, kSecond, 100), at(100));
  pacer.OnSample(sampleOf(2, kSecond, 200), at(200));
  // 800 ms lies past the 725 ms used for spreading. The held samples go first, which keeps the
  // order of arrival.
  pacer.OnSample(sampleOf(3, kSecond, 5), at(800));
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(pacer.Pending(), 0u);
}

TEST_F(PacerTest, ThePointsHeldInASecondAreFoldedIntoTheAverageOnceTheSecondIsOver) {
  pacer.OnSample(sampleOf(1, kSecond, 100), at(100));
  pacer.OnSample(sampleOf(2, kSecond, 200), at(200));
  pacer.OnSample(sampleOf(3, kSecond, 5), at(800));  // sent at once, not held
  pacer.OnTick(at(900));
  // The second is still running, so the average keeps its starting value of 100.
  EXPECT_DOUBLE_EQ(pacer.Avg(), 100);
  pacer.OnTick(at(10, 1));
  // 300 points were held, 100 + 200; the 5 sent at once do not count. The new value weighs 1 in
  // 15: (300 + 1400) / 15 = 113.33.
  EXPECT_DOUBLE_EQ(pacer.Avg(), (300 + 14 * 100.0) / 15);
  // Once only; a second in which nothing was held leaves it as it is.
  pacer.OnTick(at(500, 1));
  pacer.OnSample(sampleOf(4, kSecond + 3, 60), at(100, 3));
  EXPECT_DOUBLE_EQ(pacer.Avg(), (300 + 14 * 100.0) / 15);
  // Folds in the 60 points held in second 3: (60 + 14 * 113.33) / 15 = 109.78. The empty seconds
  // between do not pull the average down.
  pacer.OnTick(at(5, 4));
  EXPECT_DOUBLE_EQ(pacer.Avg(), (60 + 14 * (300 + 14 * 100.0) / 15) / 15);
}

TEST_F(PacerTest, TicksReleaseInProportionToTheSecondWithACap) {
  for (std::uint64_t h = 1; h <= 10; ++h) pacer.OnSample(sampleOf(h, kSecond, 5), at(10));
  // 1 ms of pacing: nothing due yet, but every tick releases at least one sample.
  pacer.OnTick(at(30));
  EXPECT_EQ(sent, std::vector<std::uint64_t>{1});
  // Half of the 725 ms: 50 of the usual 100 points are due, but a tick releases at most 6 %
  // (6 points): samples go out until 6 more points have been sent.
  pacer.OnTick(at(29 + 362, 0) + std::chrono::microseconds(500));
  // Sample 2 brings this tick to 5 points, short of 6, so sample 3 goes too and the tick ends at
  // 10.
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 3}));
  // The same instant again: the cap holds for one tick, so another tick lets out two more samples.
  pacer.OnTick(at(29 + 362, 0) + std::chrono::microseconds(500));
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  // Past 725 ms everything left goes, in order.
  pacer.OnTick(at(726));
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(PacerTest, ReleasingByDueCountWhenBelowTheCap) {
  for (std::uint64_t h = 1; h <= 4; ++h) pacer.OnSample(sampleOf(h, kSecond, 1), at(10));
  // 29 ms of pacing: 4 points of the usual 100 are due (below the cap of 6).
  pacer.OnTick(at(58));
  // 29 / 725 of 100 points is 4, which is all four one-point samples.
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // With nothing pending, ReleaseAll sends nothing a second time.
  pacer.ReleaseAll();
  EXPECT_EQ(sent.size(), 4u);
}

}  // namespace
}  // namespace px::aggregator
