// The kernel32 wrappers against the running system. Under Wine they answer with the host's
// real figures, so the tests check that calls succeed and results are well-formed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "w32/windows/platform.h"
#include "w32/windows/testing.h"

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
  windows::TempDir dir;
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
  windows::TempDir dir;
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

TEST(Kernel32, OpenOrCreateFileNamesThePathWhenItFails) {
  windows::TempDir dir;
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
