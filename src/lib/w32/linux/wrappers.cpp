// The call layer's free functions on Linux: each asks the Host of "/". The lock file is the
// exception: it needs no root, only the descriptor the caller opened.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_code.h"
#include "base/format.h"
#include "w32/linux/handles.h"
#include "w32/linux/host.h"
#include "w32/w32.h"

namespace px::w32 {

std::uint32_t GetVersion() { return Host::Default().GetVersion(); }
// A constant, so the Host is not asked.
HANDLE GetCurrentProcess() { return handles::kCurrentProcess; }
// The three pointers have the same type, so swapping two of them compiles without a word; the
// order is idle, kernel, user.
bool GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user) {
  return Host::Default().GetSystemTimes(idle, kernel, user);
}
bool GetSystemCpuTimes(SystemCpuTimes* times) { return Host::Default().GetSystemCpuTimes(times); }
bool GlobalMemoryStatusEx(LPMEMORYSTATUSEX* status) {
  return Host::Default().GlobalMemoryStatusEx(status);
}
SwapCounters GetSwapCounters() { return Host::Default().GetSwapCounters(); }
// Says only that the platform has a load average; reading it can still give nothing, so callers
// must check the optional as well.
bool HasLoadAverage() { return true; }
std::optional<std::string> ReadLoadAverageText() { return Host::Default().ReadLoadAverageText(); }
std::optional<std::vector<std::string>> ReadCpuFrequencyTexts() {
  return Host::Default().ReadCpuFrequencyTexts();
}
DriveStrings GetLogicalDriveStrings() { return Host::Default().GetLogicalDriveStrings(); }
DiskFreeSpace GetDiskFreeSpaceEx(const std::string& rootPath) {
  return Host::Default().GetDiskFreeSpaceEx(rootPath);
}
ProcessHandle OpenProcess(std::uint32_t desiredAccess, bool inheritHandle, std::uint32_t pid) {
  return Host::Default().OpenProcess(desiredAccess, inheritHandle, pid);
}
// Four pointers of one type again: creation, exit, kernel, user. Kernel comes before user, the
// reverse of utime and stime in the process figures.
bool GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  return Host::Default().GetProcessTimes(process, creation, exit, kernel, user);
}
ProcessIoCounters GetProcessIoCounters(HANDLE process) {
  return Host::Default().GetProcessIoCounters(process);
}
bool CloseHandle(HANDLE handle) { return Host::Default().CloseHandle(handle); }

// The four range numbers are ignored, so callers asking for different parts of a file still
// exclude each other. The lock belongs to the open file, not to the call: locking again through
// the same descriptor succeeds, while a second open of the same path is refused.
bool LockFile(HANDLE file, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  // A whole-file lock on the open file: exclusive between processes (and between separate
  // opens), taken without waiting, released by the system when the process ends.
  if (!handles::Is(file, handles::kFile)) return false;
  // The handle's ID is the descriptor that OpenOrCreateFile stored. The kind is checked first
  // because the ID of another kind of handle would be taken for a descriptor number.
  const int fd = static_cast<int>(handles::Id(file));
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Only an interrupted call is repeated. A lock held elsewhere gives EWOULDBLOCK and returns
    // false at once, as does any other failure.
    if (errno != EINTR) return false;
  }
}

// An existing file is opened with its contents untouched, and permissions apply only to a file
// created here, less the umask. Read-only access is enough for flock. Without O_CLOEXEC a program
// started from this process would inherit the descriptor and could keep the lock held after this
// process has ended.
Result<HANDLE> OpenOrCreateFile(const std::string& path, std::uint32_t permissions) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, permissions);
  if (fd < 0) {
    // Saved at once, since later library calls may change errno.
    const int err = errno;
    std::string reason = std::strerror(err);
    // Lowers the first letter so that the reason reads on within the message, as in "open /run/x:
    // permission denied".
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Error(ErrnoCode(err), Sprintf("open %s: %s", path, reason));
  }
  return handles::Make(handles::kFile, static_cast<std::uint64_t>(fd));
}

