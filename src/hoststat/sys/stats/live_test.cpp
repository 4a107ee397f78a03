// The CPU and memory collectors on this machine, through the real call layer: their points
// agree with /proc/stat and /proc/meminfo read independently around each tick.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "hoststat/checkin/recording_state.h"
#include "hoststat/sys/stats/cpu.h"
#include "hoststat/sys/stats/mem.h"
#include "testing/base/meminfo.h"

namespace px::sys::stats {
namespace {

struct ProcCpu {
  double userUs, sysUs, stealUs;
  unsigned long long totalTicks;
};

// The aggregate cpu line, read without the call layer's parser.
ProcCpu readProcStat() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
  in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  EXPECT_EQ(cpu, "cpu");
  const double usPerTick = 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return ProcCpu{static_cast<double>(user + nice) * usPerTick,
                 static_cast<double>(system + irq + softirq) * usPerTick,
                 static_cast<double>(steal) * usPerTick,
                 user + nice + system + idle + iowait + irq + softirq};
}

double meminfoBytes(const std::string& key) {
  const auto bytes = testing::MeminfoBytes("/proc/meminfo", key);
  if (!bytes) ADD_FAILURE() << key;
  return bytes.value_or(0);
}

TEST(CollectorsLive, AgreeWithTheKernelFiles) {
  chan::Chan<polytick::Tick> cpuTicks(1), memTicks(1);
  chan::Chan<telemetry::Sample> cpuOut(1), memOut(1);
  checkin::RecordingState cpuState, memState;
  std::thread cpu([&] { GetCpusStatus(cpuOut, 42, cpuTicks, cpuState); });
  std::thread mem([&] { GetMemStatus(memOut, 42, memTicks, memState); });

  const auto start = std::chrono::system_clock::now();
  unsigned long long lastTotal = 0;
  for (int i = 0; i < 4; ++i) {
    const polytick::Tick tick = start + std::chrono::seconds(i);
    // Wait until the kernel's clock ticks have moved, so that the collector's interval is not
    // empty (an empty one gives 0/0 as utilisation, which is tested on its own).
    ProcCpu before = readProcStat();
    while (before.totalTicks == lastTotal) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      before = readProcStat();
    }
    ASSERT_TRUE(cpuTicks.Send(tick));
    telemetry::Sample c;
    ASSERT_EQ(cpuOut.RecvFor(c, std::chrono::seconds(10)), chan::RecvStatus::kOk);
    const ProcCpu after = readProcStat();
    lastTotal = after.totalTicks;
    EXPECT_EQ(c.Host, 42u);
    EXPECT_EQ(c.Timestamp, TickSecond(tick));
    EXPECT_GE(c.Get("os.cpu.user_us"), before.userUs);
    EXPECT_LE(c.Get("os.cpu.user_us"), after.userUs);
    EXPECT_GE(c.Get("os.cpu.sys_us"), before.sysUs);
    EXPECT_LE(c.Get("os.cpu.sys_us"), after.sysUs);
    EXPECT_DOUBLE_EQ(c.Get("os.cpu.total_us"), c.Get("os.cpu.user_us") + c.Get("os.cpu.sys_us"));
    EXPECT_TRUE(c.Has("os.cpu.steal_us"));
    EXPECT_GE(c.Get("os.cpu.steal_us"), before.stealUs);
    EXPECT_LE(c.Get("os.cpu.steal_us"), after.stealUs);
    EXPECT_GE(c.Get("os.cpu.util_pml"), 0);
    EXPECT_LE(c.Get("os.cpu.util_pml"), 1000);

    ASSERT_TRUE(memTicks.Send(tick));
    telemetry::Sample m;
    ASSERT_EQ(memOut.RecvFor(m, std::chrono::seconds(10)), chan::RecvStatus::kOk);
    const double total = meminfoBytes("MemTotal");
    EXPECT_EQ(m.Get("os.mem.bytes_total"), total);
    // Available memory moves between the two reads; a twentieth of the total is ample.
    EXPECT_NEAR(m.Get("os.mem.bytes_free"), meminfoBytes("MemAvailable"), total / 20);
    EXPECT_NEAR(m.Get("os.mem.percent_available") + m.Get("os.mem.percent_used"), 100, 1e-9);
  }
  cpuTicks.Close();
  memTicks.Close();
  cpu.join();
  mem.join();
  EXPECT_EQ(cpuState.History().size(), 4u);
  EXPECT_EQ(cpuState.Get(), "OK");
  EXPECT_EQ(memState.Get(), "OK");
}

}  // namespace
}  // namespace px::sys::stats
