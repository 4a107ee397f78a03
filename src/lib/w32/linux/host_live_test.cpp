// The Linux back-end on this machine, through the free functions of the call layer: every
// wrapper answers, and what it answers agrees with the kernel's own files read independently.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock/manual_clock.h"
#include "testing/base/read_file.h"
#include "testing/base/temp_dir.h"
#include "w32/linux/host.h"
#include "w32/linux/proc_text.h"
#include "w32/linux/tcp_parse.h"
#include "w32/loopback_connections.h"
#include "w32/w32.h"

namespace px::w32 {
namespace {

std::vector<std::uint32_t> enumAll(Host& h = Host::Default()) {
  std::vector<std::uint32_t> ids(1 << 16);
  std::uint32_t bytes = 0;
  EXPECT_TRUE(h.EnumProcesses(ids, &bytes));
  ids.resize(bytes / 4);
  return ids;
}

bool listed(std::uint32_t pid, Host& h = Host::Default()) {
  auto ids = enumAll(h);
  return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

// The live host read from the /proc files only: each call reads the process's files then, so
// a process that ends between calls fails the next one. (From the task iterator, the figures
// are those of the last listing's pass, tested in task_iter_test.cpp.)
Host::Options filesOnly() {
  Host::Options o;
  o.taskIterator = false;
  return o;
}

// A child that waits to be killed.
pid_t spawnSleeper() {
  // The child leaves through _exit, which skips the exit handlers and stream buffers it inherited
  // from the test runner. A failed fork returns -1 here, so callers check for a positive ID before
  // using it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

// The wait matters as much as the kill: a killed child stays a zombie, still present under /proc,
// until its parent collects it. The ID must be positive, since kill treats -1 as every process it
// may signal.
void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(HostLive, SystemWideWrappersAnswer) {
  EXPECT_TRUE(Host::Default().Live());
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  const std::uint32_t v = GetVersion();
  EXPECT_EQ(std::to_string(v & 0xff) + "." + std::to_string((v >> 8) & 0xff),
            std::string(u.release).substr(0, std::string(u.release).find('.', 2)));

  FILETIME idle, kernel, user;
  ASSERT_TRUE(GetSystemTimes(&idle, &kernel, &user));
  EXPECT_GT(FiletimeToUint64(kernel), FiletimeToUint64(idle));
  EXPECT_GT(FiletimeToUint64(user), 0u);

  LPMEMORYSTATUSEX m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  EXPECT_GT(m.UllTotalPhys, 0u);
  EXPECT_LE(m.UllAvailPhys, m.UllTotalPhys);

  // The drive list: drives_test.cpp, for both back-ends.
  EXPECT_EQ(GetLogicalDriveStrings().Buffer.front(), '/');

  EXPECT_TRUE(GetTcpStatisticsEx(false).Ok);
  EXPECT_TRUE(GetIpStatisticsEx(false).Ok);
  const bool ipv6 = std::filesystem::exists("/proc/net/snmp6");
  EXPECT_EQ(GetTcpStatisticsEx(true).Ok, ipv6);
  EXPECT_EQ(GetIpStatisticsEx(true).Ok, ipv6);
  EXPECT_EQ(GetTcp6Table(false).Status == 0, ipv6);

  HANDLE token = 0;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kTokenQuery, &token));
  EXPECT_TRUE(GetTokenInformation(token, kTokenElevationType).has_value());
  auto sid = CreateWellKnownSid(kWinBuiltinAdministratorsSid);
  ASSERT_TRUE(sid);
  EXPECT_EQ(CheckTokenMembership(0, *sid), ::geteuid() == 0);
  EXPECT_NE(RegGetUint32(kHkeyLocalMachine, "x", "y").Status, 0u);

  // The debug privilege is granted exactly when the process may trace others' processes.
  std::string status = px::testing::ReadFile("/proc/self/status");
  const std::size_t at = status.find("CapEff:");
  ASSERT_NE(at, std::string::npos);
  const bool ptrace = (std::stoull(status.substr(at + 7, 20), nullptr, 16) >> 19) & 1;
  LUID luid = 0;
  ASSERT_TRUE(LookupPrivilegeValue("", "SeDebugPrivilege", &luid));
  EXPECT_EQ(AdjustTokenPrivileges(token, false, TOKEN_PRIVILEGES{{{luid, kSePrivilegeEnabled}}}),
            ptrace);
  EXPECT_TRUE(CloseHandle(token));
}

TEST(HostLive, OwnProcess) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  ASSERT_TRUE(listed(self));
  ProcessHandle p = OpenProcess(kProcessQueryLimitedInformation, false, self);
  ASSERT_TRUE(p.Ok);
  std::string image;
  EXPECT_TRUE(GetProcessImageFileName(p.Handle, &image));
  EXPECT_EQ(image, std::filesystem::read_symlink("/proc/self/exe").string());
  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(GetProcessTimes(p.Handle, &creation, &exit, &kernel, &user));
  // Started within the last day, counted from 1601.
  const std::uint64_t now1601 =
      (static_cast<std::uint64_t>(::time(nullptr)) + 11644473600ULL) * 10'000'000ULL;
  EXPECT_LE(FiletimeToUint64(creation), now1601 + 20'000'000ULL);
  EXPECT_GT(FiletimeToUint64(creation), now1601 - 864'000'000'000ULL);
  ProcessMemoryInfo mem = GetProcessMemoryInfo(p.Handle);
  ASSERT_TRUE(mem.Ok);
  EXPECT_GT(mem.Counters.WorkingSetSize, 0u);
  EXPECT_GT(mem.Counters.PrivateUsage, 0u);
  ProcessIoCounters io = GetProcessIoCounters(p.Handle);
  ASSERT_TRUE(io.Ok);
  EXPECT_GT(io.Counters.ReadTransferCount, 0u);  // it has read /proc files above
  EXPECT_TRUE(CloseHandle(p.Handle));
}

TEST(HostLive, ProcessGoneBeforeOpening) {
  Host h(filesOnly());
  const pid_t child = spawnSleeper();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(listed(static_cast<std::uint32_t>(child), h));
  reap(child);
  EXPECT_FALSE(
      h.OpenProcess(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(child)).Ok);
  EXPECT_FALSE(listed(static_cast<std::uint32_t>(child), h));
}

TEST(HostLive, ProcessGoneAfterOpening) {
  Host h(filesOnly());
  // Twice, so that the second round reads through descriptors kept from the first.
  const pid_t child = spawnSleeper();
  ASSERT_GT(child, 0);
  ASSERT_TRUE(listed(static_cast<std::uint32_t>(child), h));
  for (int round = 0; round < 2; ++round) {
    ProcessHandle p =
        h.OpenProcess(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(child));
    ASSERT_TRUE(p.Ok);
    ASSERT_TRUE(h.GetProcessMemoryInfo(p.Handle).Ok);
    ASSERT_TRUE(h.GetProcessIoCounters(p.Handle).Ok);
    h.CloseHandle(p.Handle);
  }
  ProcessHandle p =
      h.OpenProcess(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(child));
  ASSERT_TRUE(p.Ok);
  reap(child);
  FILETIME c, e, k, u;
  EXPECT_TRUE(h.GetProcessTimes(p.Handle, &c, &e, &k, &u));  // read at opening
  EXPECT_FALSE(h.GetProcessTimes(p.Handle, &c, &e, &k, &u));
  EXPECT_FALSE(h.GetProcessMemoryInfo(p.Handle).Ok);
  EXPECT_FALSE(h.GetProcessIoCounters(p.Handle).Ok);
  EXPECT_FALSE(
      h.OpenProcess(kProcessQueryLimitedInformation, false, static_cast<std::uint32_t>(child)).Ok);
}

TEST(HostLive, EveryProcessTwiceKeepsItsFiles) {
  Host h(filesOnly());
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::uint32_t> ids(1 << 16);
    std::uint32_t bytes = 0;
    ASSERT_TRUE(h.EnumProcesses(ids, &bytes));
    ids.resize(bytes / 4);
    int read = 0, gone = 0;
    std::string image;
    for (std::uint32_t pid : ids) {
      ProcessHandle p = h.OpenProcess(kProcessQueryLimitedInformation, false, pid);
      if (!p.Ok) {  // ended meanwhile
        ++gone;
        continue;
      }
      FILETIME c, e, k, u;
      if (h.GetProcessTimes(p.Handle, &c, &e, &k, &u) && h.GetProcessMemoryInfo(p.Handle).Ok &&
          h.GetProcessIoCounters(p.Handle).Ok && h.GetProcessImageFileName(p.Handle, &image)) {
        ++read;
      } else {
        ++gone;
      }
      h.CloseHandle(p.Handle);
    }
    EXPECT_GT(read, static_cast<int>(ids.size()) / 2);
    // Every process read keeps its files while the budget lasts; a kept process found gone
    // later in the pass gives its files back, and on a busy host one may end after all of the
    // budget was handed out.
    const std::size_t kept =
        std::min(static_cast<std::size_t>(read), Host::DefaultProcessFdBudget());
    EXPECT_GE(h.Processes().KeptFds() + static_cast<std::size_t>(gone), kept)
        << gone << " processes ended during the pass";
  }
}

// The states of the rows of the test's own sockets: the listener (no remote end) and both ends
// of its connection. Only those: the listener's port, picked by the system and bound for reuse,
// may still be one end of an earlier test's connections in TIME_WAIT.
template <class Row>
std::vector<std::uint32_t> statesOf(const std::vector<Row>& rows, const LoopbackConnections& c) {
  const std::uint16_t server = c.ServerPort(), client = c.ClientPort();
  std::vector<std::uint32_t> states;
  for (const Row& r : rows) {
    const bool listener = r.LocalPort == server && r.RemotePort == 0;
    const bool connection = (r.LocalPort == server && r.RemotePort == client) ||
                            (r.LocalPort == client && r.RemotePort == server);
    if (listener || connection) states.push_back(r.State);
  }
  std::sort(states.begin(), states.end());
  return states;
}

TEST(HostLive, TcpTablesAgreeWithTheKernelText) {
  // A Host of its own, so that no table is left over from a dump made before the sockets.
  Host h(Host::Options{});
  const bool ipv6 = std::filesystem::exists("/proc/net/tcp6");
  LoopbackConnections v4(false);
  ASSERT_TRUE(v4.Ok());
  std::unique_ptr<LoopbackConnections> v6;
  if (ipv6) {
    v6 = std::make_unique<LoopbackConnections>(true);
    ASSERT_TRUE(v6->Ok());
  }
  const std::vector<std::uint32_t> want = {kMibTcpStateListen, kMibTcpStateEstab,
                                           kMibTcpStateEstab};
  TcpTable t = h.GetTcpTable(false);
  ASSERT_EQ(t.Status, 0u);
  EXPECT_EQ(t.Table.NumEntries, t.Table.Table.size());
  EXPECT_EQ(statesOf(t.Table.Table, v4), want);
  auto text = proc::ParseProcNetTcp(px::testing::ReadFile("/proc/net/tcp"));
  ASSERT_TRUE(text);
  EXPECT_EQ(statesOf(*text, v4), want);
  for (const MIB_TCPROW& r : t.Table.Table) {
    if (r.LocalPort == v4.ServerPort()) {
      EXPECT_EQ(r.LocalAddr, htonl(INADDR_LOOPBACK));
    }
  }
  if (!ipv6) GTEST_SKIP() << "no IPv6 on this host";
  Tcp6Table t6 = h.GetTcp6Table(true);
  ASSERT_EQ(t6.Status, 0u);
  EXPECT_EQ(statesOf(t6.Table.Table, *v6), want);
  auto text6 = proc::ParseProcNetTcp6(px::testing::ReadFile("/proc/net/tcp6"));
  ASSERT_TRUE(text6);
  EXPECT_EQ(statesOf(*text6, *v6), want);
}

TEST(HostLive, OneDumpServesBothFamiliesWhenAskedBackToBack) {
  if (!std::filesystem::exists("/proc/net/tcp6")) GTEST_SKIP() << "no IPv6 on this host";
  clock::ManualClock clock;
  Host::Options o;
  o.clock = &clock;
  Host h(o);
  ASSERT_EQ(h.GetTcpTable(false).Status, 0u);
  LoopbackConnections late(true);
  ASSERT_TRUE(late.Ok());
  // The IPv6 call that follows at once gets the IPv6 rows of the same dump.
  EXPECT_TRUE(statesOf(h.GetTcp6Table(false).Table.Table, late).empty());
  // Later calls dump afresh.
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(h.GetTcpTable(false).Status, 0u);
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(statesOf(h.GetTcp6Table(false).Table.Table, late).size(), 3u);
}

TEST(HostLive, CountersOfThisMachine) {
  Host::Options o;
  clock::ManualClock clock;
  o.clock = &clock;
  Host h(o);
  PdhQuery q = h.PdhOpenQuery();
  PdhCounter reads = h.PdhAddCounter(q.Query, "\\PhysicalDisk(*)\\Disk Reads/sec");
  PdhCounter rx = h.PdhAddCounter(q.Query, "\\Network Interface(*)\\Bytes Received/sec");
  ASSERT_EQ(h.PdhCollectQueryData(q.Query), 0u);
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(h.PdhCollectQueryData(q.Query), 0u);
  for (HANDLE c : {reads.Counter, rx.Counter}) {
    PdhCounterArray a = h.PdhGetFormattedCounterArray(c);
    ASSERT_EQ(a.Status, 0u);
    ASSERT_FALSE(a.Items.empty());
    EXPECT_EQ(a.Items.back().Name, "_Total");
    double sum = 0;
    for (std::size_t i = 0; i + 1 < a.Items.size(); ++i) {
      EXPECT_NE(a.Items[i].Name, "lo");
      EXPECT_GE(a.Items[i].Item.Value, 0);
      sum += a.Items[i].Item.Value;
    }
    EXPECT_DOUBLE_EQ(a.Items.back().Item.Value, sum);
  }
  EXPECT_EQ(h.PdhCloseQuery(q.Query), 0u);
}

TEST(LockFile, ExclusiveBetweenOpensAndProcessesReleasedWhenClosed) {
  px::testing::TempDir dir;
  const std::string path = dir.Path() + "/px-hoststat_1234";
  Result<HANDLE> a = OpenOrCreateFile(path, 0400);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read);
  ASSERT_TRUE(LockFile(*a, 0, 0, 0, 1));

