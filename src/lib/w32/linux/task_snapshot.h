#pragma once
// The processes of one task iterator pass (task_record.h): the per-thread records summed per
// process as /proc/<pid>/stat and /proc/<pid>/io sum them (the live threads plus what the
// process keeps of its ended ones), and the user and system times scaled as the kernel scales
// them, so that the figures equal those of the /proc files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace px::w32::proc {

// User and system time, ns.
struct UserSystemTimes {
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
};

// Splits rtime, the time the process ran, between user and system time in the ratio of the
// tick-sampled utime and stime, never giving less of either than last time (*prev, updated):
// the kernel's scaling of the times it reports. rtime below what prev already gave out leaves
// prev as it is.
UserSystemTimes ScaleCpuTimes(std::uint64_t utime, std::uint64_t stime, std::uint64_t rtime,
                              UserSystemTimes* prev);

struct ProcessFigures {
  std::uint32_t pid = 0;
  bool hasMm = false;          // false for kernel threads: no memory
  std::uint64_t utime = 0;     // ns, tick-sampled, all threads
  std::uint64_t stime = 0;     // ns, tick-sampled, all threads
  std::uint64_t runtime = 0;   // ns, all threads
  UserSystemTimes kernelPrev;  // the times the kernel last reported for the process
  std::uint64_t start = 0;     // ns since boot
  std::uint64_t rchar = 0, wchar = 0, syscr = 0, syscw = 0;
  std::uint64_t residentPages = 0;
  std::uint64_t dataPages = 0;
  char comm[16] = {};  // NUL-terminated

  std::string_view Comm() const;
};

class TaskSnapshot {
 public:
  // Replaces the processes by those of the records in bytes. Input that is not a whole number
  // of well-formed records leaves the snapshot as it was and gives the reason.
  std::optional<std::string> Load(std::span<const char> bytes);
  // The process, or nullptr when the pass did not see it.
  const ProcessFigures* Find(std::uint32_t pid) const;
  std::span<const ProcessFigures> Processes() const { return processes_; }

 private:
  std::vector<ProcessFigures> processes_;  // by pid
  std::vector<ProcessFigures> next_;       // the one being built; both keep their capacity
};

}  // namespace px::w32::proc
