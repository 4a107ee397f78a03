#include "hoststat/afd/disk_stall.h"

#include <gtest/gtest.h>

#include <deque>

namespace px::hoststat::afd {
namespace {

using api_client::Event;

// Reports the severities it is given, one per update; 0 means no fault.
class ScriptedDetector : public detector::Detector {
 public:
  explicit ScriptedDetector(std::deque<double>* script) : script_(script) {}
  std::optional<px::afd::Fault> Update(double, double) override {
    if (script_->empty()) return std::nullopt;
    double s = script_->front();
    script_->pop_front();
    if (s == 0) return std::nullopt;
    return px::afd::Fault{"stall", 0, s, "scripted"};
  }

 private:
  std::deque<double>* script_;
};

// One disk-I/O sample: running totals of operations, busy and weighted busy time.
telemetry::Sample diskSample(ts::Ts second, const std::string& disk, double ops, double busyUs,
                             double weightedUs) {
  telemetry::Sample s(7, second);
  s.Add("os.disk." + disk + ".tput", ops, telemetry::kDerive);
  s.Add("os.disk." + disk + ".total_io_us", busyUs, telemetry::kDerive);
  s.Add("os.disk." + disk + ".weighted_io_us", weightedUs, telemetry::kDerive);
  return s;
}

struct Fixture {
  chan::Chan<Event> faults{5};
  chan::Chan<Event> events{10};
  std::deque<double> script;
  int registries = 0;
  DiskStallSettings settings(bool scripted) {
    DiskStallSettings st;
    st.host = 4242;
    if (scripted) {
      st.setUpRegistry = [this](px::afd::FaultDetector& fd) {
        registries++;
        fd.Add("stall:disk", std::make_unique<ScriptedDetector>(&script));
      };
    }
    return st;
  }
};

TEST(DiskStall, AThreeSecondStallIsOneFaultWhenItOpensAndOneEventWhenItCloses) {
  Fixture f;
  f.script = {0, 7, 9, 8, 0};
  DiskStallDetector d(f.settings(true), f.faults, f.events);

  // Busy 1 s per second with 20 s weighted: 20 operations in progress on average.
  auto sample = [](int i) { return diskSample(1000 + i, "sda", 100.0 * i, 1e6 * i, 2e7 * i); };
  auto s0 = sample(0);
  d.detect(s0);
  EXPECT_EQ(s0.Get("os.disk.sda.avg_ios_in_progress"), 0);  // no earlier reading yet

  auto s1 = sample(1);
  d.detect(s1);
  EXPECT_EQ(s1.Get("os.disk.sda.avg_ios_in_progress"), 20);
  ASSERT_EQ(f.faults.Len(), 1u);
  Event opened = *f.faults.TryRecv();
  EXPECT_EQ(opened.Start, 1001u);
  EXPECT_EQ(opened.Host, 4242u);
  EXPECT_EQ(opened.Type, "Disk Device Stall");
  EXPECT_EQ(opened.Category, "stall:disk");
  EXPECT_EQ(opened.Metric, "os.disk.sda.tput");
  EXPECT_EQ(opened.Level, "warn");
  EXPECT_EQ(opened.Duration, 1);
  EXPECT_EQ(opened.Score, 7);
  EXPECT_EQ(opened.Message, "Disk Stall - Device sda, Duration 1.000000, Severity 7.000000");
  EXPECT_EQ(opened.Meta, "");

  for (int i = 2; i <= 3; i++) {
    auto s = sample(i);
    d.detect(s);
    EXPECT_FALSE(s.Has("os.disk.sda.pelorix_faults"));
  }
  EXPECT_EQ(f.faults.Len(), 0u);
  EXPECT_EQ(f.events.Len(), 0u);

  auto s4 = sample(4);
  d.detect(s4);
  ASSERT_EQ(f.events.Len(), 1u);
  Event closed = *f.events.TryRecv();
  EXPECT_EQ(closed.UUID, opened.UUID);
  EXPECT_EQ(closed.Start, 1001u);
  EXPECT_EQ(closed.Duration, 3);
  EXPECT_EQ(closed.Score, 9);
  EXPECT_EQ(closed.Message, "Disk Stall - Device sda, Duration 3.000000, Severity 9.000000");
  EXPECT_EQ(closed.Meta, R"({"device":"sda","metrics":["os.disk.sda.avg_ios_in_progress"]})");
  EXPECT_EQ(s4.Get("os.disk.sda.pelorix_faults"), 1);
  EXPECT_EQ(s4.Points().back().Type, telemetry::kCount);
  EXPECT_EQ(f.faults.Len(), 0u);
}

TEST(DiskStall, DisksNeedBothTimeCountersAndEachHasItsOwnRegistry) {
  Fixture f;
  DiskStallDetector d(f.settings(true), f.faults, f.events);
  telemetry::Sample s = diskSample(1, "sda", 1, 1, 1);
  s.Add("os.disk.sdb.tput", 1, telemetry::kDerive);
  s.Add("os.disk.sdb.total_io_us", 1, telemetry::kDerive);  // no weighted time
  s.Add("os.disk.sdc.tput", 1, telemetry::kDerive);
  s.Add("os.disk.sdc.total_io_us", 1, telemetry::kDerive);
  s.Add("os.disk.sdc.weighted_io_us", 1, telemetry::kDerive);
  s.Add("os.disk.tput", 5, telemetry::kDerive);  // a total, not a disk
  d.detect(s);
  EXPECT_TRUE(s.Has("os.disk.sda.avg_ios_in_progress"));
  EXPECT_FALSE(s.Has("os.disk.sdb.avg_ios_in_progress"));
  EXPECT_TRUE(s.Has("os.disk.sdc.avg_ios_in_progress"));
  EXPECT_EQ(f.registries, 2);
}

TEST(DiskStall, DisabledDetectionStillAddsTheConcurrencyPoint) {
  Fixture f;
  auto st = f.settings(true);
  st.disableDiskFaultDetection = true;
  f.script = {9, 9, 9, 0, 0};
  DiskStallDetector d(st, f.faults, f.events);
  for (int i = 0; i < 5; i++) {
    auto s = diskSample(10 + i, "nvme0n1", 50.0 * i, 5e5 * i, 5e6 * i);
    d.detect(s);
    EXPECT_EQ(s.Get("os.disk.nvme0n1.avg_ios_in_progress"), i == 0 ? 0 : 10) << i;
  }
  EXPECT_EQ(f.script.size(), 5u);  // the registry was never fed
  EXPECT_EQ(f.faults.Len() + f.events.Len(), 0u);
}

TEST(DiskStall, RealDetectorWarmsUpThenReportsAStall) {
  Fixture f;
  DiskStallDetector d(f.settings(false), f.faults, f.events);
  double ops = 0, busy = 0, weighted = 0;
  ts::Ts second = 5000;
  auto step = [&](double tput, double conc) {
    ops += tput;
    busy += 1e6;
    weighted += conc * 1e6;
    auto s = diskSample(second++, "sda", ops, busy, weighted);
    d.detect(s);
    return s;
  };
  // Whatever the values during the first 31 samples, nothing is reported.
  for (int i = 0; i < 32; i++) step(i % 2 ? 0 : 5000, i % 2 ? 500 : 0);
  EXPECT_EQ(f.faults.Len(), 0u);
  // The same wild series again: a normal disk from here on, until it stalls.
  for (int i = 0; i < 400; i++) step(1000 + 20 * (i % 3), 20 + (i % 2));
  // The wild start is still in the models' error measures (the upper concurrency error decays
  // only with values above the forecast): a steady disk stays quiet, a clear stall is seen.
  while (f.faults.TryRecv()) {
  }
  while (f.events.TryRecv()) {
  }
  for (int i = 0; i < 100; i++) step(1000 + 20 * (i % 3), 20 + (i % 2));
  EXPECT_EQ(f.faults.Len() + f.events.Len(), 0u);
  step(100, 200);
  ASSERT_EQ(f.faults.Len(), 1u);
  step(1000, 20);
  ASSERT_EQ(f.events.Len(), 1u);
  EXPECT_EQ(f.events.TryRecv()->Duration, 1);
}

}  // namespace
}  // namespace px::hoststat::afd