  // Another process is refused while the lock is held.
  const pid_t child = ::fork();
  if (child == 0) {
    Result<HANDLE> c = OpenOrCreateFile(path, 0400);
    ::_exit(c.ok() && !LockFile(*c, 0, 0, 0, 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // So is a second open in this process; closing the first frees it.
  Result<HANDLE> b = OpenOrCreateFile(path, 0400);
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(LockFile(*b, 0, 0, 0, 1));
  EXPECT_TRUE(CloseHandle(*a));
  EXPECT_TRUE(LockFile(*b, 0, 0, 0, 1));
  EXPECT_TRUE(CloseHandle(*b));
  EXPECT_FALSE(LockFile(0, 0, 0, 0, 1));

  Result<HANDLE> missing = OpenOrCreateFile(dir.Path() + "/no/such/dir/f", 0400);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(),
            "open " + dir.Path() + "/no/such/dir/f: no such file or directory");
}

TEST(LockFile, IsSameFileTellsAFileDeletedOrReplacedUnderItsHandle) {
  px::testing::TempDir dir;
  const std::string path = dir.Path() + "/px-hoststat_1234";
  Result<HANDLE> h = OpenOrCreateFile(path, 0400);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(IsSameFile(*h, path).value(), true);
  std::filesystem::remove(path);
  EXPECT_EQ(IsSameFile(*h, path).value(), false);
  // A new file at the path is another file, even where the file system reuses the inode
  // number: the old one is still open, so its number is still taken.
  Result<HANDLE> other = OpenOrCreateFile(path, 0400);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(IsSameFile(*h, path).value(), false);
  EXPECT_EQ(IsSameFile(*other, path).value(), true);

  Result<bool> notADir = IsSameFile(*h, path + "/below");
  ASSERT_FALSE(notADir.ok());
  EXPECT_EQ(notADir.error().Text(), "stat " + path + "/below: not a directory");
  EXPECT_FALSE(IsSameFile(0, path).ok());
  EXPECT_TRUE(CloseHandle(*h));
  EXPECT_TRUE(CloseHandle(*other));
}

TEST(HostLive, SafeFromSeveralThreads) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  // Results are mostly ignored, because the values are checked elsewhere. What counts is that
  // opening, reading and closing overlap between two threads without a crash or a hang.
  auto work = [self] {
    for (int i = 0; i < 20; ++i) {
      ProcessHandle p = OpenProcess(kProcessQueryLimitedInformation, false, self);
      if (p.Ok) {
        FILETIME c, e, k, u;
        GetProcessTimes(p.Handle, &c, &e, &k, &u);
        GetProcessMemoryInfo(p.Handle);
        CloseHandle(p.Handle);
      }
      enumAll();
      GetTcpTable(false);
      GetTcp6Table(false);
      FILETIME a, b, c;
      GetSystemTimes(&a, &b, &c);
      GetLogicalDriveStrings();
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  // The layer must still answer after the contention.
  EXPECT_TRUE(OpenProcess(kProcessQueryLimitedInformation, false, self).Ok);
}

}  // namespace
}  // namespace px::w32
