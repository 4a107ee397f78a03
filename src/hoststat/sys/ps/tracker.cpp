#include "hoststat/sys/ps/tracker.h"

#include <algorithm>

#include "log/log.h"

namespace px::sys::ps {
namespace {

template <class F>
double sum(const programData& p, F field) {
  double s = 0;
  for (const auto& [pid, d] : p.Pids) s += d.*field;
  return s;
}

}  // namespace

double UserTicks(const programData& p) { return sum(p, &processData::userTime); }
double SystemTicks(const programData& p) { return sum(p, &processData::systemTime); }
double VirtualMem(const programData& p) { return sum(p, &processData::virtualMem); }
double ResidentMem(const programData& p) { return sum(p, &processData::residentMem); }
double BytesRead(const programData& p) { return sum(p, &processData::bytesRead); }
double BytesWritten(const programData& p) { return sum(p, &processData::bytesWritten); }

// True for equal sums too, so this is not a strict ordering and does not fit std::sort. GetTop
// negates it to ask whether a listed program is strictly larger.
bool CompUticks(const programData& a, const programData& b) { return UserTicks(a) <= UserTicks(b); }
bool CompSticks(const programData& a, const programData& b) {
  return SystemTicks(a) <= SystemTicks(b);
}
bool CompVirtualMem(const programData& a, const programData& b) {
  return VirtualMem(a) <= VirtualMem(b);
}
bool CompResidentMem(const programData& a, const programData& b) {
  return ResidentMem(a) <= ResidentMem(b);
}

void PsData::AddVal(std::string_view name, std::uint32_t pid, std::uint64_t startTime,
                    std::uint64_t userUs, std::uint64_t kernelUs, std::uint64_t virtualBytes,
                    std::uint64_t residentBytes, const ioStats* io, ts::Ts t) {
  auto prog = programs_.find(name);
  if (prog == programs_.end()) {
    log::Debugf("New program: %s\n", name);
    prog = programs_.emplace(std::string(name), programData{}).first;
    prog->second.Name = prog->first;
  }
  // A known process keeps its record, because the derivers in it hold the earlier totals that the
  // next rates are computed from.
  auto [it, inserted] = prog->second.Pids.try_emplace(pid);
  processData& d = it->second;
  if (inserted) {
    log::Debugf("New process: %s, %d\n", name, pid);
    ++totalPIDs_;
  } else if (startTime != 0 && d.startTime != 0 && startTime != d.startTime) {
    // The ID now belongs to another process of the same program: no rate spans the two.
    log::Debugf("New process: %s, %d\n", name, pid);
    // A fresh record also clears the derivers. The process count stays as it is, since the map
    // entry is reused.
    d = processData{};
  }
  d.startTime = startTime;
  // The deriver turns a running total into a rate: 1,000,000 at second 100 and 1,500,000 at second
  // 101 give 500,000. A first reading gives 0.
  d.userTime = d.userTimeDer.Add(static_cast<double>(userUs), t);
  d.systemTime = d.systemTimeDer.Add(static_cast<double>(kernelUs), t);
  d.virtualMem = static_cast<double>(virtualBytes);
  d.residentMem = static_cast<double>(residentBytes);
  d.watermark = noPurgeWatermark_;
  if (io != nullptr) {
    d.bytesRead = d.bytesReadDer.Add(static_cast<double>(io->ReadBytes), t);
    d.bytesWritten = d.bytesWrittenDer.Add(static_cast<double>(io->WriteBytes), t);
  } else {
    // Unreadable counters: no rate now, and none later from a reading this old.
    d.bytesRead = d.bytesWritten = 0;
    d.bytesReadDer = d.bytesWrittenDer = timeseries::Deriver{};
  }
  total_.userTime += d.userTime;
  total_.systemTime += d.systemTime;
  total_.virtualMem += d.virtualMem;
  total_.residentMem += d.residentMem;
  total_.bytesRead += d.bytesRead;
  total_.bytesWritten += d.bytesWritten;
}

std::vector<std::string> PsData::Purge() {
  std::vector<std::string> gone;
  for (auto prog = programs_.begin(); prog != programs_.end();) {
    auto& pids = prog->second.Pids;
    for (auto it = pids.begin(); it != pids.end();) {
      // A process last read in the first tick carries 0; the second tick's purge compares that
      // with 1 and erases it. A repeated Purge without new readings would therefore drop
      // everything.
      if (it->second.watermark != noPurgeWatermark_) {
        log::Debugf("Process exited: %s, %d\n", prog->first, it->first);
        it = pids.erase(it);
        --totalPIDs_;
      } else {
        ++it;
      }
    }
    if (pids.empty()) {
      log::Debugf("Program is no longer running: %s\n", prog->first);
      gone.push_back(prog->first);
      prog = programs_.erase(prog);
    } else {
      ++prog;
    }
  }
  ++noPurgeWatermark_;
  return gone;
}

std::vector<const programData*> PsData::GetTop(int n, Comparison comp) const {
  std::vector<const programData*> top;
  if (n <= 0) return top;
  top.reserve(static_cast<std::size_t>(n) + 1);
  for (const auto& [name, p] : programs_) {
    // Before the first entry whose measure is less than or equal to this one's.
    auto pos = std::partition_point(top.begin(), top.end(),
                                    [&](const programData* e) { return !comp(*e, p); });
    // Here n programs with larger sums are already listed. With n = 3 and 50, 20, 5 listed, a 0
    // lands at position 3 and is skipped, while a 30 lands at 1 and pushes out the 5.
    if (pos - top.begin() >= n) continue;
    top.insert(pos, &p);
    if (top.size() > static_cast<std::size_t>(n)) top.pop_back();
  }
  return top;
}

const programData* PsData::Find(std::string_view name) const {
  auto it = programs_.find(name);
  return it == programs_.end() ? nullptr : &it->second;
}

void processStatusTracker::AddTrackedProgram(const std::string& name) {
  // Without this check a maximum of 0 would read the front of an empty list below, and a negative
  // one would convert to a huge size and never evict.
  if (maxProcesses_ <= 0) return;
  auto it = tracked_.find(name);
  if (it != tracked_.end()) {
    // splice moves the node itself, so the iterator stored in tracked_ stays valid.
    processByUsage_.splice(processByUsage_.end(), processByUsage_, it->second);
    return;
  }
  if (tracked_.size() >= static_cast<std::size_t>(maxProcesses_)) {
    // The map entry goes first, while the list still holds the name that serves as its key.
    tracked_.erase(processByUsage_.front());
    processByUsage_.pop_front();
  }
  tracked_.emplace(name, processByUsage_.insert(processByUsage_.end(), name));
}

void processStatusTracker::Remove(const std::string& name) {
  auto it = tracked_.find(name);
  if (it == tracked_.end()) return;
  // The list node goes first, because the iterator to it is stored in the map entry.
  processByUsage_.erase(it->second);
  tracked_.erase(it);
}

void addProcessMetrics(telemetry::Sample& s, const std::string& prefix, double userUs, double sysUs,
                       double residentBytes, double virtualBytes, double count, double bytesRead,
                       double bytesWritten) {
  std::string name = prefix;
  const std::size_t base = name.size();
  auto add = [&](std::string_view suffix, double v) {
    name.resize(base);
    name += suffix;
    s.Add(name, v, telemetry::kGauge);
  };
  add(".user_us", userUs);
  add(".sys_us", sysUs);
  add(".bytes_resident_mem", residentBytes);
  add(".bytes_virtual_mem", virtualBytes);
  add(".count", count);
  add(".bytes_read", bytesRead);
  add(".bytes_written", bytesWritten);
}

}  // namespace px::sys::ps
