// The Linux back-end on fixture trees: every wrapper answers from the files under the root,
// missing or malformed files give failed calls, and processes may vanish at any step.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/base/temp_dir.h"
#include "w32/linux/host.h"

namespace px::w32 {
namespace {

// The executable's path of a process, empty when it cannot be had.
std::string imageOf(Host& h, HANDLE process) {
  std::string path;
  h.GetProcessImageFileName(process, &path);
  return path;
}

using px::testing::TempDir;

constexpr char kBasic[] = "linux/testdata/basic";

std::uint64_t ticks(std::uint64_t n) {
  return n * 10'000'000ULL / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t pages(std::uint64_t n) {
  return n * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

Host::Options at(const std::string& root) {
  Host::Options o;
  o.root = root;
  return o;
}

std::set<std::uint32_t> listPids(Host& h, std::size_t capacity, std::uint32_t* bytes) {
  std::vector<std::uint32_t> ids(capacity);
  EXPECT_TRUE(h.EnumProcesses(ids, bytes));
  return std::set<std::uint32_t>(ids.begin(), ids.begin() + *bytes / 4);
}

TEST(HostFixture, SystemWideWrappers) {
  Host h(at(kBasic));
  ASSERT_TRUE(h.Valid());
  EXPECT_FALSE(h.Live());
  EXPECT_EQ(h.GetVersion(), 5u | (10u << 8));

  // cpu  1000 200 300 4000 500 60 70 8: idle, iowait and steal are idle time. One reading
  // gives all five figures; GetSystemTimes gives the same three.
  SystemCpuTimes t;
  ASSERT_TRUE(h.GetSystemCpuTimes(&t));
  EXPECT_EQ(FiletimeToUint64(t.Idle), ticks(4000 + 500 + 8));
  EXPECT_EQ(FiletimeToUint64(t.Kernel), ticks(300 + 60 + 70 + 4000 + 500 + 8));
  EXPECT_EQ(FiletimeToUint64(t.User), ticks(1000 + 200));
  ASSERT_TRUE(t.Steal && t.Iowait);
  EXPECT_EQ(FiletimeToUint64(*t.Steal), ticks(8));
  EXPECT_EQ(FiletimeToUint64(*t.Iowait), ticks(500));
  FILETIME idle, kernel, user;
  ASSERT_TRUE(h.GetSystemTimes(&idle, &kernel, &user));
  EXPECT_EQ(FiletimeToUint64(idle), FiletimeToUint64(t.Idle));
  EXPECT_EQ(FiletimeToUint64(kernel), FiletimeToUint64(t.Kernel));
  EXPECT_EQ(FiletimeToUint64(user), FiletimeToUint64(t.User));

  LPMEMORYSTATUSEX m;
  ASSERT_TRUE(h.GlobalMemoryStatusEx(&m));
  EXPECT_EQ(m.UllTotalPhys, 8ULL << 30);
  EXPECT_EQ(m.UllAvailPhys, 2ULL << 30);
  EXPECT_EQ(m.dwMemoryLoad, 75u);
  EXPECT_EQ(m.UllTotalPageFile, 9ULL << 30);
  LPMEMORYSTATUSEX wrongLength;
  wrongLength.dwLength = 40;
  EXPECT_FALSE(h.GlobalMemoryStatusEx(&wrongLength));

  // Pseudo file systems, the loop device and the bind mount of /data are not drives.
  DriveStrings d = h.GetLogicalDriveStrings();
  const std::string want("/\0/data\0/with blank\0", 20);
  EXPECT_EQ(d.Buffer, want);
  EXPECT_EQ(d.Written, want.size());
  EXPECT_TRUE(h.GetDiskFreeSpaceEx("/with blank").Ok);
  DiskFreeSpace space = h.GetDiskFreeSpaceEx("/data");
  ASSERT_TRUE(space.Ok);
  EXPECT_GT(space.TotalNumberOfBytes, 0u);
  EXPECT_LE(space.FreeBytesAvailableToCaller, space.TotalNumberOfFreeBytes);
  EXPECT_FALSE(h.GetDiskFreeSpaceEx("/not-there").Ok);
  EXPECT_FALSE(h.GetDiskFreeSpaceEx("data").Ok);
}

// A virtual machine's second: 40 % busy, 20 % stolen by the hypervisor, 40 % idle. Stolen time
// is time the processors did not run this host's work, so the busy share reads 400 per mille
// (as top and vmstat show it), not 500.
TEST(HostFixture, StealTimeCountsAsIdle) {
  TempDir tree(kBasic);
  Host h(at(tree.Path()));
  // Collector arithmetic: total = user + (kernel - idle); busy share of total + idle.
  auto busyAndIdle = [&h]() -> std::pair<double, double> {
    FILETIME idle, kernel, user;
    EXPECT_TRUE(h.GetSystemTimes(&idle, &kernel, &user));
    double i = static_cast<double>(FiletimeToUint64(idle));
    return {static_cast<double>(FiletimeToUint64(user)) +
                static_cast<double>(FiletimeToUint64(kernel)) - i,
            i};
  };
  tree.Write("proc/stat", "cpu  1000 0 500 4000 0 0 0 300 0 0\n");
  auto [busy0, idle0] = busyAndIdle();
  tree.Write("proc/stat", "cpu  1300 0 600 4400 0 0 0 500 0 0\n");
  auto [busy1, idle1] = busyAndIdle();
  EXPECT_DOUBLE_EQ((busy1 - busy0) / ((busy1 - busy0) + (idle1 - idle0)) * 1000, 400);
  SystemCpuTimes t;
  ASSERT_TRUE(h.GetSystemCpuTimes(&t));
  ASSERT_TRUE(t.Steal);
  EXPECT_EQ(FiletimeToUint64(*t.Steal), ticks(500));

  // A kernel whose cpu line ends before the steal field reports none.
  tree.Write("proc/stat", "cpu  1000 0 500 4000 0 0 0\n");
  ASSERT_TRUE(h.GetSystemCpuTimes(&t));
  ASSERT_TRUE(t.Steal);
  EXPECT_EQ(FiletimeToUint64(*t.Steal), 0u);
}

TEST(HostFixture, HostTreesOfAContainerHost) {
  // The host's proc tree holds the host's mounts as process 1 sees them; free space is asked
  // of the prefix and the mount point; the agent's own mount table is not read.
  TempDir tree(kBasic);
  tree.Write("proc/1/mountinfo",
             "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "30 27 259:1 / /data rw - xfs /dev/nvme0n1p1 rw\n"
             "31 27 0:50 / /run rw - tmpfs tmpfs rw\n");
  tree.Write("proc/self/mountinfo", "90 1 0:90 / / rw - overlay overlay rw\n");
  tree.Write("proc/vmstat", "pswpin 7\npswpout 9\n");
  Host::Options o;
  o.root = "/";
  o.proc = tree.Path() + "/proc";
  o.sys = tree.Path() + "/sys";
  o.mountPrefix = tree.Path() + "/";
  Host h(o);
  DriveStrings d = h.GetLogicalDriveStrings();
  EXPECT_EQ(d.Buffer, std::string("/\0/data\0/run\0", 13));
  DiskFreeSpace data = h.GetDiskFreeSpaceEx("/data");
  EXPECT_TRUE(data.Ok);
  EXPECT_FALSE(h.GetDiskFreeSpaceEx("/run").Ok);  // no /run in the tree: asked under the prefix
  SwapCounters swap = h.GetSwapCounters();
  ASSERT_TRUE(swap.Ok);
  EXPECT_EQ(swap.PagesSwappedIn, 7u);
  EXPECT_EQ(swap.PagesSwappedOut, 9u);
  // The disk counters come from the host's trees too.
  PdhQuery q = h.PdhOpenQuery();
  PdhCounter c = h.PdhAddCounter(q.Query, "\\PhysicalDisk(*)\\Current Disk Queue Length");
  ASSERT_EQ(h.PdhCollectQueryData(q.Query), 0u);
  PdhCounterArray a = h.PdhGetFormattedCounterArray(c.Counter);
  ASSERT_EQ(a.Status, 0u);
  EXPECT_GE(a.Items.size(), 2u);  // the fixture's whole disks and _Total
  EXPECT_EQ(a.Items.back().Name, "_Total");

  Host::Options env = Host::FromEnvironment();
  EXPECT_EQ(env.root, "/");
}

TEST(HostFixture, ProtocolStatisticsAndTcpTables) {
  Host h(at(kBasic));
  TcpStatistics tcp = h.GetTcpStatisticsEx(false);
  ASSERT_TRUE(tcp.Ok);
  EXPECT_EQ(tcp.Stats.ActiveOpens, 1500u);
  EXPECT_EQ(tcp.Stats.CurrEstab, 7u);
  EXPECT_EQ(tcp.Stats.OutRsts, 40u);
  // The kernel's TCP table covers both families: IPv6 answers, with zeros.
  TcpStatistics tcp6 = h.GetTcpStatisticsEx(true);
  EXPECT_TRUE(tcp6.Ok);
  EXPECT_EQ(tcp6.Stats.InSegs, 0u);

  IpStatistics ip = h.GetIpStatisticsEx(false);
  ASSERT_TRUE(ip.Ok);
  EXPECT_EQ(ip.Stats.InReceives, 100000u);  // 4295067296 modulo 2^32
  EXPECT_EQ(ip.Stats.FragCreates, 14u);
  IpStatistics ip6 = h.GetIpStatisticsEx(true);
  ASSERT_TRUE(ip6.Ok);
  EXPECT_EQ(ip6.Stats.InReceives, 500u);
  EXPECT_EQ(ip6.Stats.ForwDatagrams, 5u);

  TcpTable t = h.GetTcpTable(false);
  ASSERT_EQ(t.Status, 0u);
  ASSERT_EQ(t.Table.NumEntries, 4u);
  EXPECT_EQ(t.Table.Table[0].State, kMibTcpStateListen);
  EXPECT_EQ(t.Table.Table[0].LocalPort, 8080);
  EXPECT_EQ(t.Table.Table[3].State, kMibTcpStateTimeWait);
  EXPECT_EQ(t.Table.Table[3].LocalPort, 443);

  // Sorted: 10.0.0.10 comes before 127.0.0.1; among the 127.0.0.1 rows port 8080 before 50000.
  TcpTable sorted = h.GetTcpTable(true);
  ASSERT_EQ(sorted.Table.NumEntries, 4u);
  EXPECT_EQ(sorted.Table.Table[0].LocalPort, 443);
  EXPECT_EQ(sorted.Table.Table[1].LocalPort, 8080);
  EXPECT_EQ(sorted.Table.Table[1].RemotePort, 0);
  EXPECT_EQ(sorted.Table.Table[3].LocalPort, 50000);

  Tcp6Table t6 = h.GetTcp6Table(false);
  ASSERT_EQ(t6.Status, 0u);
  ASSERT_EQ(t6.Table.NumEntries, 2u);
  EXPECT_EQ(t6.Table.Table[0].State, kMibTcpStateListen);
  EXPECT_EQ(t6.Table.Table[1].State, kMibTcpStateCloseWait);
  EXPECT_EQ(t6.Table.Table[1].LocalAddr[15], 1);
}

TEST(HostFixture, NoIpv6) {
  TempDir tree(kBasic);
  tree.Remove("proc/net/snmp6");
  tree.Remove("proc/net/tcp6");
  Host h(at(tree.Path()));
  EXPECT_TRUE(h.GetTcpStatisticsEx(false).Ok);
  EXPECT_FALSE(h.GetTcpStatisticsEx(true).Ok);
  EXPECT_TRUE(h.GetIpStatisticsEx(false).Ok);
  EXPECT_FALSE(h.GetIpStatisticsEx(true).Ok);
  EXPECT_EQ(h.GetTcpTable(false).Table.NumEntries, 4u);
  Tcp6Table t6 = h.GetTcp6Table(false);
  EXPECT_EQ(t6.Status, kErrorNotSupported);
  EXPECT_EQ(t6.Table.NumEntries, 0u);
}

TEST(HostFixture, Processes) {
  Host h(at(kBasic));
  std::uint32_t bytes = 0;
  EXPECT_EQ(listPids(h, 1024, &bytes), (std::set<std::uint32_t>{1, 7, 42}));
  EXPECT_EQ(bytes, 12u);

  ProcessHandle p1 = h.OpenProcess(kProcessQueryLimitedInformation, false, 1);
  ASSERT_TRUE(p1.Ok);
  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(h.GetProcessTimes(p1.Handle, &creation, &exit, &kernel, &user));
  EXPECT_EQ(FiletimeToUint64(user), ticks(150));
  EXPECT_EQ(FiletimeToUint64(kernel), ticks(250));
  // btime 1700000000 plus a start 100 ticks after boot, counted from 1601.
  EXPECT_EQ(FiletimeToUint64(creation),
            (1700000000ULL + 11644473600ULL) * 10'000'000ULL + ticks(100));
  EXPECT_EQ(FiletimeToUint64(exit), 0u);
  EXPECT_EQ(imageOf(h, p1.Handle), "/usr/lib/systemd/systemd");
  ProcessMemoryInfo mem = h.GetProcessMemoryInfo(p1.Handle);
  ASSERT_TRUE(mem.Ok);
  EXPECT_EQ(mem.Counters.WorkingSetSize, pages(3211));
  EXPECT_EQ(mem.Counters.PrivateUsage, pages(5000));
  ProcessIoCounters io = h.GetProcessIoCounters(p1.Handle);
  ASSERT_TRUE(io.Ok);
  EXPECT_EQ(io.Counters.ReadTransferCount, 123456u);
  EXPECT_EQ(io.Counters.WriteTransferCount, 654321u);
  EXPECT_TRUE(h.CloseHandle(p1.Handle));

  // A replaced executable and a comm with parentheses and blanks.
  ProcessHandle p42 = h.OpenProcess(kProcessQueryLimitedInformation, false, 42);
  ASSERT_TRUE(p42.Ok);
  EXPECT_EQ(imageOf(h, p42.Handle), "/opt/app/bin/my prog");
  ASSERT_TRUE(h.GetProcessTimes(p42.Handle, &creation, &exit, &kernel, &user));
  EXPECT_EQ(FiletimeToUint64(user), ticks(700));
  // Its I/O file is unreadable: zeros while the process lives.
  ProcessIoCounters noIo = h.GetProcessIoCounters(p42.Handle);
  EXPECT_TRUE(noIo.Ok);
  EXPECT_EQ(noIo.Counters.ReadTransferCount, 0u);

  // A kernel thread has no executable: its comm without the per-CPU suffix.
  ProcessHandle p7 = h.OpenProcess(kProcessQueryLimitedInformation, false, 7);
  ASSERT_TRUE(p7.Ok);
  std::string img;
  EXPECT_TRUE(h.GetProcessImageFileName(p7.Handle, &img));
  EXPECT_EQ(img, "kworker");

  EXPECT_FALSE(h.OpenProcess(kProcessQueryLimitedInformation, false, 0).Ok);
  EXPECT_FALSE(h.OpenProcess(kProcessQueryLimitedInformation, false, 999).Ok);
  EXPECT_FALSE(h.GetProcessTimes(0, &creation, &exit, &kernel, &user));
  EXPECT_FALSE(h.GetProcessMemoryInfo(12345).Ok);
  EXPECT_FALSE(h.CloseHandle(0));
}

TEST(HostFixture, ProcessesVanishingBetweenListingAndReading) {
  TempDir tree(kBasic);
  Host h(at(tree.Path()));
  std::uint32_t bytes = 0;
  ASSERT_EQ(listPids(h, 1024, &bytes).size(), 3u);

  // Gone after the listing: cannot be opened.
  tree.Remove("proc/42");
  EXPECT_FALSE(h.OpenProcess(kProcessQueryLimitedInformation, false, 42).Ok);

  // Gone after opening: the reads that still need its files fail, none crashes.
  ProcessHandle p7 = h.OpenProcess(kProcessQueryLimitedInformation, false, 7);
  ASSERT_TRUE(p7.Ok);
  tree.Remove("proc/7");
  FILETIME c, e, k, u;
  EXPECT_TRUE(h.GetProcessTimes(p7.Handle, &c, &e, &k, &u));  // read when it was opened
  EXPECT_FALSE(h.GetProcessMemoryInfo(p7.Handle).Ok);
  EXPECT_FALSE(h.GetProcessIoCounters(p7.Handle).Ok);

  // The next listing forgets both; process 1 is unaffected.
  EXPECT_EQ(listPids(h, 1024, &bytes), (std::set<std::uint32_t>{1}));
  EXPECT_FALSE(h.GetProcessMemoryInfo(p7.Handle).Ok);
  ProcessHandle p1 = h.OpenProcess(kProcessQueryLimitedInformation, false, 1);
  ASSERT_TRUE(p1.Ok);
  EXPECT_TRUE(h.GetProcessMemoryInfo(p1.Handle).Ok);
}

TEST(HostFixture, MoreThan1024Processes) {
  TempDir tree;
  const int n = 1100;
  for (int pid = 100; pid < 100 + n; ++pid) {
    const std::string dir = "proc/" + std::to_string(pid) + "/";
    tree.Write(dir + "stat", std::to_string(pid) + " (worker) S 1 1 1 0 -1 0 0 0 0 0 " +
                                 std::to_string(pid) + " 5 0 0 20 0 1 0 10 1000 10\n");
    tree.Write(dir + "statm", "100 10 5 1 0 20 0\n");
    tree.Write(dir + "io", "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\n");
  }
  tree.Write("proc/stat", "cpu  1 1 1 1 1 1 1\nbtime 1\n");

  for (std::size_t budget : {std::size_t{100000}, std::size_t{30}}) {
    Host::Options o = at(tree.Path());
    o.processFdBudget = budget;
    Host h(o);
    // A buffer of 1,024 IDs is filled completely; a larger one holds them all.
    std::uint32_t bytes = 0;
    EXPECT_EQ(listPids(h, 1024, &bytes).size(), 1024u);
    EXPECT_EQ(bytes, 4096u);
    std::set<std::uint32_t> all = listPids(h, 4096, &bytes);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n));

    for (int pass = 0; pass < 2; ++pass) {
      std::uint64_t userSum = 0;
      for (std::uint32_t pid : all) {
        ProcessHandle p = h.OpenProcess(kProcessQueryLimitedInformation, false, pid);
        ASSERT_TRUE(p.Ok) << pid;
        FILETIME c, e, k, u;
        ASSERT_TRUE(h.GetProcessTimes(p.Handle, &c, &e, &k, &u));
        ASSERT_TRUE(h.GetProcessMemoryInfo(p.Handle).Ok);
        ASSERT_TRUE(h.GetProcessIoCounters(p.Handle).Ok);
        EXPECT_EQ(imageOf(h, p.Handle), "worker");
        userSum += FiletimeToUint64(u);
        h.CloseHandle(p.Handle);
      }
      std::uint64_t want = 0;
      for (int pid = 100; pid < 100 + n; ++pid) want += ticks(static_cast<std::uint64_t>(pid));
      EXPECT_EQ(userSum, want);
      EXPECT_LE(h.Processes().KeptFds(), budget);
    }
  }

  // Every process opened before any is read: the files kept open still stay within the budget.
  auto openFds = [] {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
  };
  const std::size_t before = openFds();
  Host::Options o = at(tree.Path());
  o.processFdBudget = 30;
  Host h(o);
  std::uint32_t bytes = 0;
  std::vector<HANDLE> opened;
  for (std::uint32_t pid : listPids(h, 4096, &bytes)) {
    ProcessHandle p = h.OpenProcess(kProcessQueryLimitedInformation, false, pid);
    ASSERT_TRUE(p.Ok) << pid;
    opened.push_back(p.Handle);
  }
  for (HANDLE p : opened) {
    ASSERT_TRUE(h.GetProcessMemoryInfo(p).Ok);
    ASSERT_TRUE(h.GetProcessIoCounters(p).Ok);
  }
  EXPECT_LE(openFds(), before + 30 + 8);  // the host's own few files besides
  for (HANDLE p : opened) h.CloseHandle(p);
}

// Files stay open between reads as far as the budget goes: all three of each process with room
// for them (two where the io file is missing), only the stat files with room for one each.
TEST(HostFixture, KeptFilesFollowTheBudget) {
  auto openFds = [] {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator{}));
  };
  struct Case {
    std::size_t budget, kept;
  };
  // Processes 1 (with an io file), 7 and 42 (without).
  for (const Case& c : {Case{1000, 3 + 2 + 2}, Case{3, 3}, Case{2, 2}}) {
    Host::Options o = at(kBasic);
    o.processFdBudget = c.budget;
    Host h(o);
    std::uint32_t bytes = 0;
    const std::set<std::uint32_t> pids = listPids(h, 64, &bytes);
    ASSERT_EQ(pids.size(), 3u);
    const std::size_t before = openFds();
    for (int pass = 0; pass < 3; ++pass) {
      for (std::uint32_t pid : pids) {
        ProcessHandle p = h.OpenProcess(kProcessQueryLimitedInformation, false, pid);
        ASSERT_TRUE(p.Ok);
        FILETIME cr, e, k, u;
        EXPECT_TRUE(h.GetProcessTimes(p.Handle, &cr, &e, &k, &u));
        EXPECT_TRUE(h.GetProcessMemoryInfo(p.Handle).Ok);
        EXPECT_TRUE(h.GetProcessIoCounters(p.Handle).Ok);
        h.CloseHandle(p.Handle);
      }
      // The io files' absence is learnt in the first pass.
      if (pass == 0) continue;
      EXPECT_EQ(openFds(), before + c.kept) << c.budget << " pass " << pass;
      EXPECT_EQ(h.Processes().KeptFds(), c.kept) << c.budget << " pass " << pass;
    }
  }
}

