#include "full_pass.h"

#include <cstring>

namespace px::w32::bench {
namespace {

const char* const kCounters[] = {
    "\\PhysicalDisk(*)\\Disk Reads/sec",
    "\\PhysicalDisk(*)\\Disk Writes/sec",
    "\\PhysicalDisk(*)\\Current Disk Queue Length",
    "\\Network Interface(*)\\Packets Received/sec",
    "\\Network Interface(*)\\Packets Sent/sec",
    "\\Network Interface(*)\\Bytes Received/sec",
    "\\Network Interface(*)\\Bytes Sent/sec",
};

}  // namespace

FullPass::FullPass(Host& host) : host_(host), ids_(1 << 16) {
  query_ = host_.PdhOpenQuery().Query;
  for (const char* path : kCounters) counters_.push_back(host_.PdhAddCounter(query_, path).Counter);
  // Rate counters need two collections; this first one gives the first Run() something to compare
  // with.
  host_.PdhCollectQueryData(query_);
}

FullPass::~FullPass() { host_.PdhCloseQuery(query_); }

PassCounts FullPass::Run() {
  PassCounts n;
  auto check = [&n](bool ok) { n.failures += ok ? 0 : 1; };

  check(host_.GetVersion() != 0);
  SystemCpuTimes cpu;
  check(host_.GetSystemCpuTimes(&cpu));
  LPMEMORYSTATUSEX mem;
  check(host_.GlobalMemoryStatusEx(&mem));

  DriveStrings drives = host_.GetLogicalDriveStrings();
  check(drives.Written != 0);
  for (std::size_t i = 0; i < drives.Written;) {
    const char* root = drives.Buffer.c_str() + i;
    check(host_.GetDiskFreeSpaceEx(root).Ok);
    i += std::strlen(root) + 1;
  }

  check(host_.PdhCollectQueryData(query_) == 0);
  for (HANDLE c : counters_) check(host_.PdhGetFormattedCounterArray(c).Status == 0);

  check(host_.GetTcpStatisticsEx(false).Ok);
  check(host_.GetTcpStatisticsEx(true).Ok);
  check(host_.GetIpStatisticsEx(false).Ok);
  check(host_.GetIpStatisticsEx(true).Ok);
  TcpTable v4 = host_.GetTcpTable(false);
  Tcp6Table v6 = host_.GetTcp6Table(false);
  check(v4.Status == 0 && v6.Status == 0);
  n.tcpRows = v4.Table.NumEntries + v6.Table.NumEntries;

  HANDLE token = 0;
  check(host_.OpenProcessToken(GetCurrentProcess(), kTokenQuery, &token));
  check(host_.GetTokenInformation(token, kTokenElevationType).has_value());
  auto sid = host_.CreateWellKnownSid(kWinBuiltinAdministratorsSid);
  host_.CheckTokenMembership(0, sid.value_or(SID{}));
  host_.RegGetUint32(kHkeyLocalMachine, "SOFTWARE", "EnableLUA");
  host_.CloseHandle(token);

  std::uint32_t bytes = 0;
  check(host_.EnumProcesses(ids_, &bytes));
  for (std::size_t i = 0; i < bytes / 4; ++i) {
    ProcessHandle p = host_.OpenProcess(kProcessQueryLimitedInformation, false, ids_[i]);
    if (!p.Ok) {
      ++n.failures;
      continue;
    }
    FILETIME c, e, k, u;
    // The image name into one reused string, as the process collector reads it.
    const bool ok = host_.GetProcessImageFileName(p.Handle, &image_) &&
                    host_.GetProcessTimes(p.Handle, &c, &e, &k, &u) &&
                    host_.GetProcessMemoryInfo(p.Handle).Ok &&
                    host_.GetProcessIoCounters(p.Handle).Ok;
    host_.CloseHandle(p.Handle);
    if (ok) {
      ++n.processes;
    } else {
      ++n.failures;
    }
  }
  return n;
}

}  // namespace px::w32::bench
