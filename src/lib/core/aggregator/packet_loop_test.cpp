#include "core/aggregator/packet_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace px::aggregator {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Steady = PacketLoopIO::Steady;
using Wall = PacketPacer::Clock;

constexpr std::uint32_t kFirstSecond = 1700000000;

// A scripted queue on a simulated clock: samples arrive at set instants, and a wait for a
// deadline with nothing due before it moves the clock to the deadline. Once the script is
// used up the queue reads as closed.
class ScriptedIO : public PacketLoopIO {
 public:
  void Arrive(Wall::time_point at, telemetry::Sample s) {
    arrivals_.emplace_back(at, std::move(s));
  }
  chan::RecvStatus Next(telemetry::Sample& out,
                        std::optional<Steady::time_point> deadline) override {
    if (arrivals_.empty()) return chan::RecvStatus::kClosed;
    const Steady::time_point due = toSteady(arrivals_.front().first);
    if (deadline && due > *deadline) {
      now_ = std::max(now_, *deadline);
      return chan::RecvStatus::kEmpty;
    }
    now_ = std::max(now_, due);
    out = std::move(arrivals_.front().second);
    arrivals_.pop_front();
    return chan::RecvStatus::kOk;
  }
  Steady::time_point SteadyNow() override { return now_; }
  Wall::time_point WallNow() override {
    return Wall::time_point(seconds(kFirstSecond)) +
           std::chrono::duration_cast<Wall::duration>(now_ - Steady::time_point{});
  }

 private:
  static Steady::time_point toSteady(Wall::time_point t) {
    return Steady::time_point{} + std::chrono::duration_cast<Steady::duration>(
                                      t - Wall::time_point(seconds(kFirstSecond)));
  }
  std::deque<std::pair<Wall::time_point, telemetry::Sample>> arrivals_;
  Steady::time_point now_{};
};

Wall::time_point at(std::uint32_t second, int ms) {
  return Wall::time_point(seconds(second) + milliseconds(ms));
}

telemetry::Sample sampleOf(std::uint32_t second, int points, std::uint64_t id) {
  telemetry::Sample s(id, second);
  for (int i = 0; i < points; ++i) s.Add("p" + std::to_string(i), i, telemetry::kGauge);
  return s;
}

struct Release {
  std::uint32_t second;  // the sample's second
  std::uint64_t id;
  Wall::time_point when;
  double avg;  // the pacer's average at that moment
};

// An hour of samples: every second eight collectors hand in samples within the first 20 ms, of
// a volume that changes from second to second; every ten minutes one sample comes late in its
// second and one of an earlier second; the last five minutes have a steady volume.
TEST(PacketLoop, SpreadsEverySecondOverTheTicksAndAveragesThePointsOfASecond) {
  constexpr int kSeconds = 3600;
  constexpr int kPerSecond = 8;
  ScriptedIO io;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> perSample(8, 50);
  std::map<std::uint32_t, int> volume;  // points held in each second
  std::uint64_t id = 0;
  std::set<std::uint64_t> immediate;  // samples that must go out at once
  for (int k = 0; k < kSeconds; ++k) {
    const std::uint32_t sec = kFirstSecond + k;
    const int n = k >= kSeconds - 300 ? 40 : perSample(rng);
    for (int i = 0; i < kPerSecond; ++i) {
      io.Arrive(at(sec, 2 + 2 * i), sampleOf(sec, n, ++id));
      volume[sec] += n;
    }
    if (k % 600 == 599) {
      io.Arrive(at(sec, 800), sampleOf(sec, 5, ++id));
      immediate.insert(id);
      io.Arrive(at(sec, 900), sampleOf(sec - 3, 5, ++id));
      immediate.insert(id);
    }
  }
  const auto [minV, maxV] = std::minmax_element(
      volume.begin(), volume.end(), [](auto& a, auto& b) { return a.second < b.second; });

  std::vector<Release> released;
  PacketPacer pacer([&](const telemetry::Sample& s) {
    released.push_back({s.Timestamp, s.Host, io.WallNow(), pacer.Avg()});
  });
  RunPacketLoop(io, pacer, "", milliseconds(13));
  ASSERT_EQ(released.size(), id);

  std::map<std::uint32_t, std::set<Wall::time_point>> instants;  // of held samples, per second
  for (const Release& r : released) {
    SCOPED_TRACE(::testing::Message() << "sample " << r.id << " of second " << r.second);
    ASSERT_GE(r.avg, minV->second);
    ASSERT_LE(r.avg, maxV->second);
    if (immediate.count(r.id)) {
      ASSERT_LT(r.when - at(r.second, 0), seconds(4));
      continue;
    }
    if (r.second == kFirstSecond + kSeconds - 1) continue;  // released when the queue closed
    ASSERT_GT(r.when, at(r.second, 29));
    ASSERT_LT(r.when, at(r.second, 725));
    instants[r.second].insert(r.when);
  }
  for (const auto& [sec, when] : instants) {
    // A tick releases about 6 % of the usual volume, a sample here is 3 to 20 %.
    ASSERT_GE(when.size(), 4u) << "second " << sec;
  }
  // After five steady minutes the average is that volume.
  EXPECT_NEAR(released.back().avg, 8 * 40, 1);
}

}  // namespace
}  // namespace px::aggregator
