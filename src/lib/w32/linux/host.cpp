#include "w32/linux/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "log/log.h"
#include "w32/linux/device_parse.h"
#include "w32/linux/handles.h"
#include "w32/linux/kept_files.h"
#include "w32/linux/proc_text.h"
#include "w32/linux/system_parse.h"
#include "w32/linux/tcp_parse.h"

namespace px::w32 {
namespace {

// Seconds from 1601-01-01 (the platform's epoch) to 1970-01-01.
constexpr std::uint64_t kEpochDelta = 11644473600ULL;
// How long the family not asked for in a netlink dump stays usable for the call that follows
// (the collectors ask for both families back to back).
constexpr auto kPendingTableAge = std::chrono::milliseconds(100);

std::uint64_t bootTime100ns(int procFd) {
  std::string text;
  if (!proc::ReadFileAt(procFd, "stat", text, true)) return 0;
  auto btime = proc::ParseProcStatBtime(text);
  return btime ? (*btime + kEpochDelta) * 10'000'000ULL : 0;
}

// Completes a connection table call once its rows were read (ok) or not: the rows sorted when
// asked for, their count and status 0; on failure no rows and the status tcpTables set.
template <class Table>
void finishTable(bool ok, bool order, Table* out) {
  if (!ok) {
    out->Table.Table.clear();
    return;
  }
  if (order) proc::SortTcpRows(out->Table.Table);
  out->Table.NumEntries = static_cast<std::uint32_t>(out->Table.Table.size());
  out->Status = 0;
}

}  // namespace

std::size_t Host::DefaultProcessFdBudget() {
  const std::size_t files = proc::KeptFileLimit(proc::kKeptFileMemoryBudget, 0);
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;  // an unknown limit: nothing is kept
  if (rl.rlim_cur == RLIM_INFINITY) return files;
  const rlim_t wanted = 2 * files;
  if (rl.rlim_cur < wanted && rl.rlim_max > rl.rlim_cur) {
    const rlimit raised{std::min(wanted, rl.rlim_max), rl.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return proc::KeptFileLimit(proc::kKeptFileMemoryBudget, rl.rlim_cur);
}

Host::Host(Options options)
    : root_(options.root.empty() ? "/" : options.root),
      live_(root_ == "/"),
      hostView_(!options.proc.empty()),
      clock_(*options.clock) {
  mountPrefix_ = options.mountPrefix ? *options.mountPrefix : live_ ? "" : root_;
  while (!mountPrefix_.empty() && mountPrefix_.back() == '/') mountPrefix_.pop_back();
  // The host's own view of mounts and network lives in its first process's namespaces.
  const std::string self = hostView_ ? "1/" : "self/";
  const std::string net = hostView_ ? "1/net/" : "net/";
  mountinfo_ = KeptFile{self + "mountinfo", false};
  snmp_ = KeptFile{net + "snmp", true};
  snmp6_ = KeptFile{net + "snmp6", true};
  tcp_ = KeptFile{net + "tcp", false};
  tcp6_ = KeptFile{net + "tcp6", false};
  const int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  rootFd_ = ::open(root_.c_str(), dirFlags);
  if (rootFd_ >= 0) {
    procFd_ = options.proc.empty() ? ::openat(rootFd_, "proc", dirFlags)
                                   : ::open(options.proc.c_str(), dirFlags);
    sysFd_ = options.sys.empty() ? ::openat(rootFd_, "sys", dirFlags)
                                 : ::open(options.sys.c_str(), dirFlags);
  }
  const std::size_t budget =
      options.processFdBudget == SIZE_MAX ? DefaultProcessFdBudget() : options.processFdBudget;
  // The task iterator reads the live kernel's tasks: only for the live /proc.
  std::unique_ptr<proc::TaskIterator> tasks;
  if (options.taskIterator && live_ && !hostView_ && procFd_ >= 0) {
    std::string why;
    tasks = proc::TaskIterator::Load(&why);
    if (tasks) {
      log::Printf("Process figures from the kernel's task iterator");
    } else {
      log::Printf("Process figures from /proc: the task iterator did not load: %s", why);
    }
  } else if (options.taskIterator && live_ && hostView_) {
    log::Printf("Process figures from /proc: HOST_PROC names the tree to read");
  }
  processes_ = std::make_unique<proc::ProcessTable>(procFd_, bootTime100ns(procFd_), budget,
                                                    std::move(tasks));
  pdh_ = std::make_unique<proc::PdhSource>(procFd_, sysFd_, net + "dev", clock_);
  diag_ = std::make_unique<proc::TcpDiag>();
}

Host::~Host() {
  processes_.reset();
  pdh_.reset();
  for (KeptFile* f : {&stat_, &meminfo_, &vmstat_, &snmp_, &snmp6_, &mountinfo_, &tcp_, &tcp6_}) {
    if (f->fd >= 0) ::close(f->fd);
  }
  if (sysFd_ >= 0) ::close(sysFd_);
  if (procFd_ >= 0) ::close(procFd_);
  if (rootFd_ >= 0) ::close(rootFd_);
}

Host& Host::Default() {
  static Host* host = new Host(FromEnvironment());  // lives as long as the process
  return *host;
}

Host::Options Host::FromEnvironment() {
  Options o;
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  o.proc = env("HOST_PROC");
  o.sys = env("HOST_SYS");
  if (const std::string prefix = env("HOST_MOUNT_PREFIX"); !prefix.empty()) o.mountPrefix = prefix;
  return o;
}

bool Host::readKept(KeptFile& f, std::string& out) {
  if (f.fd < 0) {
    f.fd = procFd_ < 0 ? -1 : ::openat(procFd_, f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return false;
  }
  if (proc::PreadAll(f.fd, out, f.singleRecord)) return true;
  ::close(f.fd);
  f.fd = -1;
  return false;
}

std::uint32_t Host::GetVersion() {
  if (live_) {
    utsname u{};
    if (::uname(&u) == 0) return proc::PackVersion(u.release);
    return 0;
  }
  std::lock_guard<std::mutex> l(mu_);
  if (!proc::ReadFileAt(procFd_, "sys/kernel/osrelease", text_, true)) return 0;
  return proc::PackVersion(text_);
}

bool Host::GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user) {
  SystemCpuTimes t;
  if (!GetSystemCpuTimes(&t)) return false;
  *idle = t.Idle;
  *kernel = t.Kernel;
  *user = t.User;
  return true;
}

bool Host::GetSystemCpuTimes(SystemCpuTimes* times) {
  std::lock_guard<std::mutex> l(mu_);
  if (!readKept(stat_, text_)) return false;
  auto t = proc::ParseProcStatCpu(text_);
  if (!t) return false;
  // Windows counts idle time inside kernel time; iowait is idle time too, and so is steal time
  // (the processors were not running this host's work), so that utilisation reads as busy the
  // share that top and vmstat show. Sums that do not fit come from a garbled file: the call
  // fails rather than wrap.
  std::uint64_t idleTicks, kernelTicks, userTicks;
  if (__builtin_add_overflow(t->Idle, t->Iowait, &idleTicks) ||
      __builtin_add_overflow(idleTicks, t->Steal, &idleTicks) ||
      __builtin_add_overflow(t->System, t->Irq, &kernelTicks) ||
      __builtin_add_overflow(kernelTicks, t->Softirq, &kernelTicks) ||
      __builtin_add_overflow(kernelTicks, idleTicks, &kernelTicks) ||
      __builtin_add_overflow(t->User, t->Nice, &userTicks)) {
    return false;
  }
  auto idle100ns = proc::ClockTicksTo100ns(idleTicks);
  auto kernel100ns = proc::ClockTicksTo100ns(kernelTicks);
  auto user100ns = proc::ClockTicksTo100ns(userTicks);
  if (!idle100ns || !kernel100ns || !user100ns) return false;
  times->Idle = Uint64ToFiletime(*idle100ns);
  times->Kernel = Uint64ToFiletime(*kernel100ns);
  times->User = Uint64ToFiletime(*user100ns);
  // Both are parts of idle, so they fit wherever idle did.
  times->Steal = Uint64ToFiletime(*proc::ClockTicksTo100ns(t->Steal));
  times->Iowait = Uint64ToFiletime(*proc::ClockTicksTo100ns(t->Iowait));
  return true;
}

std::optional<std::string> Host::ReadLoadAverageText() {
  // Opened for each reading: one file a second, and nothing pinned in the kernel between.
  std::string text;
  if (procFd_ < 0 || !proc::ReadFileAt(procFd_, "loadavg", text, true)) return std::nullopt;
  return text;
}

namespace {

bool isCpuDir(const char* name) {
  if (std::string_view(name).substr(0, 3) != "cpu" || name[3] == '\0') return false;
  for (const char* c = name + 3; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> Host::ReadCpuFrequencyTexts() {
  if (sysFd_ < 0) return std::nullopt;
  const int cpusFd = ::openat(sysFd_, "devices/system/cpu", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cpusFd < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(cpusFd), ::closedir);
  if (!dir) {
    ::close(cpusFd);
    return std::nullopt;
  }
  std::vector<std::string> out;
  std::string text;
  while (const dirent* e = ::readdir(dir.get())) {
    if (!isCpuDir(e->d_name)) continue;
    // Processors without frequency scaling (or offline) have no such file.
    const std::string path = std::string(e->d_name) + "/cpufreq/scaling_cur_freq";
    if (proc::ReadFileAt(cpusFd, path.c_str(), text, true)) out.push_back(text);
  }
  return out;
}

SwapCounters Host::GetSwapCounters() {
  std::lock_guard<std::mutex> l(mu_);
  SwapCounters out;
  if (!readKept(vmstat_, text_)) return out;
  auto v = proc::ParseVmstatSwap(text_);
  if (!v) return out;
  out.PagesSwappedIn = v->first;
  out.PagesSwappedOut = v->second;
  out.Ok = true;
  return out;
}

bool Host::GlobalMemoryStatusEx(LPMEMORYSTATUSEX* status) {
  if (status->dwLength != sizeof(LPMEMORYSTATUSEX)) return false;
  std::lock_guard<std::mutex> l(mu_);
  if (!readKept(meminfo_, text_)) return false;
  auto m = proc::ParseMeminfo(text_);
  if (!m) return false;
  LPMEMORYSTATUSEX s;
  s.UllTotalPhys = m->Total;
  s.UllAvailPhys = m->Available;
  s.dwMemoryLoad = m->Total == 0 || m->Available >= m->Total
                       ? 0
                       : static_cast<std::uint32_t>((m->Total - m->Available) * 100 / m->Total);
  // The commit limit's stand-in: memory and swap. The per-process address-space figures have
  // no source here and stay 0.
  s.UllTotalPageFile = m->Total + m->SwapTotal;
  s.UllAvailPageFile = m->Available + m->SwapFree;
  *status = s;
  return true;
}

bool Host::readMounts(std::vector<std::string>* drives) {
  // The live mount table signals changes through poll, so it is parsed again only then.
  if (live_ && drivesValid_ && mountinfo_.fd >= 0) {
    pollfd p{mountinfo_.fd, POLLPRI, 0};
    if (::poll(&p, 1, 0) == 0) {
      *drives = drives_;
      return true;
    }
  }
  drivesValid_ = false;
  if (!readKept(mountinfo_, text_)) return false;
  auto mounts = proc::ParseMountinfo(text_);
  if (!mounts) return false;
  drives_ = proc::DriveMountPoints(*mounts);
  drivesValid_ = true;
  *drives = drives_;
  return true;
}

DriveStrings Host::GetLogicalDriveStrings() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> drives;
  DriveStrings out;
  if (!readMounts(&drives)) return out;
  for (const std::string& d : drives) {
    out.Buffer += d;
    out.Buffer.push_back('\0');
  }
  // As the platform's call: the roots, each ending with its NUL, and the count of those
  // characters (the empty string that ends the list is the NUL after them, not in Buffer).
  out.Written = static_cast<std::uint32_t>(out.Buffer.size());
  return out;
}

DiskFreeSpace Host::GetDiskFreeSpaceEx(const std::string& rootPath) {
  DiskFreeSpace out;
  if (rootPath.empty() || rootPath.front() != '/' || rootFd_ < 0) return out;
  const std::string path = mountPrefix_ + rootPath;
  struct statvfs v {};
  if (::statvfs(path.c_str(), &v) != 0) return out;
  const std::uint64_t unit = v.f_frsize ? v.f_frsize : v.f_bsize;
  return proc::DiskFreeSpaceOf(v.f_blocks, v.f_bfree, v.f_bavail, unit);
}

ProcessHandle Host::OpenProcess(std::uint32_t, bool, std::uint32_t pid) {
  const HANDLE h = procFd_ < 0 ? 0 : processes_->Open(pid);
  return ProcessHandle{h, h != 0};
}

bool Host::GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                           FILETIME* user) {
  return processes_->Times(process, creation, exit, kernel, user);
}

ProcessIoCounters Host::GetProcessIoCounters(HANDLE process) { return processes_->Io(process); }

bool Host::EnumProcesses(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned) {
  *bytesReturned = 0;
  return procFd_ >= 0 && processes_->Enum(ids, bytesReturned);
}

bool Host::GetProcessImageFileName(HANDLE process, std::string* path) {
  return processes_->Image(process, path);
}

ProcessMemoryInfo Host::GetProcessMemoryInfo(HANDLE process) { return processes_->Memory(process); }

bool Host::CloseHandle(HANDLE handle) {
  if (handle == handles::kCurrentProcess) return true;
  if (handles::Is(handle, handles::kProcess)) return processes_->Close(handle);
  if (handles::Is(handle, handles::kToken)) return true;
  if (handles::Is(handle, handles::kFile))
    return ::close(static_cast<int>(handles::Id(handle))) == 0;
  return false;
}

bool Host::ipv6Present() {
  if (ipv6_ < 0) ipv6_ = ::faccessat(procFd_, snmp6_.path.c_str(), F_OK, 0) == 0 ? 1 : 0;
  return ipv6_ == 1;
}

TcpStatistics Host::GetTcpStatisticsEx(bool ipv6) {
  std::lock_guard<std::mutex> l(mu_);
  TcpStatistics out;
  if (ipv6) {
    // The kernel counts TCP over both families in one table, reported for IPv4; IPv6 adds
    // nothing, but exists only when the host has IPv6.
    out.Ok = ipv6Present();
    return out;
  }
  if (!readKept(snmp_, text_)) return out;
  auto s = proc::ParseSnmpTcp(text_);
  if (!s) return out;
  out.Stats = *s;
  out.Ok = true;
  return out;
}

IpStatistics Host::GetIpStatisticsEx(bool ipv6) {
  std::lock_guard<std::mutex> l(mu_);
  IpStatistics out;
  if (!readKept(ipv6 ? snmp6_ : snmp_, text_)) return out;
  auto s = ipv6 ? proc::ParseSnmp6Ip(text_) : proc::ParseSnmpIp(text_);
  if (!s) return out;
  out.Stats = *s;
  out.Ok = true;
  return out;
}

bool Host::tcpTables(bool wantV6, std::vector<MIB_TCPROW>* v4, std::vector<MIB_TCP6ROW>* v6,
                     std::uint32_t* status) {
  if (wantV6 && !ipv6Present()) {
    *status = kErrorNotSupported;
    return false;
  }
  if (live_ && !diag_->Unavailable()) {
    const auto now = clock_.Monotonic();
    if (pending_ && pendingIsV6_ == wantV6 && now - pendingAt_ < kPendingTableAge) {
      pending_ = false;
      v4->swap(pendingV4_);
      v6->swap(pendingV6_);
      return true;
    }
    if (diag_->Dump(&pendingV4_, &pendingV6_)) {
      // Hand out the family asked for, keep the other one for the call that follows.
      if (wantV6) {
        v6->swap(pendingV6_);
      } else {
        v4->swap(pendingV4_);
      }
      pending_ = true;
      pendingIsV6_ = !wantV6;
      // Aged from the end of the dump: a dump of many connections on a loaded machine can take
      // longer than the whole window, and the other family's call would then dump again.
      pendingAt_ = clock_.Monotonic();
      return true;
    }
    pending_ = false;
  }
  if (!readKept(wantV6 ? tcp6_ : tcp_, text_)) {
    *status = kErrorGenFailure;
    return false;
  }
  bool ok;
  if (wantV6) {
    auto rows = proc::ParseProcNetTcp6(text_);
    ok = rows.has_value();
    if (ok) *v6 = std::move(*rows);
  } else {
    auto rows = proc::ParseProcNetTcp(text_);
    ok = rows.has_value();
    if (ok) *v4 = std::move(*rows);
  }
  if (!ok) *status = kErrorGenFailure;
  return ok;
}

TcpTable Host::GetTcpTable(bool order) {
  std::lock_guard<std::mutex> l(mu_);
  TcpTable out;
  std::vector<MIB_TCP6ROW> unused;
  finishTable(tcpTables(false, &out.Table.Table, &unused, &out.Status), order, &out);
  return out;
}

Tcp6Table Host::GetTcp6Table(bool order) {
  std::lock_guard<std::mutex> l(mu_);
  Tcp6Table out;
  std::vector<MIB_TCPROW> unused;
  finishTable(tcpTables(true, &unused, &out.Table.Table, &out.Status), order, &out);
  return out;
}

}  // namespace px::w32
