#include "hoststat/sys/stats/cpu.h"

#include <utility>

namespace px::sys::stats {

telemetry::Sample parseCpuStatusWindows(const w32::FILETIME& user, const w32::FILETIME& kernel,
                                        const w32::FILETIME& idle, std::uint64_t host,
                                        ts::Ts timestamp, double prevTotalUs, double prevIdleUs,
                                        std::optional<w32::FILETIME> steal,
                                        std::optional<w32::FILETIME> iowait) {
  // 100-ns units to microseconds, converted as unsigned so that the top bit is no sign.
  const double userUs = static_cast<double>(w32::FiletimeToUint64(user)) * 0.1;
  const double idleUs = static_cast<double>(w32::FiletimeToUint64(idle)) * 0.1;
  const double sysUs = static_cast<double>(w32::FiletimeToUint64(kernel)) * 0.1 - idleUs;
  const double totalUs = userUs + sysUs;
  const double utilPml =
      (totalUs - prevTotalUs) / ((totalUs + idleUs) - (prevIdleUs + prevTotalUs)) * 1000;

  telemetry::Sample s(host, timestamp);
  s.Add("os.cpu.user_us", userUs, telemetry::kDerive);
  s.Add("os.cpu.sys_us", sysUs, telemetry::kDerive);
  s.Add("os.cpu.idle_us", idleUs, telemetry::kDerive);
  s.Add("os.cpu.total_us", totalUs, telemetry::kDerive);
  s.Add("os.cpu.util_pml", utilPml, telemetry::kGauge);
  if (steal) {
    s.Add("os.cpu.steal_us", static_cast<double>(w32::FiletimeToUint64(*steal)) * 0.1,
          telemetry::kDerive);
  }
  if (iowait) {
    s.Add("os.cpu.iowait_us", static_cast<double>(w32::FiletimeToUint64(*iowait)) * 0.1,
          telemetry::kDerive);
  }
  return s;
}

void GetCpusStatus(chan::Chan<telemetry::Sample>& samplesOut, std::uint64_t host,
                   chan::Chan<polytick::Tick>& ticks, checkin::State& state, const Calls& calls) {
  double prevTotalUs = 0;
  double prevIdleUs = 0;
  while (auto tick = ticks.Recv()) {
    // One reading serves every figure; steal and I/O wait time are figures of their own only
    // where the platform reports them.
    w32::SystemCpuTimes t;
    if (!calls.GetSystemCpuTimes(&t)) {
      state.Error("");
      continue;
    }
    telemetry::Sample s = parseCpuStatusWindows(t.User, t.Kernel, t.Idle, host, TickSecond(*tick),
                                                prevTotalUs, prevIdleUs, t.Steal, t.Iowait);
    // Kept before the sample leaves: once on the queue it belongs to its reader.
    prevTotalUs = s.Get("os.cpu.total_us");
    prevIdleUs = s.Get("os.cpu.idle_us");
    samplesOut.Send(std::move(s));
    state.Ok();
  }
}

}  // namespace px::sys::stats
