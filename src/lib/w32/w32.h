#pragma once
// The platform call layer: every operating-system call of the collectors, the privilege check
// and the single-instance lock goes through one of these wrappers. Each wrapper converts the
// agent's values into the call's arguments and the call's outputs into plain results: a
// success flag or a status together with the filled record. Wrappers never log and never
// throw; failure shows only in their results.
//
// Two back-ends implement this header, chosen by CMake: windows/ calls kernel32, psapi,
// advapi32, iphlpapi and pdh; linux/ answers the same wrappers from /proc, statvfs, uname and
// friends, so the agent also works on Linux hosts. Nothing above this layer sees a platform
// header.
//
// Records that Windows fills in place keep the platform's layout (checked by static_assert),
// so the Windows back-end passes them unchanged. Records the platform returns in
// variable-size buffers (TCP tables, counter arrays, privileges) are converted into the
// program's own copies.
//
// All wrappers are safe to call from any thread.
//
// Note for the Windows back-end: <windows.h> and <pdh.h> define macros for several of these
// names (GetLogicalDriveStrings, GetDiskFreeSpaceEx, GetProcessImageFileName,
// LookupPrivilegeValue, PdhOpenQuery, PdhAddCounter, PdhGetFormattedCounterArray): include
// this header first and #undef them, or keep platform headers out of the defining file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace px::w32 {

// Handles are pointer-sized unsigned integers; 0 is the null handle.
using HANDLE = std::uintptr_t;
using HKEY = std::uintptr_t;
// A locally unique identifier (of a privilege).
using LUID = std::uint64_t;
// A security identifier as its bytes.
using SID = std::vector<std::uint8_t>;

// Status values shared by the wrappers that return a status.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// Predefined registry root.
inline constexpr HKEY kHkeyLocalMachine = 0x80000002;

// Process access right: query limited information.
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
// Token access rights.
inline constexpr std::uint32_t kTokenAdjustPrivileges = 0x20;
inline constexpr std::uint32_t kTokenQuery = 0x8;
// Token information classes that GetTokenInformation supports.
inline constexpr std::uint32_t kTokenElevationType = 18;
inline constexpr std::uint32_t kTokenLinkedToken = 19;
// Well-known SID type of the built-in Administrators group.
inline constexpr std::uint32_t kWinBuiltinAdministratorsSid = 26;
// Privilege attribute: enabled.
inline constexpr std::uint32_t kSePrivilegeEnabled = 2;

// ---------------------------------------------------------------------------------------------
// Records passed to the platform unchanged.

// A count of 100-nanosecond units in two 32-bit halves.
struct FILETIME {
  std::uint32_t DwLowDateTime = 0;
  std::uint32_t DwHighDateTime = 0;
};
static_assert(sizeof(FILETIME) == 8);

// The two halves as one unsigned 64-bit number.
inline std::uint64_t FiletimeToUint64(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.DwHighDateTime) << 32) | ft.DwLowDateTime;
}
inline FILETIME Uint64ToFiletime(std::uint64_t v) {
  return FILETIME{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}

// Physical and virtual memory of the host (the platform's MEMORYSTATUSEX). The caller sets
// dwLength to 64 before the call.
struct LPMEMORYSTATUSEX {
  std::uint32_t dwLength = 64;
  std::uint32_t dwMemoryLoad = 0;
  std::uint64_t UllTotalPhys = 0;
  std::uint64_t UllAvailPhys = 0;
  std::uint64_t UllTotalPageFile = 0;
  std::uint64_t UllAvailPageFile = 0;
  std::uint64_t UllTotalVirtual = 0;
  std::uint64_t UllAvailVirtual = 0;
  std::uint64_t UllAvailExtendedVirtual = 0;
};
static_assert(sizeof(LPMEMORYSTATUSEX) == 64);

// Memory of one process, the extended record ending with PrivateUsage (80 bytes).
struct PROCESS_MEMORY_COUNTERS {
  std::uint32_t cb = 80;
  std::uint32_t PageFaultCount = 0;
  std::uint64_t PeakWorkingSetSize = 0;
  std::uint64_t WorkingSetSize = 0;
  std::uint64_t QuotaPeakPagedPoolUsage = 0;
  std::uint64_t QuotaPagedPoolUsage = 0;
  std::uint64_t QuotaPeakNonPagedPoolUsage = 0;
  std::uint64_t QuotaNonPagedPoolUsage = 0;
  std::uint64_t PagefileUsage = 0;
  std::uint64_t PeakPagefileUsage = 0;
  std::uint64_t PrivateUsage = 0;
};
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 80);

