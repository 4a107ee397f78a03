#pragma once
// Processes on Linux: the numeric entries of /proc, and per process its stat, statm and io
// files. A process's stat file stays open from one pass to the next and is re-read with pread,
// one system call instead of three; it is closed when the process leaves the listing or a read
// shows that it is gone (its ID may be in use by a new process). statm and io are opened for
// each read: every /proc file kept open pins about 4 KiB of kernel memory once read (its read
// buffer), charged to the agent yet invisible in its resident size, so one kept file per
// process is the balance between that memory and the cost of opening files.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "w32/w32.h"

namespace px::w32::proc {

class ProcessTable {
 public:
  // procFd: the open /proc directory (not owned). bootTime100ns: the boot instant in 100-ns
  // units since 1601. fdBudget: how many files the table may keep open in all (one per
  // process); processes beyond it are read by opening their files each time.
  ProcessTable(int procFd, std::uint64_t bootTime100ns, std::size_t fdBudget);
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

  // Descriptors set aside for files kept open, at most the budget (for tests and benchmarks).
  std::size_t KeptFds();

 private:
  enum File { kStat, kStatm, kIo, kFiles };
  struct Entry {
    int fd[kFiles] = {-1, -1, -1};
    bool keep = false;       // the stat file stays open between reads
    bool ioDenied = false;   // the io file is not ours to read
    bool statFresh = false;  // stat holds the read made when the handle was opened
    std::string stat;        // last text of the stat file
    std::string comm;        // comm of the image below
    std::string image;       // executable path, or the name from comm
    std::uint64_t seen = 0;  // listing in which the process was last present
  };

  Entry* entry(HANDLE h);
  bool readFile(std::uint32_t pid, Entry& e, File f, std::string& out);
  bool readStat(std::uint32_t pid, Entry& e);
  void reserve(Entry& e);
  void closeFiles(Entry& e);
  void drop(std::uint32_t pid);

  const int procFd_;
  const std::uint64_t bootTime100ns_;
  const std::size_t fdBudget_;
  std::mutex mu_;
  std::unordered_map<std::uint32_t, Entry> entries_;  // guarded by mu_
  std::size_t keptFds_ = 0;                           // guarded by mu_
  std::uint64_t listing_ = 0;                         // guarded by mu_
  std::string text_;                                  // guarded by mu_
  alignas(8) char dirents_[1 << 15];                  // guarded by mu_
};

}  // namespace px::w32::proc
