/*
 * Checks the disk collector in three layers: the splitting of NUL-separated lists, the arithmetic
 * and naming of the points, and the whole loop run on scripted ticks. The loop tests replace the
 * two system calls with lambdas, so each decides what the drive list and the free-space answers
 * look like on a given tick. They then compare the recorded state history, the samples sent and
 * the captured log text. The fakes capture local counters and vectors by reference, so these have
 * to outlive the collector run.
 */
#include "hoststat/sys/stats/disk_usage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/collector/collector_run.h"

namespace px::sys::stats {
namespace {

constexpr std::uint64_t kGiB = 1ULL << 30;

TEST(NullTermToStrings, Splits) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  // The lengths are spelled out because a std::string built from a bare literal would stop at the
  // first NUL. The third case splits into "C:\" and two empty strings, of which one stays.
  const Case cases[] = {
      {std::string("C:\\\0D:\\\0", 8), {"C:\\", "D:\\"}},
      {std::string("C:\\\0D:\\", 7), {"C:\\", "D:\\"}},
      {std::string("C:\\\0\0", 5), {"C:\\", ""}},  // only the last empty string goes
      {std::string("/\0/data\0", 8), {"/", "/data"}},
      {std::string("\0", 1), {""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The size is printed on failure, as it tells apart inputs that differ only in NULs.
    EXPECT_EQ(NullTermToStrings(c.bytes), c.want) << c.bytes.size();
  }
}

TEST(ParseDiskUsageWindows, DrivesAndTotals) {
  // The fields after the name are available, free and total. Free differs from available on C: so
  // that a mix-up of the two would show: used must be 100 - 25 = 75, not 70.
  const std::vector<diskUsage> drives = {
      {"C:\\", 25 * kGiB, 30 * kGiB, 100 * kGiB},
      {"E:\\", 10 * kGiB, 10 * kGiB, 20 * kGiB},
      {"::", 1, 1, 4},  // scrubs to nothing: named "_"
  };
  telemetry::Sample s = parseDiskUsageWindows(drives, 7, 99);
  EXPECT_EQ(s.Host, 7u);
  EXPECT_EQ(s.Timestamp, 99u);
  // Seven points for each of the three drives and seven for the totals.
  EXPECT_EQ(s.GetNumMetrics(), 4 * 7);
  struct Point {
    const char* name;
    double value;
    std::uint8_t type;
  };
  // The few odd bytes come from the "::" drive, with 4 - 1 = 3 used; they prove that it is counted
  // in the sums, and doubles hold numbers of this size exactly.
  const Point want[] = {
      {"os.disk.c_.bytes_used", 75.0 * kGiB, telemetry::kGauge},
      {"os.disk.c_.fill_tput", 75.0 * kGiB, telemetry::kDerive},
      {"os.disk.c_.bytes_available", 25.0 * kGiB, telemetry::kGauge},
      {"os.disk.c_.reclaim_tput", 25.0 * kGiB, telemetry::kDerive},
      {"os.disk.c_.bytes_free", 30.0 * kGiB, telemetry::kGauge},
      {"os.disk.c_.bytes_total", 100.0 * kGiB, telemetry::kGauge},
      {"os.disk.c_.percent_free", 25, telemetry::kGauge},
      {"os.disk.e_.percent_free", 50, telemetry::kGauge},
      {"os.disk._.bytes_used", 3, telemetry::kGauge},
      {"os.disk.bytes_used", 85.0 * kGiB + 3, telemetry::kGauge},
      {"os.disk.fill_tput", 85.0 * kGiB + 3, telemetry::kDerive},
      {"os.disk.bytes_available", 35.0 * kGiB + 1, telemetry::kGauge},
      {"os.disk.reclaim_tput", 35.0 * kGiB + 1, telemetry::kDerive},
      {"os.disk.bytes_free", 40.0 * kGiB + 1, telemetry::kGauge},
      {"os.disk.bytes_total", 120.0 * kGiB + 4, telemetry::kGauge},
      {"os.disk.percent_free", (35.0 * kGiB + 1) * 100 / (120.0 * kGiB + 4), telemetry::kGauge},
  };
  for (const Point& p : want) {
    EXPECT_DOUBLE_EQ(s.Get(p.name), p.value) << p.name;
    // Get is used for the value alone, so the type is checked by searching the points for the
    // name.
    for (const telemetry::Specimen& sp : s.Points()) {
      if (sp.Name == p.name) {
        EXPECT_EQ(sp.Type, p.type) << p.name;
      }
    }
  }
}

TEST(ParseDiskUsageWindows, NoDrivesGiveZeroTotalsAndNoPercentage) {
  // Seven points remain because the totals are added outside the loop over the drives.
  telemetry::Sample s = parseDiskUsageWindows({}, 1, 2);
  EXPECT_EQ(s.GetNumMetrics(), 7);
  EXPECT_EQ(s.Get("os.disk.bytes_total"), 0);
  EXPECT_EQ(s.Get("os.disk.fill_tput"), 0);
  EXPECT_TRUE(std::isnan(s.Get("os.disk.percent_free")));
}

TEST(GetDisksUsage, DrivesThatFailAreLeftOutAndAFailedListSendsNothing) {
  // Captured at DEBUG because a failed drive is logged at that level.
  testing::LogCapture capture(log::DEBUG);
  int listCall = 0;
  DiskCalls calls;
  calls.GetLogicalDriveStrings = [&listCall] {
    // The second call, for tick 6, returns the empty list; ticks 5 and 7 get a good one.
    if (++listCall == 2) return w32::DriveStrings{};
    // n counts the three roots and their NULs; what lies beyond it is not read.
    return w32::DriveStrings{12, std::string("C:\\\0D:\\\0E:\\\0Z:\\\0", 16)};
  };
  calls.GetDiskFreeSpaceEx = [](const std::string& root) {
    w32::DiskFreeSpace d;
    // D: fails but still carries sizes, so a collector that overlooked Ok would report 140 GiB in
    // total instead of 120.
    d.Ok = root != "D:\\";
    d.FreeBytesAvailableToCaller = root == "C:\\" ? 25 * kGiB : 5 * kGiB;
    d.TotalNumberOfFreeBytes = d.FreeBytesAvailableToCaller;
    d.TotalNumberOfBytes = root == "C:\\" ? 100 * kGiB : 20 * kGiB;
    // Z: lies past the 12 counted bytes, so being asked about it means that the count was not
    // respected.
    EXPECT_NE(root, "Z:\\");
    return d;
  };
  const auto run = testing::RunCollector(
      testing::TicksAt({5, 6, 7}),
      [&](auto& out, auto& ticks, auto& state) { GetDisksUsage(out, 3, ticks, state, calls); });

  // The failed D: does not turn a tick into an error; only the missing list does.
  EXPECT_EQ(run.history, (testing::History{{"OK", ""}, {"Error", ""}, {"OK", ""}}));
  ASSERT_EQ(run.samples.size(), 2u);
  const telemetry::Sample* first = &run.samples[0];
  const telemetry::Sample* second = &run.samples[1];
  EXPECT_EQ(first->Timestamp, 5u);
  EXPECT_EQ(second->Timestamp, 7u);
  EXPECT_TRUE(first->Has("os.disk.c_.percent_free"));
  EXPECT_FALSE(first->Has("os.disk.d_.percent_free"));
  EXPECT_TRUE(first->Has("os.disk.e_.percent_free"));
  EXPECT_DOUBLE_EQ(first->Get("os.disk.bytes_total"), 120.0 * kGiB);
  // C: and E: together have 25 + 5 = 30 GiB available of 120.
  EXPECT_DOUBLE_EQ(first->Get("os.disk.percent_free"), 25.0);
  const std::string log = capture->Text();
  EXPECT_NE(log.find("[DEBUG] pid["), std::string::npos) << log;
  EXPECT_NE(log.find("] Drive D:\\: GetDiskFreeSpace failed!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Call to GetLogicalDriveStrings returned no data! Call Failed.\n"),
            std::string::npos)
      << log;
}

// Mounts the filter matches are neither asked nor reported, nor counted in the totals.
TEST(GetDisksUsage, IgnoredMountsAreLeftOutAsTheyAreListed) {
  DiskCalls calls;
  calls.GetLogicalDriveStrings = [] {
    static constexpr char kList[] = "/\0/run/scratch\0/data\0/run/user/1000\0";
    // The array ends with the written NUL and the literal's own; subtracting one drops the latter,
    // so the list has one NUL after each root.
    const std::string roots(kList, sizeof kList - 1);
    return w32::DriveStrings{static_cast<std::uint32_t>(roots.size()), roots};
  };
  std::vector<std::string> asked;
  calls.GetDiskFreeSpaceEx = [&asked](const std::string& root) {
    asked.push_back(root);
    w32::DiskFreeSpace d;
    d.Ok = true;
    d.FreeBytesAvailableToCaller = d.TotalNumberOfFreeBytes = kGiB;
    d.TotalNumberOfBytes = 4 * kGiB;
    return d;
  };
  const auto run =
      testing::RunCollector(testing::TicksAt({5}), [&](auto& out, auto& ticks, auto& state) {
        GetDisksUsage(out, 3, ticks, state, calls, FreeSpacePass::kDefaultDeadline,
                      MountFilter(std::make_shared<const std::regex>("^/run/")));
      });
  // Shows that the filter acts before the free-space call, not merely on the results.
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/data"}));
  ASSERT_EQ(run.samples.size(), 1u);
  const telemetry::Sample* s = &run.samples[0];
  // Builds names with the scrubbing function the collector uses, so the absence checks look for
  // the name an unfiltered mount would have had.
  auto point = [](const std::string& root) {
    return "os.disk." + telemetry::ScrubMetricNameComponent(root) + ".percent_free";
  };
  EXPECT_TRUE(s->Has("os.disk._.percent_free"));
  EXPECT_TRUE(s->Has(point("/data")));
  EXPECT_FALSE(s->Has(point("/run/scratch")));
  // Two mounts of 4 GiB each; all four would give 16.
  EXPECT_DOUBLE_EQ(s->Get("os.disk.bytes_total"), 8.0 * kGiB);
}

// A list that stays empty is told at once and then with doubling gaps (2, 4, 8 s ...); once
// it came back, the next failure is told at once again.
TEST(GetDisksUsage, AnEmptyDriveListIsLoggedWithBackOff) {
  testing::LogCapture capture(log::DEBUG);
  const std::string line = "] Call to GetLogicalDriveStrings returned no data! Call Failed.\n";
  auto linesLogged = [&] {
    const std::string log = capture->Text();
    int n = 0;
    // The search resumes one character after each hit, so every occurrence is counted once.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // linesAt[k]: the lines logged before pass k+1 (of tick second k+1) began.
  std::vector<int> linesAt;
  DiskCalls calls;
  calls.GetLogicalDriveStrings = [&] {
    // The collector asks for the list at the start of each pass, so this count covers all earlier
    // passes but not the current one.
    linesAt.push_back(linesLogged());
    // The list is there in second 20 only.
    if (linesAt.size() == 20) return w32::DriveStrings{4, std::string("C:\\\0", 4)};
    return w32::DriveStrings{};
  };
  calls.GetDiskFreeSpaceEx = [](const std::string&) {
    w32::DiskFreeSpace d;
    d.Ok = true;
    d.TotalNumberOfBytes = 1;
    return d;
  };
  const auto run = testing::RunCollector(
      testing::TicksFrom(1, 24),
      [&](auto& out, auto& ticks, auto& state) { GetDisksUsage(out, 3, ticks, state, calls); });
  // Without this last count, what pass 24 logged would have nothing to be compared with.
  linesAt.push_back(linesLogged());

  std::vector<int> loggedIn;  // the seconds whose pass logged the line
  for (std::size_t k = 0; k + 1 < linesAt.size(); ++k) {
    // Growth between two counts belongs to the pass between them. With a tick each second, a line
    // appears on the first tick past the gap, not on reaching it: after second 1 and a gap of 2
    // the next is in second 4, then 9 and 18.
    if (linesAt[k + 1] > linesAt[k]) loggedIn.push_back(static_cast<int>(k + 1));
  }
  // At once, then after gaps of 2, 4 and 8 s; at once again after the good second 20, and
  // again after 2 s.
  EXPECT_EQ(loggedIn, (std::vector<int>{1, 4, 9, 18, 21, 24}));
  // Only the logging backs off; the state is still reported on every tick.
  EXPECT_EQ(run.history.size(), 24u);
}

}  // namespace
}  // namespace px::sys::stats