// I/O of one process since it started.
struct IO_COUNTERS {
  std::uint64_t ReadOperationCount = 0;
  std::uint64_t WriteOperationCount = 0;
  std::uint64_t OtherOperationCount = 0;
  std::uint64_t ReadTransferCount = 0;
  std::uint64_t WriteTransferCount = 0;
  std::uint64_t OtherTransferCount = 0;
};
static_assert(sizeof(IO_COUNTERS) == 48);

// TCP protocol counters of one address family.
struct MIB_TCPSTATS {
  std::uint32_t RtoAlgorithm = 0;
  std::uint32_t RtoMin = 0;
  std::uint32_t RtoMax = 0;
  std::uint32_t MaxConn = 0;
  std::uint32_t ActiveOpens = 0;
  std::uint32_t PassiveOpens = 0;
  std::uint32_t AttemptFails = 0;
  std::uint32_t EstabResets = 0;
  std::uint32_t CurrEstab = 0;
  std::uint32_t InSegs = 0;
  std::uint32_t OutSegs = 0;
  std::uint32_t RetransSegs = 0;
  std::uint32_t InErrs = 0;
  std::uint32_t OutRsts = 0;
  std::uint32_t NumConns = 0;
};
static_assert(sizeof(MIB_TCPSTATS) == 60);

// IP protocol counters of one address family.
struct MIB_IPSTATS {
  std::uint32_t Forwarding = 0;
  std::uint32_t DefaultTTL = 0;
  std::uint32_t InReceives = 0;
  std::uint32_t InHdrErrors = 0;
  std::uint32_t InAddrErrors = 0;
  std::uint32_t ForwDatagrams = 0;
  std::uint32_t InUnknownProtos = 0;
  std::uint32_t InDiscards = 0;
  std::uint32_t InDelivers = 0;
  std::uint32_t OutRequests = 0;
  std::uint32_t RoutingDiscards = 0;
  std::uint32_t OutDiscards = 0;
  std::uint32_t OutNoRoutes = 0;
  std::uint32_t ReasmTimeout = 0;
  std::uint32_t ReasmReqds = 0;
  std::uint32_t ReasmOks = 0;
  std::uint32_t ReasmFails = 0;
  std::uint32_t FragOks = 0;
  std::uint32_t FragFails = 0;
  std::uint32_t FragCreates = 0;
  std::uint32_t NumIf = 0;
  std::uint32_t NumAddr = 0;
  std::uint32_t NumRoutes = 0;
};
static_assert(sizeof(MIB_IPSTATS) == 92);

// ---------------------------------------------------------------------------------------------
// Records the layer converts into copies of its own.

// TCP connection states (MIB_TCP_STATE numbers).
enum : std::uint32_t {
  kMibTcpStateClosed = 1,
  kMibTcpStateListen = 2,
  kMibTcpStateSynSent = 3,
  kMibTcpStateSynRcvd = 4,
  kMibTcpStateEstab = 5,
  kMibTcpStateFinWait1 = 6,
  kMibTcpStateFinWait2 = 7,
  kMibTcpStateCloseWait = 8,
  kMibTcpStateClosing = 9,
  kMibTcpStateLastAck = 10,
  kMibTcpStateTimeWait = 11,
  kMibTcpStateDeleteTcb = 12,
};

// One IPv4 connection. Ports are in host byte order; addresses are as the platform gives them
// (the four address bytes in network order, read as one native 32-bit number).
struct MIB_TCPROW {
  std::uint32_t State = 0;
  std::uint32_t LocalAddr = 0;
  std::uint16_t LocalPort = 0;
  std::uint32_t RemoteAddr = 0;
  std::uint16_t RemotePort = 0;
};

