#pragma once
// The process tracker's state: every running process grouped into programs by executable name,
// with per-second rates derived from the processes' running totals, and the bounded set of
// "tracked" programs whose points are reported. Platform-free: the collector feeds it one
// reading per process and tick.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/telemetry/telemetry.h"
#include "core/telemetry/timeseries/timeseries.h"
#include "core/ts/ts.h"

namespace px::sys::ps {

// One reading of a process's I/O counters: the bytes it has read and written since it started.
struct ioStats {
  std::uint64_t ReadBytes = 0;
  std::uint64_t WriteBytes = 0;
};

// One process, kept from tick to tick while it is seen. Rates are per second: CPU in
// microseconds, I/O in bytes; memory in bytes at the last reading.
struct processData {
  double virtualMem = 0;
  double residentMem = 0;
  timeseries::Deriver userTimeDer;
  double userTime = 0;
  timeseries::Deriver systemTimeDer;
  double systemTime = 0;
  std::uint64_t watermark = 0;
  timeseries::Deriver bytesReadDer, bytesWrittenDer;
  double bytesRead = 0;
  double bytesWritten = 0;
  // The process's creation instant (0 = unknown): a process ID that shows up with another
  // start time belongs to a new process, whose rates start afresh.
  std::uint64_t startTime = 0;
};

// All processes of one executable name.
struct programData {
  std::string Name;
  std::unordered_map<std::uint32_t, processData> Pids;
};

// Per-program sums, recomputed from the process records when needed.
double UserTicks(const programData& p);
double SystemTicks(const programData& p);
double VirtualMem(const programData& p);
double ResidentMem(const programData& p);
double BytesRead(const programData& p);
double BytesWritten(const programData& p);

// a <= b on the corresponding sum.
using Comparison = bool (*)(const programData& a, const programData& b);
bool CompUticks(const programData& a, const programData& b);
bool CompSticks(const programData& a, const programData& b);
bool CompVirtualMem(const programData& a, const programData& b);
bool CompResidentMem(const programData& a, const programData& b);

class PsData {
 public:
  // Records one reading of a process at time t. io null: the counters could not be read; the
  // process still counts, with I/O rates of 0.
  void AddVal(std::string_view name, std::uint32_t pid, std::uint64_t startTime,
              std::uint64_t userUs, std::uint64_t kernelUs, std::uint64_t virtualBytes,
              std::uint64_t residentBytes, const ioStats* io, ts::Ts t);
  // Drops every process not read since the last purge; returns the names of the programs left
  // without processes (and removed).
  std::vector<std::string> Purge();
  // The n programs with the largest measure, largest first; ties in no defined order.
  std::vector<const programData*> GetTop(int n, Comparison comp) const;

  const programData* Find(std::string_view name) const;
  // Sums of the current tick's readings, and the number of processes held.
  const processData& Total() const { return total_; }
  int TotalPIDs() const { return totalPIDs_; }
  // Starts the next tick's sums.
  void ResetTotal() { total_ = processData{}; }

 private:
  std::uint64_t noPurgeWatermark_ = 0;
  std::map<std::string, programData, std::less<>> programs_;
  processData total_;
  int totalPIDs_ = 0;
};

// The tracked set: at most maxProcesses programs, the least recently added or refreshed first
// to give way. A maximum of 0 or less tracks nothing.
class processStatusTracker {
 public:
  explicit processStatusTracker(int maxProcesses) : maxProcesses_(maxProcesses) {}

  void AddTrackedProgram(const std::string& name);
  void Remove(const std::string& name);
  // Names from the least to the most recently added or refreshed.
  const std::list<std::string>& ByUsage() const { return processByUsage_; }
  std::size_t Size() const { return tracked_.size(); }

 private:
  std::list<std::string> processByUsage_;
  std::unordered_map<std::string, std::list<std::string>::iterator> tracked_;
  const int maxProcesses_;
};

// Stores the seven points of a program or of the totals under prefix.
void addProcessMetrics(telemetry::Sample& s, const std::string& prefix, double userUs, double sysUs,
                       double residentBytes, double virtualBytes, double count, double bytesRead,
                       double bytesWritten);

}  // namespace px::sys::ps
