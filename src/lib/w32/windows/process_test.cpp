// The process wrappers (psapi and kernel32) against the test program's own process. Wine
// reports realistic figures only for the calling process, and some always as 0 (I/O counters,
// PrivateUsage), so the tests check success and shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "w32/windows/platform.h"

namespace px::w32 {
namespace {

TEST(Processes, EnumProcessesListsTheOwnProcess) {
  std::vector<std::uint32_t> ids(4096);
  std::uint32_t bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids, &bytes));
  ASSERT_GT(bytes, 0u);
  ASSERT_EQ(bytes % 4, 0u);
  ASSERT_LE(bytes, ids.size() * 4);
  ids.resize(bytes / 4);
  EXPECT_NE(std::find(ids.begin(), ids.end(), ::GetCurrentProcessId()), ids.end());

  // A buffer too small for the list is filled as far as it goes.
  std::uint32_t one[1] = {};
  ASSERT_TRUE(EnumProcesses(one, &bytes));
  EXPECT_EQ(bytes, 4u);
}

TEST(Processes, OwnProcessHandleAnswersEveryQuery) {
  ProcessHandle p = OpenProcess(kProcessQueryLimitedInformation, false, ::GetCurrentProcessId());
  ASSERT_TRUE(p.Ok);
  ASSERT_NE(p.Handle, 0u);

  // Into a reused string, whatever it held.
  std::string path = "stale";
  ASSERT_TRUE(GetProcessImageFileName(p.Handle, &path));
  // The device form of the path, e.g. \Device\HarddiskVolume1\...\w32_test.exe.
  EXPECT_EQ(path.rfind("\\Device\\", 0), 0u) << path;
  EXPECT_TRUE(path.ends_with("\\w32_test.exe")) << path;
  EXPECT_EQ(path.find('\0'), std::string::npos);

  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(GetProcessTimes(p.Handle, &creation, &exit, &kernel, &user));
  ::FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const std::uint64_t nowTicks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // Started within the last hour (100-ns units).
  constexpr std::uint64_t kHour = 36'000'000'000;
  EXPECT_LE(FiletimeToUint64(creation), nowTicks);
  EXPECT_GT(FiletimeToUint64(creation), nowTicks - kHour);
  EXPECT_LT(FiletimeToUint64(kernel) + FiletimeToUint64(user), kHour);

  ProcessMemoryInfo mem = GetProcessMemoryInfo(p.Handle);
  ASSERT_TRUE(mem.Ok);
  EXPECT_GT(mem.Counters.WorkingSetSize, 0u);
  EXPECT_GE(mem.Counters.PeakWorkingSetSize, mem.Counters.WorkingSetSize);

  EXPECT_TRUE(GetProcessIoCounters(p.Handle).Ok);
  EXPECT_TRUE(CloseHandle(p.Handle));
}

TEST(Processes, FailuresShowInTheResults) {
  // Process 0 (the idle process) cannot be opened.
  ProcessHandle none = OpenProcess(kProcessQueryLimitedInformation, false, 0);
  EXPECT_FALSE(none.Ok);
  EXPECT_EQ(none.Handle, 0u);

  std::string path = "stale";
  EXPECT_FALSE(GetProcessImageFileName(0, &path));
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(GetProcessMemoryInfo(0).Ok);
  EXPECT_FALSE(GetProcessIoCounters(0).Ok);
  FILETIME a, b, c, d;
  EXPECT_FALSE(GetProcessTimes(0, &a, &b, &c, &d));
}

}  // namespace
}  // namespace px::w32
