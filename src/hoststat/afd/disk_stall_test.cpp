#include "hoststat/afd/disk_stall.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace px::hoststat::afd {
namespace {

using api_client::Event;

// Reports the severities it is given, one per update; 0 means no fault. Records what it is fed.
class ScriptedDetector : public detector::Detector {
 public:
  ScriptedDetector(std::deque<double>* script, std::vector<std::pair<double, double>>* fed)
      : script_(script), fed_(fed) {}
  std::optional<px::afd::Fault> Update(double t, double c) override {
    fed_->emplace_back(t, c);
    if (script_->empty()) return std::nullopt;
    double s = script_->front();
    script_->pop_front();
    if (s == 0) return std::nullopt;
    return px::afd::Fault{"stall", 0, s, "scripted"};
  }

 private:
  std::deque<double>* script_;
  std::vector<std::pair<double, double>>* fed_;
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
  std::vector<std::pair<double, double>> fed;  // (throughput, concurrency) the detector was fed
  int registries = 0;
  DiskStallSettings settings(bool scripted) {
    DiskStallSettings st;
    st.host = 4242;
    if (scripted) {
      st.setUpRegistry = [this](px::afd::FaultDetector& fd) {
        registries++;
        fd.Add("stall:disk", std::make_unique<ScriptedDetector>(&script, &fed));
      };
    }
    return st;
  }
};

TEST(DiskStall, AThreeSecondStallIsOneFaultWhenItOpensAndOneEventWhenItCloses) {
  Fixture f;
  f.script = {7, 9, 8, 0};
  DiskStallDetector d(f.settings(true), f.faults, f.events);

  // Busy 1 s per second with 20 s weighted: 20 operations in progress on average.
  auto sample = [](int i) { return diskSample(1000 + i, "sda", 100.0 * i, 1e6 * i, 2e7 * i); };
  auto s0 = sample(0);
  d.detect(s0);
  EXPECT_EQ(s0.Get("os.disk.sda.avg_ios_in_progress"), 0);  // no earlier reading yet
  EXPECT_TRUE(f.fed.empty());                               // and no rate to feed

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
  // Rates only, from the second reading on.
  EXPECT_EQ(f.fed, (std::vector<std::pair<double, double>>(4, {100, 20})));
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

// A disk replayed second by second: its running totals and the requests in flight at each
// reading, as the disk-I/O collector reports them.
struct ReplayedDisk {
  std::string name;
  double ops = 0, busyUs = 0, weightedUs = 0;

  // One second with `tput` completions at `conc` average concurrency (busy throughout when
  // anything completed), `inFlight` outstanding at its end, added to s.
  void step(telemetry::Sample& s, double tput, double conc, double inFlight) {
    ops += tput;
    if (tput > 0) {
      busyUs += 1e6;
      weightedUs += conc * 1e6;
    }
    s.Add("os.disk." + name + ".tput", ops, telemetry::kDerive);
    s.Add("os.disk." + name + ".total_io_us", busyUs, telemetry::kDerive);
    s.Add("os.disk." + name + ".weighted_io_us", weightedUs, telemetry::kDerive);
    s.Add("os.disk." + name + ".ios_in_progress", inFlight, telemetry::kGauge);
  }
};

// A steady disk of about 1000 operations a second at about 20 in flight.
void steady(ReplayedDisk& disk, telemetry::Sample& s, int i) {
  disk.step(s, 1000 + 20 * (i % 3), 20 + (i % 2), 20);
}

// The first reading has no rate: the models start from the second, so a disk is judged once the
// models' intervals have held for long enough (about 70 samples), not after minutes of
// forgetting a rate of 0 that was never measured.
TEST(DiskStall, RealDetectorSeesAStallSeventyFiveSamplesAfterTheFirstReading) {
  Fixture f;
  DiskStallDetector d(f.settings(false), f.faults, f.events);
  ReplayedDisk sda{"sda"};
  for (int i = 0; i < 75; i++) {
    telemetry::Sample s(7, 1000 + i);
    steady(sda, s, i);
    d.detect(s);
  }
  EXPECT_EQ(f.faults.Len(), 0u);
  telemetry::Sample s(7, 1075);
  sda.step(s, 100, 200, 200);
  d.detect(s);
  ASSERT_EQ(f.faults.Len(), 1u);
  EXPECT_EQ(f.faults.TryRecv()->Start, 1075u);
}

// Requests in flight at both readings of a second and none completed: the disk hangs, a stall
// with the worst severity, whether the models are warm or not. Frozen counters with nothing in
// flight are an idle disk; a request in flight only at the end was just issued.
TEST(DiskStall, RequestsInFlightWithNoneCompletedAreAStallFromTheFirstSeconds) {
  struct Case {
    const char* name;
    int warmUp;                     // steady seconds before
    double inFlightBefore, during;  // in flight at the last steady reading, and while frozen
    int frozen;                     // seconds without a completion
    bool stall;
  } cases[] = {
      {"hang early", 5, 20, 4, 3, true},
      {"hang after warm-up", 300, 20, 4, 3, true},
      {"idle disk", 300, 0, 0, 3, false},
      {"request just issued", 300, 0, 1, 1, false},
      {"requests done, disk idle", 300, 20, 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    DiskStallDetector d(f.settings(false), f.faults, f.events);
    ReplayedDisk sda{"sda"};
    ts::Ts second = 1000;
    for (int i = 0; i < c.warmUp; i++) {
      telemetry::Sample s(7, second++);
      if (i + 1 < c.warmUp) {
        steady(sda, s, i);
      } else {
        sda.step(s, 1000, 20, c.inFlightBefore);
      }
      d.detect(s);
    }
    for (int i = 0; i < c.frozen; i++) {
      telemetry::Sample s(7, second++);
      sda.step(s, 0, 0, c.during);
      d.detect(s);
      EXPECT_EQ(s.Get("os.disk.sda.avg_ios_in_progress"), 0);
    }
    if (!c.stall) {
      EXPECT_EQ(f.faults.Len() + f.events.Len(), 0u);
      continue;
    }
    ASSERT_EQ(f.faults.Len(), 1u);
    Event opened = *f.faults.TryRecv();
    EXPECT_EQ(opened.Start, 1000u + c.warmUp);
    EXPECT_EQ(opened.Score, std::numeric_limits<double>::max());
    telemetry::Sample s(7, second++);
    sda.step(s, 1000, 20, 20);  // the requests complete
    d.detect(s);
    ASSERT_EQ(f.events.Len(), 1u);
    Event closed = *f.events.TryRecv();
    EXPECT_EQ(closed.UUID, opened.UUID);
    EXPECT_EQ(closed.Duration, 3);
    EXPECT_EQ(closed.Score, std::numeric_limits<double>::max());
  }
}

// A disk that leaves the disk samples for good (unplugged, removed by the kernel) has its open
// episode closed and sent once it has been missing from three disk samples in a row, and its
// state dropped; missing from one (a counter reset) it carries on. Samples of other
// collectors do not count.
TEST(DiskStall, ADiskGoneFromTheDiskSamplesHasItsEpisodeSentAndItsStateDropped) {
  Fixture f;
  DiskStallDetector d(f.settings(false), f.faults, f.events);
  ReplayedDisk sda{"sda"}, sdb{"sdb"};
  ts::Ts second = 2000;
  auto sample = [&](bool withSda, bool withSdb, double sdbOps) {
    telemetry::Sample s(7, second++);
    s.Add("os.disk.ios_in_progress", 3, telemetry::kGauge);
    if (withSda) sda.step(s, 500, 5, 5);
    if (withSdb) sdb.step(s, sdbOps, 3, 3);
    d.detect(s);
    return s;
  };
  sample(true, true, 100);
  sample(true, true, 0);  // sdb hangs
  ASSERT_EQ(f.faults.Len(), 1u);
  const std::string uuid = f.faults.TryRecv()->UUID;
  sample(true, false, 0);  // sdb sits out a tick
  telemetry::Sample mem(7, second++);
  mem.Add("os.mem.bytes_free", 1, telemetry::kGauge);
  d.detect(mem);
  sample(true, true, 0);  // still hung: the same episode
  EXPECT_EQ(f.faults.Len() + f.events.Len(), 0u);

  for (int i = 0; i < 2; i++) {
    auto s = sample(true, false, 0);
    EXPECT_FALSE(s.Has("os.disk.sdb.pelorix_faults"));
  }
  EXPECT_EQ(f.events.Len(), 0u);
  EXPECT_EQ(d.KnownDisks(), 2u);
  auto s = sample(false, false, 0);  // no disk at all: still a disk sample
  ASSERT_EQ(f.events.Len(), 1u);
  Event closed = *f.events.TryRecv();
  EXPECT_EQ(closed.UUID, uuid);
  EXPECT_EQ(closed.Duration, 2);
  EXPECT_EQ(closed.Metric, "os.disk.sdb.tput");
  EXPECT_EQ(closed.Meta, R"({"device":"sdb","metrics":["os.disk.sdb.avg_ios_in_progress"]})");
  EXPECT_EQ(s.Get("os.disk.sdb.pelorix_faults"), 1);
  EXPECT_EQ(d.KnownDisks(), 1u);  // sda has missed one sample only

  // Back under its name, it is a new disk: its first reading feeds nothing.
  sample(true, true, 0);
  EXPECT_EQ(d.KnownDisks(), 2u);
  EXPECT_EQ(f.faults.Len() + f.events.Len(), 0u);
}

}  // namespace
}  // namespace px::hoststat::afd