// One IPv6 connection. Ports in host byte order, addresses as their 16 bytes.
struct MIB_TCP6ROW {
  std::uint32_t State = 0;
  std::array<std::uint8_t, 16> LocalAddr{};
  std::uint32_t LocalScopeId = 0;
  std::uint16_t LocalPort = 0;
  std::array<std::uint8_t, 16> RemoteAddr{};
  std::uint32_t RemoteScopeId = 0;
  std::uint16_t RemotePort = 0;
};

struct MIB_TCPTABLE {
  std::uint32_t NumEntries = 0;
  std::vector<MIB_TCPROW> Table;
};

struct MIB_TCP6TABLE {
  std::uint32_t NumEntries = 0;
  std::vector<MIB_TCP6ROW> Table;
};

// One privilege and its attributes.
struct LUID_AND_ATTRIBUTES {
  LUID Luid = 0;
  std::uint32_t Attributes = 0;
};

// The privileges to set; the Windows back-end packs them as the platform's array of 32-bit
// words (count, then low LUID word, high LUID word and attributes per privilege).
struct TOKEN_PRIVILEGES {
  std::vector<LUID_AND_ATTRIBUTES> Privileges;
};

// One instance of a performance counter: its name ("_Total" for the sum over instances) and
// its value as a double without the counter's default scale.
struct PDH_FMT_COUNTERVALUE_ITEM {
  std::string Name;
  struct {
    std::uint32_t Status = 0;
    double Value = 0;
  } Item;
};

// ---------------------------------------------------------------------------------------------
// kernel32

// The packed OS version: major in the lowest byte, minor in the second, build in the upper
// 16 bits.
std::uint32_t GetVersion();

// The pseudo-handle of the agent's own process (never needs closing).
HANDLE GetCurrentProcess();

// System-wide CPU times since boot, summed over all processors. Kernel time includes idle
// time. True when all three were filled.
bool GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user);

// One reading of the system-wide CPU times since boot, summed over all processors: the three
// of GetSystemTimes and, where the platform reports them, two shares of idle time of their own.
// Steal time: this host's processors were ready to run but a hypervisor ran something else
// (counted as idle, and so inside kernel time: the processors did none of this host's work).
// I/O wait time: idle while an I/O of this host was outstanding. Each is empty where the
// platform has no such figure (Windows). One call reads the platform once, so that the five
// figures are of the same instant. True when Idle, Kernel and User were filled.
struct SystemCpuTimes {
  FILETIME Idle, Kernel, User;
  std::optional<FILETIME> Steal;
  std::optional<FILETIME> Iowait;
};
bool GetSystemCpuTimes(SystemCpuTimes* times);

// Fills the memory record; the caller sets dwLength to 64. True when it was filled.
bool GlobalMemoryStatusEx(LPMEMORYSTATUSEX* status);

// The root paths of the logical drives, each followed by a NUL (the list is ended by an empty
// string, the NUL after them). Buffer holds the Written characters, the final NUL left out,
// on both back-ends; 0 means failure.
struct DriveStrings {
  std::uint32_t Written = 0;
  std::string Buffer;
};
DriveStrings GetLogicalDriveStrings();

// Free and total space of the volume at a root path (UTF-8; converted as the platform needs).
struct DiskFreeSpace {
  bool Ok = false;
  std::uint64_t FreeBytesAvailableToCaller = 0;  // quota respected
  std::uint64_t TotalNumberOfBytes = 0;          // quota respected
  std::uint64_t TotalNumberOfFreeBytes = 0;
};
DiskFreeSpace GetDiskFreeSpaceEx(const std::string& rootPath);

// Pages swapped in from and out to swap space since boot. Ok is false where the platform has
// no such counters (Windows).
struct SwapCounters {
  bool Ok = false;
  std::uint64_t PagesSwappedIn = 0;
  std::uint64_t PagesSwappedOut = 0;
};
SwapCounters GetSwapCounters();

// The load average and the processors' current frequencies, as the platform's texts, where
// it has them (Linux: the proc tree's loadavg and each processor's
// devices/system/cpu/cpuN/cpufreq/scaling_cur_freq under the sys tree, in kHz, read afresh each
// time). HasLoadAverage is false where the platform has neither (Windows).
bool HasLoadAverage();
// Nothing when it cannot be read.
std::optional<std::string> ReadLoadAverageText();
// One text per processor that has a frequency file; nothing when the processor list cannot be
// read.
std::optional<std::vector<std::string>> ReadCpuFrequencyTexts();

