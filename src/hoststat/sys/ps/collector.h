#pragma once
// The process collector: once a tick it reads every process (CPU time, memory, I/O), feeds the
// tracker, and sends, all of type g,
//
//   "os.ps.<program>.user_us", ".sys_us"                user and kernel CPU, microseconds per s
//   "os.ps.<program>.bytes_resident_mem", ".bytes_virtual_mem"   bytes
//   "os.ps.<program>.count"                             processes of the program
//   "os.ps.<program>.bytes_read", ".bytes_written"      I/O bytes per second
//
// for each tracked program (the busiest by user time, kernel time, virtual and resident memory,
// plus the family's own agents), the same seven under "os.totals.ps" over every process, and
// "agents.px_hoststat.processes.tracked.count".

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/checkin/state.h"
#include "hoststat/sys/explogger/explogger.h"
#include "hoststat/sys/ps/tracker.h"
#include "w32/w32.h"

namespace px::sys::ps {

// The calls the collector makes, as a table that tests fill with fakes.
struct Calls {
  std::function<bool(std::span<std::uint32_t>, std::uint32_t*)> EnumProcesses = w32::EnumProcesses;
  std::function<w32::ProcessHandle(std::uint32_t, bool, std::uint32_t)> OpenProcess =
      w32::OpenProcess;
  std::function<bool(w32::HANDLE, std::string*)> GetProcessImageFileName =
      [](w32::HANDLE h, std::string* path) { return w32::GetProcessImageFileName(h, path); };
  std::function<bool(w32::HANDLE, w32::FILETIME*, w32::FILETIME*, w32::FILETIME*, w32::FILETIME*)>
      GetProcessTimes = w32::GetProcessTimes;
  std::function<w32::ProcessMemoryInfo(w32::HANDLE)> GetProcessMemoryInfo =
      w32::GetProcessMemoryInfo;
  std::function<w32::ProcessIoCounters(w32::HANDLE)> GetProcessIoCounters =
      w32::GetProcessIoCounters;
  std::function<bool(w32::HANDLE)> CloseHandle = w32::CloseHandle;
};

// The program name of an image path: the text after its last separator ('\' or '/').
std::string_view ProgramName(std::string_view imagePath);

// An agent executable's name without its ".exe": the name its program bears where executables
// carry no extension. An agent executable is tracked under either name.
std::string_view BareExecutableName(std::string_view entry);

struct Options {
  std::uint64_t host = 0;
  std::vector<std::string> agentExecutables;
  int maxProcesses = 100;
  bool systemMetricsDisabled = false;
};

// One collector's state across ticks; Tick does one pass.
class ProcessCollector {
 public:
  explicit ProcessCollector(Options o, Calls calls = Calls{});

  // Reads every process at time t and builds the sample; nothing on a failed process listing
  // (then state reports Error, and the warning is logged with back-off).
  std::optional<telemetry::Sample> Tick(ts::Ts t, checkin::State& state);

  const PsData& Data() const { return data_; }
  const processStatusTracker& Tracked() const { return tracked_; }

 private:
  bool listProcesses(ts::Ts t, std::uint32_t* count);
  void readProcess(std::uint32_t pid, ts::Ts t);

  const Options o_;
  const Calls calls_;
  PsData data_;
  processStatusTracker tracked_;
  std::vector<std::uint32_t> ids_;  // grown until the listing fits
  std::string image_;               // reused for every image path
  explogger::expLoggerState listingLog_ = explogger::NewWarnLogger("Cannot get process data:");
};

// Runs the collector on every tick until the tick queue is closed, sending to samplesOut and
// reporting Ok after each sample.
void GetProcessStatus(chan::Chan<telemetry::Sample>& samplesOut, const Options& o,
                      chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                      const Calls& calls = Calls{});

}  // namespace px::sys::ps
