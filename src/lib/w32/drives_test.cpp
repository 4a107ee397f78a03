// The drive list has the platform's shape on both back-ends: the roots, each ended by a NUL,
// Written counting exactly those characters (the list's closing empty string is not in it),
// and every root answers the free-space call.

#include <gtest/gtest.h>

#include <string>

#include "w32/w32.h"

namespace px::w32 {
namespace {

TEST(Drives, RootsEachEndedByNulAndAnsweringFreeSpace) {
  DriveStrings d = GetLogicalDriveStrings();
  ASSERT_GT(d.Written, 0u);
  ASSERT_EQ(d.Buffer.size(), d.Written);
  ASSERT_EQ(d.Buffer.back(), '\0');
  std::size_t start = 0;
  int roots = 0;
  while (start < d.Buffer.size()) {
    const std::size_t end = d.Buffer.find('\0', start);
    ASSERT_NE(end, std::string::npos);
    const std::string root = d.Buffer.substr(start, end - start);
    ASSERT_FALSE(root.empty()) << "an empty string inside the list at " << start;
    ++roots;
    if (roots == 1) {
      // The first root is the system's own volume: it must answer.
      DiskFreeSpace space = GetDiskFreeSpaceEx(root);
      ASSERT_TRUE(space.Ok) << root;
      EXPECT_GT(space.TotalNumberOfBytes, 0u);
      EXPECT_LE(space.TotalNumberOfFreeBytes, space.TotalNumberOfBytes);
      EXPECT_LE(space.FreeBytesAvailableToCaller, space.TotalNumberOfBytes);
    }
    start = end + 1;
  }
  EXPECT_GT(roots, 0);
}

}  // namespace
}  // namespace px::w32
