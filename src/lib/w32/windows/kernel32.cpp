// kernel32 wrappers: version, CPU and memory of the host, drives and free space, process
// handles and times, and the byte-range lock of the single-instance lock file.
#include <cstddef>

#include "base/format.h"
#include "platform/windows/os_error.h"
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"

namespace px::w32 {
namespace {

using windows::FromPlatform;
using windows::Proc;
using windows::ToPlatform;

constexpr const wchar_t* kKernel32 = L"kernel32.dll";

// These objects are constant-initialized, so they are usable before any dynamic initializer runs.
// The function itself is looked up through Get(), which gives null for a missing entry, so each
// wrapper tests the pointer and reports failure in its own way.
constinit const Proc<decltype(::GetVersion)> getVersion{kKernel32, "GetVersion"};
constinit const Proc<decltype(::GetCurrentProcess)> getCurrentProcess{kKernel32,
                                                                      "GetCurrentProcess"};
constinit const Proc<decltype(::GetSystemTimes)> getSystemTimes{kKernel32, "GetSystemTimes"};
constinit const Proc<decltype(::GlobalMemoryStatusEx)> globalMemoryStatusEx{kKernel32,
                                                                            "GlobalMemoryStatusEx"};
constinit const Proc<decltype(::GetLogicalDriveStringsA)> getLogicalDriveStrings{
    kKernel32, "GetLogicalDriveStringsA"};
constinit const Proc<decltype(::GetDiskFreeSpaceExW)> getDiskFreeSpaceEx{kKernel32,
                                                                         "GetDiskFreeSpaceExW"};
constinit const Proc<decltype(::OpenProcess)> openProcess{kKernel32, "OpenProcess"};
constinit const Proc<decltype(::GetProcessTimes)> getProcessTimes{kKernel32, "GetProcessTimes"};
constinit const Proc<decltype(::GetProcessIoCounters)> getProcessIoCounters{kKernel32,
                                                                            "GetProcessIoCounters"};
constinit const Proc<decltype(::CloseHandle)> closeHandle{kKernel32, "CloseHandle"};
constinit const Proc<decltype(::LockFile)> lockFile{kKernel32, "LockFile"};

::FILETIME* toPlatform(FILETIME* ft) { return reinterpret_cast<::FILETIME*>(ft); }

// The wrappers hand the layer's records to the platform by casting the pointer, which works only
// while the layouts agree. For the larger records, equal total size and an equal offset of a late
// field stand in for comparing each field.
static_assert(sizeof(::FILETIME) == sizeof(FILETIME));
static_assert(sizeof(::MEMORYSTATUSEX) == sizeof(LPMEMORYSTATUSEX) &&
              offsetof(::MEMORYSTATUSEX, ullAvailExtendedVirtual) ==
                  offsetof(LPMEMORYSTATUSEX, UllAvailExtendedVirtual));
static_assert(sizeof(::IO_COUNTERS) == sizeof(IO_COUNTERS) &&
              offsetof(::IO_COUNTERS, OtherTransferCount) ==
                  offsetof(IO_COUNTERS, OtherTransferCount));

// The buffer the drive list is read into, as the platform call is told its length.
constexpr DWORD kDriveStringsLength = 511;

}  // namespace

// Returns 0 when the function cannot be found.
std::uint32_t GetVersion() {
  auto* fn = getVersion.Get();
  return fn != nullptr ? fn() : 0;
}

// The platform returns a pseudo handle that stands for the calling process, so there is nothing to
// close. 0 means the function was not found.
HANDLE GetCurrentProcess() {
  auto* fn = getCurrentProcess.Get();
  return fn != nullptr ? FromPlatform(fn()) : 0;
}

// The platform counts idle time within kernel time, so busy time is kernel plus user minus idle.
// When the function is missing the outputs are left as they were.
bool GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user) {
  auto* fn = getSystemTimes.Get();
  return fn != nullptr && fn(toPlatform(idle), toPlatform(kernel), toPlatform(user)) != 0;
}

