#include "hoststat/sys/ps/collector.h"

#include <utility>

#include "log/log.h"

namespace px::sys::ps {
namespace {

// The first listing buffer; it doubles until a listing leaves it not full.
constexpr std::size_t kInitialIds = 1024;
// Beyond any process ID limit a system allows (2^22 on Linux).
constexpr std::size_t kMaxIds = std::size_t{1} << 22;

constexpr std::uint32_t kSystemPid = 4;

// A program without processes: every measure 0.
const programData kNothing;

// Closes a process handle on every way out.
struct HandleCloser {
  const Calls& calls;
  w32::HANDLE h;
  ~HandleCloser() { calls.CloseHandle(h); }
};

ts::Ts tickSecond(polytick::Tick t) {
  return static_cast<ts::Ts>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

std::string_view ProgramName(std::string_view imagePath) {
  const std::size_t sep = imagePath.find_last_of("\\/");
  return sep == std::string_view::npos ? imagePath : imagePath.substr(sep + 1);
}

std::string_view BareExecutableName(std::string_view entry) {
  constexpr std::string_view kExe = ".exe";
  if (entry.size() > kExe.size() && entry.ends_with(kExe)) entry.remove_suffix(kExe.size());
  return entry;
}

ProcessCollector::ProcessCollector(Options o, Calls calls)
    : o_(std::move(o)), calls_(std::move(calls)), tracked_(o_.maxProcesses), ids_(kInitialIds) {}

bool ProcessCollector::listProcesses(ts::Ts t, std::uint32_t* count) {
  for (;;) {
    std::uint32_t bytes = 0;
    const bool ok = calls_.EnumProcesses(ids_, &bytes);
    const std::size_t capacity = ids_.size() * sizeof(std::uint32_t);
    if (!ok || bytes == 0 || bytes % sizeof(std::uint32_t) != 0 || bytes > capacity) {
      listingLog_.Error(ts::Time(t),
                        Error(Sprintf("EnumProcesses failed. bytesReturned %d", bytes)));
      return false;
    }
    // A full buffer may have cut the listing short: read it again with room to spare.
    if (bytes == capacity && ids_.size() < kMaxIds) {
      ids_.resize(ids_.size() * 2);
      continue;
    }
    *count = bytes / sizeof(std::uint32_t);
    listingLog_.Reset();
    return true;
  }
}

void ProcessCollector::readProcess(std::uint32_t pid, ts::Ts t) {
  const w32::ProcessHandle p = calls_.OpenProcess(w32::kProcessQueryLimitedInformation, false, pid);
  if (!p.Ok) return;  // gone, or not ours to open: silently left out
  HandleCloser closer{calls_, p.Handle};

  std::string_view name;
  if (calls_.GetProcessImageFileName(p.Handle, &image_)) {
    name = ProgramName(image_);
  } else {
    name = pid == kSystemPid ? "System" : "unknown";
  }

  w32::FILETIME creation, exit, kernel, user;
  if (!calls_.GetProcessTimes(p.Handle, &creation, &exit, &kernel, &user)) {
    log::Debugf("Error Getting process stats: Failed to get ProcessTimes for process id %d", pid);
    return;
  }
  const w32::ProcessMemoryInfo mem = calls_.GetProcessMemoryInfo(p.Handle);
  if (!mem.Ok) {
    log::Debugf("Error Getting process stats: Failed to get memory info for process id %d", pid);
    return;
  }
  // Counters a protected or foreign process keeps to itself leave its other figures standing.
  const w32::ProcessIoCounters io = calls_.GetProcessIoCounters(p.Handle);
  ioStats reading;
  if (io.Ok) {
    reading.ReadBytes = io.Counters.ReadTransferCount;
    reading.WriteBytes = io.Counters.WriteTransferCount;
  }
  data_.AddVal(name, pid, w32::FiletimeToUint64(creation), w32::FiletimeToUint64(user) / 10,
               w32::FiletimeToUint64(kernel) / 10, mem.Counters.PrivateUsage,
               mem.Counters.WorkingSetSize, io.Ok ? &reading : nullptr, t);
}

std::optional<telemetry::Sample> ProcessCollector::Tick(ts::Ts t, checkin::State& state) {
  std::uint32_t count = 0;
  if (!listProcesses(t, &count)) {
    state.Error("");
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ids_[i] != 0) readProcess(ids_[i], t);
  }
  for (const std::string& name : data_.Purge()) tracked_.Remove(name);

  if (!o_.systemMetricsDisabled) {
    for (Comparison comp : {CompUticks, CompSticks, CompVirtualMem, CompResidentMem}) {
      for (const programData* p : data_.GetTop(10, comp)) {
        // The list runs from the largest down: past the first zero there is nothing to rank.
        if (comp(*p, kNothing)) break;
        tracked_.AddTrackedProgram(p->Name);
      }
    }
  }
  for (const std::string& entry : o_.agentExecutables) {
    if (data_.Find(entry)) tracked_.AddTrackedProgram(entry);
    // Where executables carry no extension, the agent's program bears the entry without it.
    if (const programData* p = data_.Find(BareExecutableName(entry))) {
      if (p->Name != entry) tracked_.AddTrackedProgram(p->Name);
    }
  }

  telemetry::Sample s(o_.host, t);
  for (const std::string& name : tracked_.ByUsage()) {
    const programData* p = data_.Find(name);
    if (p == nullptr) continue;
    addProcessMetrics(s, "os.ps." + telemetry::ScrubMetricNameComponent(name), UserTicks(*p),
                      SystemTicks(*p), ResidentMem(*p), VirtualMem(*p),
                      static_cast<double>(p->Pids.size()), BytesRead(*p), BytesWritten(*p));
  }
  const processData& total = data_.Total();
  addProcessMetrics(s, "os.totals.ps", total.userTime, total.systemTime, total.residentMem,
                    total.virtualMem, data_.TotalPIDs(), total.bytesRead, total.bytesWritten);
  s.Add("agents.px_hoststat.processes.tracked.count", static_cast<double>(tracked_.Size()),
        telemetry::kGauge);
  data_.ResetTotal();
  return s;
}

void GetProcessStatus(chan::Chan<telemetry::Sample>& samplesOut, const Options& o,
                      chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                      const Calls& calls) {
  ProcessCollector collector(o, calls);
  while (auto tick = ticks.Recv()) {
    auto s = collector.Tick(tickSecond(*tick), state);
    if (!s) continue;
    samplesOut.Send(std::move(*s));
    state.Ok();
  }
}

}  // namespace px::sys::ps
