#pragma once
// The Linux back-end of the call layer: one object per root directory ("/" for the live
// machine, a fixture tree in tests) answering every wrapper of w32.h from the files under it.
// The free functions of w32.h use the process-wide Host of "/".
//
// State kept below the wrappers, for cost: the system files and the mount table stay open and
// are re-read with pread; per-process files stay open between passes (ProcessTable); the TCP
// tables come from one netlink dump for both address families when the root is the live one
// (the family not asked for is served to the other family's call if that follows within
// 100 ms of the end of the dump; the rows were read during the dump, so such a table is older
// than the call by up to 100 ms plus the time the dump took).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "w32/linux/pdh_source.h"
#include "w32/linux/process_table.h"
#include "w32/linux/tcp_diag.h"
#include "w32/w32.h"

namespace px::w32 {

class Host {
 public:
  struct Options {
    std::string root = "/";
    // The proc and sys trees; root + "/proc" and root + "/sys" when empty. A proc tree given
    // here is taken as a host's tree seen from a container: the mount table and network files
    // are those of its process 1 (the host's namespaces), not the agent's own.
    std::string proc;
    std::string sys;
    // Put before a mount point to ask its free space; none on the live root, the root itself
    // on a fixture tree, when not given.
    std::optional<std::string> mountPrefix;
    // Its monotonic time times counter collections and the age of a kept connection table.
    clock::Clock* clock = &clock::Real();
    // Files the process table may keep open; DefaultProcessFdBudget() when SIZE_MAX.
    std::size_t processFdBudget = SIZE_MAX;
    // Whether the process figures may come from the kernel's task iterator, where it loads:
    // only ever for the live root's own /proc.
    bool taskIterator = true;
  };
  // The files the process table may keep open: what kKeptFileMemoryBudget buys (kept_files.h),
  // never more than half the open-file limit. A soft limit below twice that is raised towards
  // the hard limit, so that the memory budget, not a default limit, decides.
  static std::size_t DefaultProcessFdBudget();
  explicit Host(Options options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The Host that the free functions of w32.h use: the live root, or the host's trees given
  // by HOST_PROC, HOST_SYS and HOST_MOUNT_PREFIX (as agents running in containers take them).
  static Host& Default();
  // The options Default() uses, from those environment variables.
  static Options FromEnvironment();

  // False when the root directory could not be opened; every call then fails.
  bool Valid() const { return rootFd_ >= 0; }
  // True when the root is the machine's own "/".
  bool Live() const { return live_; }

  std::uint32_t GetVersion();
  bool GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user);
  bool GetSystemCpuTimes(SystemCpuTimes* times);
  bool GlobalMemoryStatusEx(LPMEMORYSTATUSEX* status);
  SwapCounters GetSwapCounters();
  std::optional<std::string> ReadLoadAverageText();
  std::optional<std::vector<std::string>> ReadCpuFrequencyTexts();
  DriveStrings GetLogicalDriveStrings();
  DiskFreeSpace GetDiskFreeSpaceEx(const std::string& rootPath);
  ProcessHandle OpenProcess(std::uint32_t desiredAccess, bool inheritHandle, std::uint32_t pid);
  bool GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                       FILETIME* user);
  ProcessIoCounters GetProcessIoCounters(HANDLE process);
  bool CloseHandle(HANDLE handle);
  bool EnumProcesses(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned);
  bool GetProcessImageFileName(HANDLE process, std::string* path);
  ProcessMemoryInfo GetProcessMemoryInfo(HANDLE process);

  RegUint32 RegGetUint32(HKEY root, const std::string& subkey, const std::string& value);
  bool OpenProcessToken(HANDLE process, std::uint32_t desiredAccess, HANDLE* token);
  bool LookupPrivilegeValue(const std::string& systemName, const std::string& name, LUID* luid);
  bool AdjustTokenPrivileges(HANDLE token, bool disableAllPrivileges,
                             const TOKEN_PRIVILEGES& newState);
  std::optional<std::uint64_t> GetTokenInformation(HANDLE token, std::uint32_t infoClass);
  std::optional<SID> CreateWellKnownSid(std::uint32_t sidType);
  bool CheckTokenMembership(HANDLE token, const SID& sid);

  TcpStatistics GetTcpStatisticsEx(bool ipv6);
  IpStatistics GetIpStatisticsEx(bool ipv6);
  TcpTable GetTcpTable(bool order);
  Tcp6Table GetTcp6Table(bool order);

  PdhQuery PdhOpenQuery() { return pdh_->Open(); }
  PdhCounter PdhAddCounter(HANDLE query, const std::string& path) { return pdh_->Add(query, path); }
  std::uint32_t PdhCollectQueryData(HANDLE query) { return pdh_->Collect(query); }
  PdhCounterArray PdhGetFormattedCounterArray(HANDLE counter) { return pdh_->Get(counter); }
  std::uint32_t PdhCloseQuery(HANDLE query) { return pdh_->Close(query); }
  DiskIoTotals GetDiskIoTotals(HANDLE query) { return pdh_->DiskTotals(query); }

  proc::ProcessTable& Processes() { return *processes_; }

 private:
  // A system file under the proc tree, kept open and re-read from its start.
  struct KeptFile {
    std::string path;
    bool singleRecord;
    int fd = -1;
  };
  bool readKept(KeptFile& f, std::string& out);
  bool readMounts(std::vector<std::string>* drives);
  bool ipv6Present();
  // The effective user and capabilities of the agent's process.
  struct SelfStatus {
    std::uint64_t euid = 0;
    std::uint64_t capEff = 0;
  };
  std::optional<SelfStatus> selfStatus();
  bool effectiveRoot();
  // The capability in the effective set; user 0 counts as holding every one.
  bool effectiveCapability(int cap);
  bool tcpTables(bool wantV6, std::vector<MIB_TCPROW>* v4, std::vector<MIB_TCP6ROW>* v6,
                 std::uint32_t* status);

  const std::string root_;
  const bool live_;
  const bool hostView_;  // a host's proc tree: process 1's mounts and network files
  std::string mountPrefix_;
  clock::Clock& clock_;
  int rootFd_ = -1;
  int procFd_ = -1;
  int sysFd_ = -1;
  std::unique_ptr<proc::ProcessTable> processes_;
  std::unique_ptr<proc::PdhSource> pdh_;

  std::mutex mu_;  // guards everything below
  std::string text_;
  KeptFile stat_{"stat", true};
  KeptFile meminfo_{"meminfo", true};
  KeptFile vmstat_{"vmstat", true};
  KeptFile snmp_;
  KeptFile snmp6_;
  KeptFile mountinfo_;
  KeptFile tcp_;
  KeptFile tcp6_;
  std::vector<std::string> drives_;
  bool drivesValid_ = false;
  int ipv6_ = -1;  // unknown until first asked
  // The netlink dump answers both families; the family not asked for is kept for the next
  // call, if it comes within 100 ms of the end of the dump (pendingAt_).
  std::unique_ptr<proc::TcpDiag> diag_;
  bool diagBroken_ = false;
  std::vector<MIB_TCPROW> pendingV4_;
  std::vector<MIB_TCP6ROW> pendingV6_;
  bool pendingIsV6_ = false;
  bool pending_ = false;
  std::chrono::steady_clock::time_point pendingAt_;
};

}  // namespace px::w32
