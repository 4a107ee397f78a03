// The kernel32 wrappers against the running system. Under Wine they answer with the host's
// real figures: the tests check that calls succeed, that results are well-formed, and that the
// CPU and memory figures agree with independent readings (other system calls, and under Wine
// the host's /proc files, which Wine shows as Z:\proc).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/base/meminfo.h"
#include "testing/base/temp_dir.h"
#include "testing/base/wine.h"
#include "w32/windows/platform.h"

namespace px::w32 {
namespace {

std::vector<std::string> splitAtNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST(Kernel32, VersionAndCurrentProcess) {
  std::uint32_t v = GetVersion();
  const unsigned major = v & 0xFF, minor = (v >> 8) & 0xFF, build = v >> 16;
  EXPECT_GE(major, 5u);
  EXPECT_LE(major, 10u);
  EXPECT_LE(minor, 3u);
  EXPECT_GT(build, 0u);
  // The pseudo-handle of the own process.
  EXPECT_EQ(GetCurrentProcess(), ~HANDLE{0});
}

TEST(Kernel32, SystemTimesAndMemory) {
  FILETIME idle, kernel, user;
  ASSERT_TRUE(GetSystemTimes(&idle, &kernel, &user));
  EXPECT_GT(FiletimeToUint64(kernel) + FiletimeToUint64(user), 0u);
  EXPECT_GE(FiletimeToUint64(kernel), FiletimeToUint64(idle));  // kernel time includes idle
  FILETIME idle2, kernel2, user2;
  ASSERT_TRUE(GetSystemTimes(&idle2, &kernel2, &user2));
  EXPECT_GE(FiletimeToUint64(kernel2), FiletimeToUint64(kernel));
  EXPECT_GE(FiletimeToUint64(user2), FiletimeToUint64(user));

  LPMEMORYSTATUSEX mem;
  ASSERT_TRUE(GlobalMemoryStatusEx(&mem));
  EXPECT_GT(mem.UllTotalPhys, 16u << 20);
  EXPECT_LE(mem.UllAvailPhys, mem.UllTotalPhys);
  EXPECT_LE(mem.dwMemoryLoad, 100u);
  EXPECT_GT(mem.UllTotalVirtual, 0u);

  LPMEMORYSTATUSEX wrongLength;
  wrongLength.dwLength = 60;
  EXPECT_FALSE(GlobalMemoryStatusEx(&wrongLength));
}

// Processor times as the native system call gives them, summed over processors: a reading
// independent of GetSystemTimes (which the platform derives from it).
struct NativeTimes {
  std::uint64_t idle = 0, kernel = 0, user = 0;
};
NativeTimes nativeProcessorTimes() {
  // SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION, class 8 of NtQuerySystemInformation.
  struct ProcessorTimes {
    LARGE_INTEGER Idle, Kernel, User, Reserved1[2];
    ULONG Reserved2;
  };
  using Query = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  EXPECT_NE(query, nullptr);
  std::vector<ProcessorTimes> cpus(1024);
  ULONG bytes = 0;
  NativeTimes sum;
  if (query == nullptr ||
      query(8, cpus.data(), static_cast<ULONG>(cpus.size() * sizeof(ProcessorTimes)), &bytes) !=
          0) {
    ADD_FAILURE() << "NtQuerySystemInformation failed";
    return sum;
  }
  EXPECT_GT(bytes, 0u);
  for (std::size_t i = 0; i < bytes / sizeof(ProcessorTimes); ++i) {
    sum.idle += cpus[i].Idle.QuadPart;
    sum.kernel += cpus[i].Kernel.QuadPart;
    sum.user += cpus[i].User.QuadPart;
  }
  return sum;
}

// Between two native readings, GetSystemTimes reads no less than the first and no more than the
// second, figure by figure.
TEST(Kernel32, SystemTimesAgreeWithTheNativeProcessorTimes) {
  const NativeTimes before = nativeProcessorTimes();
  FILETIME idle, kernel, user;
  ASSERT_TRUE(GetSystemTimes(&idle, &kernel, &user));
  const NativeTimes after = nativeProcessorTimes();
  EXPECT_GE(FiletimeToUint64(idle), before.idle);
  EXPECT_LE(FiletimeToUint64(idle), after.idle);
  EXPECT_GE(FiletimeToUint64(kernel), before.kernel);
  EXPECT_LE(FiletimeToUint64(kernel), after.kernel);
  EXPECT_GE(FiletimeToUint64(user), before.user);
  EXPECT_LE(FiletimeToUint64(user), after.user);
  EXPECT_GT(after.kernel + after.user, 0u);
  SystemCpuTimes times;
  ASSERT_TRUE(GetSystemCpuTimes(&times));
  EXPECT_FALSE(times.Steal);  // Windows reports neither
  EXPECT_FALSE(times.Iowait);
  EXPECT_FALSE(HasLoadAverage());
}

// The host's processor times from /proc/stat through Wine's view of the host's root: the
// per-processor lines summed, in 100-ns units (the kernel's USER_HZ is 100). Nothing on Windows.
struct HostCpuTimes {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                steal = 0;
};
std::optional<HostCpuTimes> hostProcStatCpus() {
  std::ifstream in("Z:\\proc\\stat");
  std::string line;
  HostCpuTimes sum;
  int cpus = 0;
  while (std::getline(in, line)) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ') continue;
    std::istringstream f(line);
    std::string name;
    HostCpuTimes t;
    if (!(f >> name >> t.user >> t.nice >> t.system >> t.idle >> t.iowait >> t.irq >> t.softirq)) {
      return std::nullopt;
    }
    f >> t.steal;  // absent from very old kernels' lines
    for (auto [acc, v] : {std::pair{&sum.user, t.user},
                          {&sum.nice, t.nice},
                          {&sum.system, t.system},
                          {&sum.idle, t.idle},
                          {&sum.iowait, t.iowait},
                          {&sum.irq, t.irq},
                          {&sum.softirq, t.softirq},
                          {&sum.steal, t.steal}}) {
      *acc += v * 100'000;
    }
    ++cpus;
  }
  if (cpus == 0) return std::nullopt;
  return sum;
}

// Under Wine the processor times come from the host's kernel: each figure lies between two
// readings of /proc/stat taken around the call. Wine counts user time with nice time, and in
// kernel time the system, interrupt and I/O-wait time besides idle time. On a virtual machine
// the hypervisor's steal time lands in kernel time too (Wine versions differ on it), so the
// upper bound allows for it and the lower bound does not count on it.
TEST(Kernel32, SystemTimesUnderWineAgreeWithTheHostsProcStat) {
  if (!px::testing::RunningUnderWine()) GTEST_SKIP() << "reads the host's /proc through Wine";
  auto before = hostProcStatCpus();
  ASSERT_TRUE(before) << "Z:\\proc\\stat";
  FILETIME idle, kernel, user;
  ASSERT_TRUE(GetSystemTimes(&idle, &kernel, &user));
  auto after = hostProcStatCpus();
  ASSERT_TRUE(after);
  auto kernelOf = [](const HostCpuTimes& t) {
    return t.system + t.idle + t.iowait + t.irq + t.softirq;
  };
  EXPECT_GE(FiletimeToUint64(user), before->user + before->nice);
  EXPECT_LE(FiletimeToUint64(user), after->user + after->nice);
  EXPECT_GE(FiletimeToUint64(idle), before->idle);
  EXPECT_LE(FiletimeToUint64(idle), after->idle);
  EXPECT_GE(FiletimeToUint64(kernel), kernelOf(*before));
  EXPECT_LE(FiletimeToUint64(kernel), kernelOf(*after) + after->steal);
}

// A field of the host's /proc/meminfo in bytes, read through Wine's view of the host's root;
// nothing on Windows, or when Wine does not show it.
std::optional<double> hostMeminfoBytes(const std::string& key) {
  return px::testing::MeminfoBytes("Z:\\proc\\meminfo", key);
}

TEST(Kernel32, MemoryStatusAgreesWithThePerformanceInformation) {
  using GetInfo = BOOL(WINAPI*)(PERFORMANCE_INFORMATION*, DWORD);
  auto getInfo = reinterpret_cast<GetInfo>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "K32GetPerformanceInfo")));
  ASSERT_NE(getInfo, nullptr);
  PERFORMANCE_INFORMATION perf{};
  ASSERT_NE(getInfo(&perf, sizeof perf), 0);
  LPMEMORYSTATUSEX mem;
  ASSERT_TRUE(GlobalMemoryStatusEx(&mem));
  const double total = static_cast<double>(perf.PhysicalTotal) * perf.PageSize;
  // The same physical memory, counted in pages by the other call.
  EXPECT_NEAR(static_cast<double>(mem.UllTotalPhys), total, perf.PageSize);
  // Available memory moves between the two calls; a twentieth of the total is ample.
  EXPECT_NEAR(static_cast<double>(mem.UllAvailPhys),
              static_cast<double>(perf.PhysicalAvailable) * perf.PageSize, total / 20);

  // Under Wine, the figures come from the host: its MemTotal, to the page.
  if (!px::testing::RunningUnderWine()) return;
  std::optional<double> hostTotal = hostMeminfoBytes("MemTotal");
  ASSERT_TRUE(hostTotal) << "Z:\\proc\\meminfo";
  EXPECT_NEAR(static_cast<double>(mem.UllTotalPhys), *hostTotal, perf.PageSize);
}