// Opens a process for the given access. Ok is true when the handle is not null.
struct ProcessHandle {
  HANDLE Handle = 0;
  bool Ok = false;
};
ProcessHandle OpenProcess(std::uint32_t desiredAccess, bool inheritHandle, std::uint32_t pid);

// Creation, exit, kernel and user time of a process (100-ns units; creation and exit as
// instants since 1601-01-01 UTC, kernel and user as durations).
bool GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user);

struct ProcessIoCounters {
  IO_COUNTERS Counters;
  bool Ok = false;
};
ProcessIoCounters GetProcessIoCounters(HANDLE process);

bool CloseHandle(HANDLE handle);

// Locks a byte range of an open file without waiting; the system releases it when the process
// ends. False when another holder has it.
bool LockFile(HANDLE file, std::uint32_t offsetLow, std::uint32_t offsetHigh,
              std::uint32_t lengthLow, std::uint32_t lengthHigh);

// The platform's file layer as the lock needs it: opens path for reading, creating it with the
// given permission bits (e.g. 0400) when absent. The handle stays open until closed with
// CloseHandle. The error text names the path and the reason.
Result<HANDLE> OpenOrCreateFile(const std::string& path, std::uint32_t permissions);

// Whether path still names the file that the open handle refers to (same volume or device and
// same file index or inode): false once the file was deleted, or replaced by another. An error,
// naming the path and the reason, when either cannot be examined for another reason.
Result<bool> IsSameFile(HANDLE file, const std::string& path);

// ---------------------------------------------------------------------------------------------
// psapi

// Fills ids with the IDs of running processes, as many as fit; *bytesReturned is the size in
// bytes of the IDs written. True on success.
bool EnumProcesses(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned);

// The path of the process's executable, into the caller's string, whose capacity is reused: a
// collector that reads every process each second allocates nothing once the string is long
// enough. True when a path of at least one character was written; on failure *path is left
// empty.
bool GetProcessImageFileName(HANDLE process, std::string* path);

struct ProcessMemoryInfo {
  PROCESS_MEMORY_COUNTERS Counters;
  bool Ok = false;
};
ProcessMemoryInfo GetProcessMemoryInfo(HANDLE process);

// ---------------------------------------------------------------------------------------------
// advapi32

// A 32-bit registry value (only values of that type are accepted). Status 0 means success.
struct RegUint32 {
  std::uint32_t Value = 0;
  std::uint32_t Status = 0;
};
RegUint32 RegGetUint32(HKEY root, const std::string& subkey, const std::string& value);

// Opens the access token of a process. True when the call succeeded with a non-null token.
bool OpenProcessToken(HANDLE process, std::uint32_t desiredAccess, HANDLE* token);

// The LUID of a privilege by name (systemName empty = the local system). True when the call
// succeeded with a non-zero LUID.
bool LookupPrivilegeValue(const std::string& systemName, const std::string& name, LUID* luid);

// Sets the privileges of a token. True when the call reported success.
bool AdjustTokenPrivileges(HANDLE token, bool disableAllPrivileges,
                           const TOKEN_PRIVILEGES& newState);

// Token information of class kTokenElevationType (the elevation type, 1 to 3) or
// kTokenLinkedToken (the linked token's handle, to be closed by the caller). Nothing when the
// call fails, returns another size, gives an elevation type outside 1 to 3, or the class is
// another one.
std::optional<std::uint64_t> GetTokenInformation(HANDLE token, std::uint32_t infoClass);

// The bytes of a well-known SID (no domain). Nothing unless the call succeeds with 1 to 68
// bytes.
std::optional<SID> CreateWellKnownSid(std::uint32_t sidType);

// Whether the token (0 = the caller's own) is a member of the SID: true only when the call
// succeeds and reports membership.
bool CheckTokenMembership(HANDLE token, const SID& sid);

// ---------------------------------------------------------------------------------------------
// iphlpapi

// TCP counters of IPv4 or IPv6. Ok is true when the record was filled; otherwise it is zero.
struct TcpStatistics {
  MIB_TCPSTATS Stats;
  bool Ok = false;
};
TcpStatistics GetTcpStatisticsEx(bool ipv6);