// Windows reports neither steal nor I/O wait time: its idle time is all the processors' idle
// time.
bool GetSystemCpuTimes(SystemCpuTimes* times) {
  // Cleared before the call, so a reused record does not keep older values even when the call
  // fails.
  times->Steal.reset();
  times->Iowait.reset();
  return GetSystemTimes(&times->Idle, &times->Kernel, &times->User);
}

// Windows keeps no load average, and its processor frequency is a performance counter.
bool HasLoadAverage() { return false; }
std::optional<std::string> ReadLoadAverageText() { return std::nullopt; }
std::optional<std::vector<std::string>> ReadCpuFrequencyTexts() { return std::nullopt; }

// The platform checks the record's length member before filling the rest, and the record is passed
// on as received, so the length must be set by then.
bool GlobalMemoryStatusEx(LPMEMORYSTATUSEX* status) {
  auto* fn = globalMemoryStatusEx.Get();
  return fn != nullptr && fn(reinterpret_cast<::MEMORYSTATUSEX*>(status)) != 0;
}

DriveStrings GetLogicalDriveStrings() {
  auto* fn = getLogicalDriveStrings.Get();
  if (fn == nullptr) return {};
  // One byte longer than the platform is told and zeroed, so a terminator follows even a list that
  // fills the whole declared length.
  char buffer[kDriveStringsLength + 1] = {};
  DWORD n = fn(kDriveStringsLength, buffer);
  // A result beyond the buffer is the size the list would need: nothing was written.
  if (n == 0 || n > kDriveStringsLength) return {};
  return DriveStrings{.Written = n, .Buffer = std::string(buffer, n)};
}

// The platform keeps no count of pages swapped since boot.
SwapCounters GetSwapCounters() { return {}; }

DiskFreeSpace GetDiskFreeSpaceEx(const std::string& rootPath) {
  auto* fn = getDiskFreeSpaceEx.Get();
  // A path that is not valid UTF-8 yields no wide string and ends in the same default result as a
  // missing function or a failed call.
  std::optional<std::wstring> path = windows::Utf16FromUtf8(rootPath);
  if (fn == nullptr || !path) return {};
  ULARGE_INTEGER available{}, total{}, free{};
  if (fn(path->c_str(), &available, &total, &free) == 0) return {};
  // The caller's free bytes can be fewer than the total free bytes when disk quotas apply, so both
  // are reported.
  return DiskFreeSpace{.Ok = true,
                       .FreeBytesAvailableToCaller = available.QuadPart,
                       .TotalNumberOfBytes = total.QuadPart,
                       .TotalNumberOfFreeBytes = free.QuadPart};
}

// On success the caller owns the handle and must give it to CloseHandle.
ProcessHandle OpenProcess(std::uint32_t desiredAccess, bool inheritHandle, std::uint32_t pid) {
  auto* fn = openProcess.Get();
  if (fn == nullptr) return {};
  ::HANDLE h = fn(desiredAccess, inheritHandle, pid);
  // This call signals failure with a null handle, unlike CreateFileW below, which returns the
  // invalid-handle value.
  return ProcessHandle{.Handle = FromPlatform(h), .Ok = h != nullptr};
}

// The exit time has meaning only once the process has ended. False means that the call failed or
// the function is missing.
bool GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  auto* fn = getProcessTimes.Get();
  return fn != nullptr && fn(ToPlatform(process), toPlatform(creation), toPlatform(exit),
                             toPlatform(kernel), toPlatform(user)) != 0;
}

ProcessIoCounters GetProcessIoCounters(HANDLE process) {
  auto* fn = getProcessIoCounters.Get();
  ProcessIoCounters out;
  // The platform writes straight into the result's counters, and nothing here clears them after a
  // failure, so Ok has to be tested before they are used.
  out.Ok = fn != nullptr &&
           fn(ToPlatform(process), reinterpret_cast<::IO_COUNTERS*>(&out.Counters)) != 0;
  return out;
}