// Tells whether path still leads to the file held open. A file deleted and created anew, or
// replaced by a rename, has the same name but another inode, and gives false.
Result<bool> IsSameFile(HANDLE file, const std::string& path) {
  if (!handles::Is(file, handles::kFile)) return Error(Sprintf("stat %s: not an open file", path));
  struct stat held {
  }, named{};
  // If fstat fails, stat is not called, so errno belongs to the call that failed. stat follows
  // symbolic links, so a link to the held file counts as the same file.
  if (::fstat(static_cast<int>(handles::Id(file)), &held) != 0 ||
      ::stat(path.c_str(), &named) != 0) {
    const int err = errno;
    // A missing path is an answer, not an error: nothing there can be the held file. Other
    // failures leave the question open and are returned as errors.
    if (err == ENOENT) return false;
    std::string reason = std::strerror(err);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Error(ErrnoCode(err), Sprintf("stat %s: %s", path, reason));
  }
  // Both numbers are needed, because inode numbers are unique only within one file system.
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool EnumProcesses(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned) {
  return Host::Default().EnumProcesses(ids, bytesReturned);
}
bool GetProcessImageFileName(HANDLE process, std::string* path) {
  return Host::Default().GetProcessImageFileName(process, path);
}
ProcessMemoryInfo GetProcessMemoryInfo(HANDLE process) {
  return Host::Default().GetProcessMemoryInfo(process);
}

RegUint32 RegGetUint32(HKEY root, const std::string& subkey, const std::string& value) {
  return Host::Default().RegGetUint32(root, subkey, value);
}
// Enabling a privilege takes three calls in order: this one for the token, LookupPrivilegeValue
// for the LUID, then AdjustTokenPrivileges with both.
bool OpenProcessToken(HANDLE process, std::uint32_t desiredAccess, HANDLE* token) {
  return Host::Default().OpenProcessToken(process, desiredAccess, token);
}
bool LookupPrivilegeValue(const std::string& systemName, const std::string& name, LUID* luid) {
  return Host::Default().LookupPrivilegeValue(systemName, name, luid);
}
bool AdjustTokenPrivileges(HANDLE token, bool disableAllPrivileges,
                           const TOKEN_PRIVILEGES& newState) {
  return Host::Default().AdjustTokenPrivileges(token, disableAllPrivileges, newState);
}
std::optional<std::uint64_t> GetTokenInformation(HANDLE token, std::uint32_t infoClass) {
  return Host::Default().GetTokenInformation(token, infoClass);
}
std::optional<SID> CreateWellKnownSid(std::uint32_t sidType) {
  return Host::Default().CreateWellKnownSid(sidType);
}
bool CheckTokenMembership(HANDLE token, const SID& sid) {
  return Host::Default().CheckTokenMembership(token, sid);
}

// The statistics have one type for both address families and take a flag, whereas the tables have
// different row types and need a function each.
TcpStatistics GetTcpStatisticsEx(bool ipv6) { return Host::Default().GetTcpStatisticsEx(ipv6); }
IpStatistics GetIpStatisticsEx(bool ipv6) { return Host::Default().GetIpStatisticsEx(ipv6); }
TcpTable GetTcpTable(bool order) { return Host::Default().GetTcpTable(order); }
Tcp6Table GetTcp6Table(bool order) { return Host::Default().GetTcp6Table(order); }

// A query is opened first, then given counters, then collected. Collecting, closing and the disk
// totals take the query's handle, but the formatted array takes a counter's.
PdhQuery PdhOpenQuery() { return Host::Default().PdhOpenQuery(); }
PdhCounter PdhAddCounter(HANDLE query, const std::string& path) {
  return Host::Default().PdhAddCounter(query, path);
}
std::uint32_t PdhCollectQueryData(HANDLE query) {
  return Host::Default().PdhCollectQueryData(query);
}
PdhCounterArray PdhGetFormattedCounterArray(HANDLE counter) {
  return Host::Default().PdhGetFormattedCounterArray(counter);
}
std::uint32_t PdhCloseQuery(HANDLE query) { return Host::Default().PdhCloseQuery(query); }
DiskIoTotals GetDiskIoTotals(HANDLE query) { return Host::Default().GetDiskIoTotals(query); }

// Linux keeps its roots as files, which OpenSSL reads from its default paths.
std::optional<std::vector<std::string>> SystemRootCertificates() { return std::nullopt; }

}  // namespace px::w32
