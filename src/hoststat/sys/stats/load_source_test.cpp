// The load-average and CPU-frequency source on fixture trees and on this machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "hoststat/sys/stats/load.h"
#include "testing/base/temp_dir.h"

namespace px::sys::stats {
namespace {

// What the source reads, as one line for the parent process to match.
void printReadings(const LoadSource& s) {
  auto load = s.ReadLoadavg();
  auto freqs = s.ReadCpuFreqs();
  auto mhz = freqs ? parseCpuFreqsMhz(*freqs) : std::nullopt;
  std::fprintf(stderr, "measured=%d loadavg=[%s] cpus=%s mhz=%s\n", s.measured ? 1 : 0,
               load ? load->c_str() : "none",
               freqs ? std::to_string(freqs->size()).c_str() : "none",
               mhz ? std::to_string(static_cast<int>(*mhz)).c_str() : "none");
}

// In a container the host's trees are mounted elsewhere and named by HOST_PROC and HOST_SYS;
// the load average and the frequencies come from them, as every other reading of the host
// does. The call layer takes the variables at its first use, so each case runs in a process
// of its own.
TEST(LoadSourceDeathTest, HostProcAndHostSysTrees) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  px::testing::TempDir t;
  t.Write("hostproc/loadavg", "0.10 0.20 0.30 1/99 42\n");
  t.Write("hostsys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2000000\n");
  t.Write("hostsys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "1000000\n");
  t.Write("hostsys/devices/system/cpu/cpu2/online", "1\n");  // no frequency scaling
  t.Write("hostsys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "9\n");  // no processor
  t.Write("hostsys/devices/system/cpu/cpuidle/x", "");
  // In the child: the source on the trees below t named `proc` and `sys`, printed.
  auto readingsWith = [&t](const char* proc, const char* sys) {
    ::setenv("HOST_PROC", (t.Path() + proc).c_str(), 1);
    ::setenv("HOST_SYS", (t.Path() + sys).c_str(), 1);
    printReadings(PlatformLoadSource());
    std::exit(0);
  };
  EXPECT_EXIT(readingsWith("/hostproc", "/hostsys"), ::testing::ExitedWithCode(0),
              "measured=1 loadavg=\\[0.10 0.20 0.30 1/99 42\n\\] cpus=2 mhz=1500\n");

  // Trees without the files: no reading, and an empty processor list is no failure.
  EXPECT_EXIT(readingsWith("/none", "/none"), ::testing::ExitedWithCode(0),
              "loadavg=\\[none\\] cpus=none mhz=none\n");
  t.Write("bare/devices/system/cpu/cpu0/online", "1\n");
  EXPECT_EXIT(readingsWith("/none", "/bare"), ::testing::ExitedWithCode(0), "cpus=0 mhz=none\n");
}

TEST(LoadSource, LiveLoadavgParses) {
  if (std::getenv("HOST_PROC") || std::getenv("HOST_SYS")) GTEST_SKIP() << "host trees set";
  LoadSource s = PlatformLoadSource();
  ASSERT_TRUE(s.measured);
  auto text = s.ReadLoadavg();
  ASSERT_TRUE(text);
  EXPECT_TRUE(parseLoadavg(*text)) << *text;
  EXPECT_TRUE(s.ReadCpuFreqs());
}

}  // namespace
}  // namespace px::sys::stats