bool CloseHandle(HANDLE handle) {
  auto* fn = closeHandle.Get();
  return fn != nullptr && fn(ToPlatform(handle)) != 0;
}

// Offset and length are 64-bit values passed in halves: one byte at the start is 0, 0, 1, 0. The
// call does not wait; it returns false at once if another handle holds an overlapping range. The
// lock goes away when the file handle is closed, so the holder must keep it open.
bool LockFile(HANDLE file, std::uint32_t offsetLow, std::uint32_t offsetHigh,
              std::uint32_t lengthLow, std::uint32_t lengthHigh) {
  auto* fn = lockFile.Get();
  return fn != nullptr && fn(ToPlatform(file), offsetLow, offsetHigh, lengthLow, lengthHigh) != 0;
}

// Opens the file for reading, creating it if absent, and passes ownership of the handle to the
// caller. Only the write bits of permissions count: 0644 & 0222 leaves 0200 and a normal file,
// 0444 leaves 0 and a read-only one. An existing file keeps its attributes. Delete sharing is not
// granted, so others cannot open the file for deletion while the handle is open.
Result<HANDLE> OpenOrCreateFile(const std::string& path, std::uint32_t permissions) {
  std::optional<std::wstring> wpath = windows::Utf16FromUtf8(path);
  // The conversion fails before any system call is made, so there is no last error to report and a
  // fixed one supplies the text.
  if (!wpath) {
    return Errorf(ErrorCode::kInvalidArgument, "open %s: %s", path,
                  windows::SystemErrorText(ERROR_INVALID_NAME));
  }
  // Others may open the file too (a second agent must get as far as the lock to be refused
  // by it); a file created without write permission gets the read-only attribute.
  const DWORD attributes =
      (permissions & 0222) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  ::HANDLE h = ::CreateFileW(wpath->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, attributes, nullptr);
  if (h == windows::kInvalidHandle) {
    // Saved first, because the calls that build the message could overwrite the thread's last
    // error.
    const DWORD err = ::GetLastError();
    return Errorf(platform::SystemErrorCode(err), "open %s: %s", path,
                  windows::SystemErrorText(err));
  }
  return FromPlatform(h);
}

// Tells whether path still names the file behind the open handle, by comparing file identities
// instead of names. A different spelling of the path or another hard link to the file therefore
// counts as the same file.
Result<bool> IsSameFile(HANDLE file, const std::string& path) {
  std::optional<std::wstring> wpath = windows::Utf16FromUtf8(path);
  if (!wpath) {
    return Errorf(ErrorCode::kInvalidArgument, "open %s: %s", path,
                  windows::SystemErrorText(ERROR_INVALID_NAME));
  }
  BY_HANDLE_FILE_INFORMATION held{}, named{};
  if (::GetFileInformationByHandle(ToPlatform(file), &held) == 0) {
    const DWORD err = ::GetLastError();
    return Errorf(platform::SystemErrorCode(err), "stat %s: %s", path,
                  windows::SystemErrorText(err));
  }
  // No access rights are needed to read a file's identity; directories open only with the
  // backup flag.
  ::HANDLE h =
      ::CreateFileW(wpath->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == windows::kInvalidHandle) {
    const DWORD err = ::GetLastError();
    // A path that no longer exists is an answer, not a failure: it does not name the held file.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return Errorf(platform::SystemErrorCode(err), "open %s: %s", path,
                  windows::SystemErrorText(err));
  }
  const BOOL ok = ::GetFileInformationByHandle(h, &named);
  // Read before the handle is closed, since closing could replace the error. The value is used
  // only if the query failed.
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (ok == 0) {
    return Errorf(platform::SystemErrorCode(err), "stat %s: %s", path,
                  windows::SystemErrorText(err));
  }
  // A file index is unique only within its volume, so the volume serial number and both halves of
  // the index must match.
  return held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace px::w32
