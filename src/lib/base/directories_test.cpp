#include "base/directories.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/base/temp_dir.h"

namespace px {
namespace {

namespace fs = std::filesystem;

fs::path utf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

class CreateDirectoriesTest : public ::testing::Test {
 protected:
  std::string root() const { return tmp_.Path(); }
  px::testing::TempDir tmp_;
};

TEST_F(CreateDirectoriesTest, CreatesEveryMissingLevelWithItsUtf8Name) {
  for (const std::string rel : {"a/b/c", "logs/agent/", "\xC5\xA0logs/\xE6\x97\xA5"}) {
    SCOPED_TRACE(rel);
    const std::string dir = root() + "/" + rel;
    EXPECT_FALSE(CreateDirectories(dir));
    EXPECT_TRUE(fs::is_directory(utf8Path(dir)));
    EXPECT_FALSE(CreateDirectories(dir)) << "a second call finds it there";
  }
  // The non-ASCII levels bear exactly the bytes given.
  bool found = false;
  for (const auto& e : fs::directory_iterator(utf8Path(root()))) {
    auto name = e.path().filename().u8string();
    found = found || std::string(name.begin(), name.end()) == "\xC5\xA0logs";
  }
  EXPECT_TRUE(found);
}

TEST_F(CreateDirectoriesTest, AFileInTheWayFails) {
  std::ofstream(utf8Path(root()) / "file") << "x";
  EXPECT_TRUE(CreateDirectories(root() + "/file"));
  EXPECT_TRUE(CreateDirectories(root() + "/file/below"));
}

TEST(JoinPath, KeepsTheBytesOfNamesOutsideAsciiAndAddsOneSeparator) {
  const std::string dir = "\xC5\xA0lock", name = "px-hoststat_\xE6\x97\xA5";
  const std::string joined = JoinPath(dir, name);
  EXPECT_TRUE(joined.starts_with(dir)) << joined;
  EXPECT_TRUE(joined.ends_with(name)) << joined;
  EXPECT_EQ(joined.size(), dir.size() + 1 + name.size()) << joined;
  EXPECT_EQ(JoinPath(dir + "/", name).size(), dir.size() + 1 + name.size());
}

}  // namespace
}  // namespace px