// The list's shape is checked for both back-ends in drives_test.cpp; here, its Win32 roots.
TEST(Kernel32, DrivesAndFreeSpace) {
  DriveStrings drives = GetLogicalDriveStrings();
  std::vector<std::string> roots = splitAtNul(drives.Buffer);
  ASSERT_FALSE(roots.empty());
  std::string letters;
  for (const std::string& root : roots) {
    ASSERT_EQ(root.size(), 3u) << root;
    EXPECT_EQ(root.substr(1), ":\\");
    letters += root[0];
  }
  EXPECT_NE(letters.find('C'), std::string::npos);

  DiskFreeSpace c = GetDiskFreeSpaceEx("C:\\");
  ASSERT_TRUE(c.Ok);
  EXPECT_GT(c.TotalNumberOfBytes, 0u);
  EXPECT_LE(c.TotalNumberOfFreeBytes, c.TotalNumberOfBytes);
  EXPECT_LE(c.FreeBytesAvailableToCaller, c.TotalNumberOfBytes);

  char unused = 'Y';
  while (letters.find(unused) != std::string::npos) --unused;
  EXPECT_FALSE(GetDiskFreeSpaceEx(std::string(1, unused) + ":\\").Ok);
}

TEST(Kernel32, FreeSpaceTakesUtf8PathsAndRefusesBrokenOnes) {
  px::testing::TempDir dir;
  const std::string named = dir.Path() +
                            "\\gr\xC3\xBC\xC3\x9F"
                            "e-\xE2\x82\xAC";  // grüße-€
  ASSERT_NE(::CreateDirectoryW(windows::Utf16FromUtf8(named)->c_str(), nullptr), 0);
  EXPECT_TRUE(GetDiskFreeSpaceEx(named + "\\").Ok);

  const std::string broken[] = {
      dir.Path() +
          "\\gr\xFC\xDF"
          "e\\",                         // Latin-1, not UTF-8
      std::string("C:\\\0ignored", 11),  // a NUL that would cut the path
  };
  for (const std::string& path : broken) EXPECT_FALSE(GetDiskFreeSpaceEx(path).Ok) << path;
}

