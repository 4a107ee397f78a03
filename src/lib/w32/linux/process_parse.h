#pragma once
// Parsers of the per-process files /proc/<pid>/stat, statm and io. They allocate nothing: the
// collector reads every process each second.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace px::w32::proc {

// The fields of /proc/<pid>/stat the layer uses; times in clock ticks (USER_HZ).
struct PidStat {
  std::string_view Comm;  // the name between the first '(' and the last ')' (a view of the text)
  char State = 0;
  std::uint64_t Utime = 0;
  std::uint64_t Stime = 0;
  std::uint64_t Starttime = 0;  // since boot
};
std::optional<PidStat> ParsePidStat(std::string_view text);

// /proc/<pid>/statm, in pages.
struct PidStatm {
  std::uint64_t Size = 0;
  std::uint64_t Resident = 0;
  std::uint64_t Shared = 0;
  std::uint64_t Data = 0;
};
std::optional<PidStatm> ParsePidStatm(std::string_view text);

// /proc/<pid>/io: characters and calls of every read and write of the process.
struct PidIo {
  std::uint64_t Rchar = 0;
  std::uint64_t Wchar = 0;
  std::uint64_t Syscr = 0;
  std::uint64_t Syscw = 0;
};
std::optional<PidIo> ParsePidIo(std::string_view text);

// The name of a process whose executable cannot be read (a kernel thread, a zombie, a process
// of another user): its comm without the per-CPU or per-queue suffix that kernel threads carry
// after a '/' (kworker/0:1 becomes kworker), so that such threads group under one name.
std::string NameFromComm(std::string_view comm);

// The executable path of a /proc/<pid>/exe link, without the " (deleted)" mark the kernel
// appends when the file was replaced or removed.
std::string_view ExePath(std::string_view link);

}  // namespace px::w32::proc