// A per-process file longer than one read's buffer is still read in full, kept open or not.
TEST(HostFixture, LongProcessFilesAreReadWhole) {
  TempDir tree(kBasic);
  std::string io;
  while (io.size() < 10000) io += "padding_field: 1234567890\n";
  io += "rchar: 11\nwchar: 22\nsyscr: 3\nsyscw: 4\n";
  tree.Write("proc/1/io", io);
  for (std::size_t budget : {std::size_t{0}, std::size_t{1000}}) {
    Host::Options o = at(tree.Path());
    o.processFdBudget = budget;
    Host h(o);
    for (int pass = 0; pass < 2; ++pass) {
      ProcessHandle p = h.OpenProcess(kProcessQueryLimitedInformation, false, 1);
      ASSERT_TRUE(p.Ok);
      ProcessIoCounters c = h.GetProcessIoCounters(p.Handle);
      ASSERT_TRUE(c.Ok) << "budget " << budget << " pass " << pass;
      EXPECT_EQ(c.Counters.ReadTransferCount, 11u);
      EXPECT_EQ(c.Counters.WriteTransferCount, 22u);
      h.CloseHandle(p.Handle);
    }
  }
}

// A table of files that, cut short or garbled, make their wrapper fail while the others work.
TEST(HostFixture, TruncatedOrGarbledFilesFailTheirCall) {
  struct Case {
    const char* file;
    const char* text;
    std::function<bool(Host&)> works;
  };
  // The wrappers that several cases break.
  const auto systemTimes = [](Host& h) {
    FILETIME a, b, c;
    return h.GetSystemTimes(&a, &b, &c);
  };
  const auto processTimes = [](Host& h) {
    FILETIME a, b, c, d;
    ProcessHandle p = h.OpenProcess(0x1000, false, 1);
    return p.Ok && h.GetProcessTimes(p.Handle, &a, &b, &c, &d);
  };
  const auto processMemory = [](Host& h) {
    ProcessHandle p = h.OpenProcess(0x1000, false, 1);
    return p.Ok && h.GetProcessMemoryInfo(p.Handle).Ok;
  };
  const std::vector<Case> cases = {
      {"proc/stat", "cpu  1000 200 30", systemTimes},
      {"proc/stat", "cpu  1000 200 300 4000 500 6x 70\n", systemTimes},
      // Each number fits, their sum does not: a wrapped total would pass for a small one.
      {"proc/stat", "cpu  1000 200 18446744073709551610 4000 500 60 70 8 0 0\n", systemTimes},
      {"proc/stat", "cpu  1000 200 300 4000 500 60 70 18446744073709551610 0 0\n", systemTimes},
      {"proc/stat", "cpu  1000 200 300 4000 500 60 70 8x 0 0\n",
       [](Host& h) {
         SystemCpuTimes t;
         return h.GetSystemCpuTimes(&t);
       }},
      {"proc/meminfo", "MemTotal:        8388608 kB\nMemAvail",
       [](Host& h) {
         LPMEMORYSTATUSEX m;
         return h.GlobalMemoryStatusEx(&m);
       }},
      {"proc/net/snmp", "Tcp: RtoAlgorithm RtoMin RtoMax\nTcp: 1 200",
       [](Host& h) { return h.GetTcpStatisticsEx(false).Ok; }},
      {"proc/net/snmp", "\x01\x02garbage\n", [](Host& h) { return h.GetIpStatisticsEx(false).Ok; }},
      {"proc/net/snmp6", "Ip6InReceives 5\nIp6InHdrErr",
       [](Host& h) { return h.GetIpStatisticsEx(true).Ok; }},
      {"proc/net/tcp", "  sl  local_address rem_address   st\n   0: 0100007F:1F",
       [](Host& h) { return h.GetTcpTable(false).Status == 0; }},
      {"proc/net/tcp6", "  sl  local_address remote_address st\n   0: 0000",
       [](Host& h) { return h.GetTcp6Table(false).Status == 0; }},
      {"proc/self/mountinfo", "27 1 8:1 / / rw",
       [](Host& h) { return h.GetLogicalDriveStrings().Written != 0; }},
      {"proc/1/stat", "1 (systemd) S 0 1", processTimes},
      {"proc/1/statm", "41796 32", processMemory},
      {"proc/1/statm", "41796 18446744073709551615 2113 231 0 5000 0\n",  // pages x page size
       processMemory},
      {"proc/1/stat",
       "1 (systemd) S 0 1 1 0 -1 4194560 100 0 0 0 18446744073709551615 300 0 0 20 0 1 0 5000 "
       "10000000 500\n",  // CPU time beyond 64 bits in 100-ns units
       processTimes},
      {"proc/1/io", "rchar: 1\nwchar: zz\nsyscr: 1\nsyscw: 1\n",
       [](Host& h) {
         ProcessHandle p = h.OpenProcess(0x1000, false, 1);
         return p.Ok && h.GetProcessIoCounters(p.Handle).Ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    TempDir good(kBasic);
    Host healthy(at(good.Path()));
    EXPECT_TRUE(c.works(healthy));

    TempDir bad(kBasic);
    bad.Write(c.file, c.text);
    Host broken(at(bad.Path()));
    EXPECT_FALSE(c.works(broken));
    // The rest of the host still answers.
    EXPECT_EQ(broken.GetVersion(), 5u | (10u << 8));
    std::uint32_t bytes;
    EXPECT_EQ(listPids(broken, 16, &bytes).size(), 3u);
  }
}

TEST(HostFixture, Privileges) {
  // The fixture's process runs as user 1000 with CAP_SYS_PTRACE.
  Host h(at(kBasic));
  HANDLE token = 0;
  ASSERT_TRUE(h.OpenProcessToken(GetCurrentProcess(), kTokenQuery, &token));
  EXPECT_NE(token, 0u);
  EXPECT_EQ(h.GetTokenInformation(token, kTokenElevationType), 1u);
  EXPECT_FALSE(h.GetTokenInformation(token, kTokenLinkedToken));
  EXPECT_FALSE(h.GetTokenInformation(token, 1));
  auto sid = h.CreateWellKnownSid(kWinBuiltinAdministratorsSid);
  ASSERT_TRUE(sid);
  EXPECT_EQ(sid->size(), 16u);
  EXPECT_FALSE(h.CheckTokenMembership(0, *sid));
  EXPECT_FALSE(h.CheckTokenMembership(0, SID{1, 2, 3}));
  EXPECT_FALSE(h.CreateWellKnownSid(1));
  EXPECT_EQ(h.RegGetUint32(kHkeyLocalMachine, "SOFTWARE\\Microsoft", "EnableLUA").Status,
            kErrorFileNotFound);

  LUID luid = 0;
  ASSERT_TRUE(h.LookupPrivilegeValue("", "SeDebugPrivilege", &luid));
  EXPECT_NE(luid, 0u);
  EXPECT_FALSE(h.LookupPrivilegeValue("", "SeNoSuchPrivilege", &luid));
  TOKEN_PRIVILEGES debug{{{luid, kSePrivilegeEnabled}}};
  EXPECT_TRUE(h.AdjustTokenPrivileges(token, false, debug));
  EXPECT_FALSE(h.AdjustTokenPrivileges(0, false, debug));
  EXPECT_TRUE(h.CloseHandle(token));

  struct Case {
    const char* name;
    const char* status;
    std::optional<std::uint64_t> elevation;
    bool admin, debug;
  };
  const Case cases[] = {
      {"user without capabilities", "Uid:\t1000\t1000\t1000\t1000\nCapEff:\t0000000000000000\n", 1,
       false, false},
      // Setuid to root: the effective user counts.
      {"effective root", "Uid:\t1000\t0\t0\t0\nCapEff:\t000001ffffffffff\n", 2, true, true},
      // Root whose capabilities were dropped (a container) still counts as holding them.
      {"root without capabilities", "Uid:\t0\t0\t0\t0\nCapEff:\t0000000000000000\n", 2, true, true},
      {"no user line", "CapEff:\t000001ffffffffff\n", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree(kBasic);
    tree.Write("proc/self/status", c.status);
    Host other(at(tree.Path()));
    ASSERT_TRUE(other.OpenProcessToken(GetCurrentProcess(), kTokenAdjustPrivileges, &token));
    EXPECT_EQ(other.GetTokenInformation(token, kTokenElevationType), c.elevation);
    EXPECT_EQ(other.CheckTokenMembership(0, *sid), c.admin);
    EXPECT_EQ(other.AdjustTokenPrivileges(token, false, debug), c.debug);
  }
}

TEST(HostFixture, MissingRootFailsEveryCall) {
  Host h(at("linux/testdata/no-such-tree"));
  EXPECT_FALSE(h.Valid());
  FILETIME a, b, c;
  EXPECT_FALSE(h.GetSystemTimes(&a, &b, &c));
  std::uint32_t bytes = 1;
  std::vector<std::uint32_t> ids(4);
  EXPECT_FALSE(h.EnumProcesses(ids, &bytes));
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(h.GetLogicalDriveStrings().Written, 0u);
  EXPECT_NE(h.GetTcpTable(false).Status, 0u);
}

}  // namespace
}  // namespace px::w32