TEST(Kernel32, LockFileExcludesOtherHandlesUntilClosed) {
  px::testing::TempDir dir;
  const std::string path = dir.Path() + "\\px-hoststat_1234";
  Result<HANDLE> first = OpenOrCreateFile(path, 0400);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // Created read-only, as asked; opening it again works (that is how a second agent gets to
  // try the lock).
  DWORD attributes = ::GetFileAttributesW(windows::Utf16FromUtf8(path)->c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  Result<HANDLE> second = OpenOrCreateFile(path, 0400);
  ASSERT_TRUE(second.ok()) << second.error().Text();

  // The whole 4 GiB range, as the single-instance lock takes it.
  EXPECT_TRUE(LockFile(*first, 0, 0, 0, 1));
  EXPECT_FALSE(LockFile(*second, 0, 0, 0, 1));
  EXPECT_FALSE(LockFile(*second, 100, 0, 1, 0));  // any byte inside the range
  EXPECT_TRUE(LockFile(*second, 0, 1, 1, 0));     // the byte after it is free

  EXPECT_TRUE(CloseHandle(*first));
  EXPECT_TRUE(LockFile(*second, 0, 0, 0, 1));  // released with the handle
  EXPECT_TRUE(CloseHandle(*second));
}

TEST(Kernel32, IsSameFileComparesTheHeldFileWithWhatThePathNames) {
  px::testing::TempDir dir;
  const std::string path = dir.Path() + "\\px-hoststat_1234";
  Result<HANDLE> h = OpenOrCreateFile(path, 0600);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  Result<HANDLE> other = OpenOrCreateFile(dir.Path() + "\\px-hoststat_99", 0600);
  ASSERT_TRUE(other.ok()) << other.error().Text();
  Result<bool> same = IsSameFile(*h, path);
  ASSERT_TRUE(same.ok()) << same.error().Text();
  EXPECT_TRUE(*same);
  EXPECT_EQ(IsSameFile(*h, dir.Path() + "\\px-hoststat_99").value(), false);
  EXPECT_EQ(IsSameFile(*h, dir.Path() + "\\missing").value(), false);
  EXPECT_EQ(IsSameFile(*h, dir.Path() + "\\missing\\below").value(), false);
  // The file is open without delete sharing: while it is held, it cannot be deleted.
  EXPECT_EQ(::DeleteFileW(windows::Utf16FromUtf8(path)->c_str()), 0);
  EXPECT_EQ(IsSameFile(*h, path).value(), true);
  EXPECT_TRUE(CloseHandle(*h));
  EXPECT_TRUE(CloseHandle(*other));
}

TEST(Kernel32, OpenOrCreateFileNamesThePathWhenItFails) {
  px::testing::TempDir dir;
  const std::string path = dir.Path() + "\\missing\\lock";
  Result<HANDLE> h = OpenOrCreateFile(path, 0400);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Text().rfind("open " + path + ": ", 0), 0u) << h.error().Text();
  EXPECT_GT(h.error().Text().size(), ("open " + path + ": ").size());

  EXPECT_FALSE(OpenOrCreateFile(dir.Path() + "\\bad\xFF", 0400).ok());
  EXPECT_FALSE(LockFile(0, 0, 0, 0, 1));
  EXPECT_FALSE(CloseHandle(0));
}

}  // namespace
}  // namespace px::w32