struct IpStatistics {
  MIB_IPSTATS Stats;
  bool Ok = false;
};
IpStatistics GetIpStatisticsEx(bool ipv6);

// The TCP connection tables, sorted when order is true. Status 0 means success; on any other
// status the table is empty.
struct TcpTable {
  MIB_TCPTABLE Table;
  std::uint32_t Status = 0;
};
TcpTable GetTcpTable(bool order);

struct Tcp6Table {
  MIB_TCP6TABLE Table;
  std::uint32_t Status = 0;
};
Tcp6Table GetTcp6Table(bool order);

// ---------------------------------------------------------------------------------------------
// crypt32: the system's trusted root certificates.

// The DER encodings of the certificates in the system store "ROOT" (CertOpenSystemStore,
// CertEnumCertificatesInStore). Nullopt where the system keeps its roots as files that the TLS
// library reads from its own default paths (the Linux back-end), or when the store cannot be
// opened.
std::optional<std::vector<std::string>> SystemRootCertificates();

// ---------------------------------------------------------------------------------------------
// pdh: performance counters. A query holds counters added by path (with the wildcard instance
// "(*)"); each collection refreshes them all; rate counters report the rate over the interval
// between the last two collections. Each operation returns a PDH status, 0 for success.

inline constexpr std::uint32_t kPdhMoreData = 0x800007D2;
inline constexpr std::uint32_t kPdhNoData = 0x800007D5;
inline constexpr std::uint32_t kPdhCstatusNoObject = 0xC0000BB8;
inline constexpr std::uint32_t kPdhCstatusNoCounter = 0xC0000BB9;
inline constexpr std::uint32_t kPdhInvalidHandle = 0xC0000BBC;
inline constexpr std::uint32_t kPdhInvalidArgument = 0xC0000BBD;
inline constexpr std::uint32_t kPdhCstatusBadCountername = 0xC0000BC0;
inline constexpr std::uint32_t kPdhInvalidData = 0xC0000BC6;

struct PdhQuery {
  std::uint32_t Status = 0;
  HANDLE Query = 0;
};
// A real-time query.
PdhQuery PdhOpenQuery();

struct PdhCounter {
  std::uint32_t Status = 0;
  HANDLE Counter = 0;
};
// Adds the counter of an English path (\Object(instance)\Counter) on any display language.
PdhCounter PdhAddCounter(HANDLE query, const std::string& path);

std::uint32_t PdhCollectQueryData(HANDLE query);

// Every instance of a counter as doubles, unscaled, in the order the source gives them.
// Status 0 with no items means the counter has no instances.
struct PdhCounterArray {
  std::uint32_t Status = 0;
  std::uint32_t ItemCount = 0;
  std::vector<PDH_FMT_COUNTERVALUE_ITEM> Items;
};
PdhCounterArray PdhGetFormattedCounterArray(HANDLE counter);

// Closes the query and its counters.
std::uint32_t PdhCloseQuery(HANDLE query);

// Running totals of each whole disk as of the query's last collection (a query with disk
// counters): I/Os completed, milliseconds busy, and milliseconds of I/O time weighted by the
// queue length. Status kErrorNotSupported where the platform has no such totals (Windows).
struct DiskIoTotal {
  std::string Name;  // as the disk's counter instances are named
  std::uint64_t IosCompleted = 0;
  std::uint64_t IoTimeMs = 0;
  std::uint64_t WeightedIoTimeMs = 0;
};
struct DiskIoTotals {
  std::uint32_t Status = 0;
  std::vector<DiskIoTotal> Disks;
};
DiskIoTotals GetDiskIoTotals(HANDLE query);

// An error built from a PDH status: its code and its description.
struct PDH_ERROR {
  std::uint32_t Code = 0;
  std::string Description;
};
// Nothing for status 0; otherwise the status with its fixed description ("Unimplemented
// error, code 0x%X" for statuses without one).
std::optional<PDH_ERROR> PdhError(std::uint32_t status);
// The same as an Error value: no error for 0, otherwise the description as its text.
Error PdhErrorCode(std::uint32_t status);

}  // namespace px::w32
