// The Linux source of load average and CPU frequency, on fixture trees and on this machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "hoststat/sys/stats/load.h"
#include "testing/base/temp_dir.h"

namespace px::sys::stats {
namespace {

namespace fs = std::filesystem;

TEST(LinuxLoadSource, FixtureTrees) {
  px::testing::TempDir t;
  t.Write("proc/loadavg", "0.10 0.20 0.30 1/99 42\n");
  t.Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2000000\n");
  t.Write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "1000000\n");
  t.Write("sys/devices/system/cpu/cpu2/online", "1\n");  // no frequency scaling
  t.Write("sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "9\n");  // not a processor
  t.Write("sys/devices/system/cpu/cpuidle/x", "");
  LoadSource s = PlatformLoadSource(t.Path());
  ASSERT_TRUE(s.measured);
  EXPECT_EQ(s.ReadLoadavg(), "0.10 0.20 0.30 1/99 42\n");
  auto freqs = s.ReadCpuFreqs();
  ASSERT_TRUE(freqs);
  EXPECT_EQ(parseCpuFreqsMhz(*freqs), 1500);

  px::testing::TempDir empty;
  LoadSource none = PlatformLoadSource(empty.Path());
  EXPECT_FALSE(none.ReadLoadavg());
  EXPECT_FALSE(none.ReadCpuFreqs());
  empty.Write("sys/devices/system/cpu/cpu0/online", "1\n");
  EXPECT_EQ(none.ReadCpuFreqs(), std::vector<std::string>{});
}

TEST(LinuxLoadSource, LiveLoadavgParses) {
  LoadSource s = PlatformLoadSource();
  auto text = s.ReadLoadavg();
  ASSERT_TRUE(text);
  EXPECT_TRUE(parseLoadavg(*text)) << *text;
  EXPECT_TRUE(s.ReadCpuFreqs());
}

}  // namespace
}  // namespace px::sys::stats
