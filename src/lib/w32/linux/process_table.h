#pragma once
// Processes on Linux: the numeric entries of /proc, and per process its stat, statm and io
// files. Files stay open from one pass to the next and are re-read with pread, one system call
// instead of three, as far as a budget of the kernel memory they pin allows (kept_files.h: the
// stat file of every process first, then the others); a process's files are closed when it
// leaves the listing or a read shows that it is gone (its ID may be in use by a new process).
//
// Given a task iterator (task_iter.h), the table takes its figures from one pass of it per
// listing instead, and keeps no files; the image path still comes from /proc. A pass that
// fails or does not parse turns the iterator off for good (one log line says why), and the
// files are read, and kept by the budget, from then on.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "w32/linux/task_iter.h"
#include "w32/linux/task_snapshot.h"
#include "w32/w32.h"

namespace px::w32::proc {

class ProcessTable {
 public:
  // procFd: the open /proc directory (not owned). bootTime100ns: the boot instant in 100-ns
  // units since 1601. fdBudget: how many files the table may keep open in all; the files of
  // processes beyond it are opened for each read.
  // tasks: the iterator of the live kernel when procFd is its /proc, or nullptr.
  ProcessTable(int procFd, std::uint64_t bootTime100ns, std::size_t fdBudget,
               std::unique_ptr<TaskIterator> tasks = nullptr);
  ~ProcessTable();
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  bool Enum(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned);
  HANDLE Open(std::uint32_t pid);
  bool Close(HANDLE h);
  bool Times(HANDLE h, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);
  bool Image(HANDLE h, std::string* path);
  ProcessMemoryInfo Memory(HANDLE h);
  ProcessIoCounters Io(HANDLE h);

  // Files granted to be kept open, at most the budget (for tests and benchmarks).
  std::size_t KeptFds();
  // Whether the figures come from the task iterator.
  bool FromTasks();

 private:
  enum File { kStat, kStatm, kIo, kFiles };
  struct Entry {
    int fd[kFiles] = {-1, -1, -1};
    std::uint8_t kept = 0;   // files kept open between reads: the first `kept` of stat, statm, io
    bool ioDenied = false;   // the io file is not ours to read
    bool statFresh = false;  // the times below come from the read made when it was opened
    bool statOk = false;     // the last stat read parsed
    std::uint64_t utime = 0, stime = 0, starttime = 0;  // from the last stat read, clock ticks
    std::string comm;                                   // comm of the image below
    std::string image;                                  // executable path, or the name from comm
    std::uint64_t seen = 0;  // listing in which the process was last present
    // From the task iterator: the times last reported, which their scaling carries on from,
    // for the process started at taskStart (ns since boot).
    bool fromTasks = false;
    UserSystemTimes reported;
    std::uint64_t taskStart = 0;
  };

  Entry* entry(HANDLE h);
  // The process of an entry served by the task iterator, or nullptr when it has ended.
  const ProcessFigures* figures(HANDLE h, const Entry& e);
  // The listing, from the last pass of the iterator or from the entries of /proc.
  bool listTasks(std::span<std::uint32_t> ids, std::size_t* n);
  bool listProc(std::span<std::uint32_t> ids, std::size_t* n);
  void listed(std::uint32_t pid, std::span<std::uint32_t> ids, std::size_t* n);
  // One pass of the iterator into snapshot_; false (and the iterator off) when it fails.
  bool readTasks();
  void setComm(Entry& e, std::string_view comm);
  // Reads one of the process's files; text points into buf_ or long_ until the next read.
  bool readFile(std::uint32_t pid, Entry& e, File f, std::string_view* text);
  bool readStat(std::uint32_t pid, Entry& e);
  // Grants or takes back kept files of e by the budget (FilesToKeep).
  void rebalance(Entry& e);
  void closeFiles(Entry& e);
  void drop(std::uint32_t pid);

  const int procFd_;
  const std::uint64_t bootTime100ns_;
  const std::size_t fdBudget_;
  std::mutex mu_;
  std::unique_ptr<TaskIterator> tasks_;               // guarded by mu_
  TaskSnapshot snapshot_;                             // guarded by mu_
  std::unordered_map<std::uint32_t, Entry> entries_;  // guarded by mu_
  std::size_t keptFirst_ = 0;         // processes keeping their stat file; guarded by mu_
  std::size_t keptMore_ = 0;          // statm and io files kept; guarded by mu_
  std::size_t listed_ = 0;            // processes in the last listing; guarded by mu_
  std::uint64_t listing_ = 0;         // guarded by mu_
  char buf_[4096];                    // guarded by mu_
  std::string long_;                  // a file that did not fit buf_; guarded by mu_
  alignas(8) char dirents_[1 << 15];  // guarded by mu_
};

}  // namespace px::w32::proc
