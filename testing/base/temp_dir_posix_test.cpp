// The scratch directory's removal on POSIX: links inside it are removed, never followed.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/base/temp_dir.h"

namespace px::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, ALinkToAFileOutsideLeavesTheFileAsItWas) {
  TempDir outside;
  const std::string target = outside.Write("precious", "x");
  fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
  std::string kept;
  {
    TempDir dir;
    fs::create_symlink(target, dir.Join("link"));
    fs::create_directory_symlink(outside.Path(), dir.Join("dirlink"));
    kept = dir.Path();
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read);
}

}  // namespace
}  // namespace px::testing
