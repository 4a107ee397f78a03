/*
 * Checks a scratch directory's life cycle, copying and rewriting, then the loopback port picker
 * and the log capture. Paths go through utf8 before they reach the filesystem library, since
 * TempDir hands them out as UTF-8 strings. The log test changes a level that outlives the capture,
 * so it sets a known one first and another at its end.
 */
#include "testing/base/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/base/free_port.h"
#include "testing/base/log_capture.h"
#include "testing/base/read_file.h"

namespace px::testing {
namespace {

namespace fs = std::filesystem;

fs::path utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

TEST(TempDir, EachIsNewAndGoesWithEverythingInItReadOnlyFilesToo) {
  std::string kept;
  {
    TempDir a, b;
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(fs::is_directory(utf8(a.Path())));
    EXPECT_TRUE(fs::is_empty(utf8(a.Path())));
    const std::string file = a.Write("deep/er/file.txt", "text");
    EXPECT_EQ(file, a.Join("deep/er/file.txt"));
    EXPECT_EQ(ReadFile(utf8(file)), "text");
    fs::permissions(utf8(file), fs::perms::owner_read, fs::perm_options::replace);
    // Without write permission on the directory, POSIX refuses to unlink the file in it, so the
    // destructor has to restore permissions before it removes the tree.
    fs::permissions(utf8(a.Join("deep/er")), fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    kept = a.Path();
  }
  EXPECT_FALSE(fs::exists(utf8(kept)));
}

TEST(TempDir, CopiesATreeAndRewritesAFileInPlace) {
  TempDir from;
  from.Write("a/b.txt", "first");
  TempDir copy(from.Path());
  EXPECT_EQ(ReadFile(utf8(copy.Join("a/b.txt"))), "first");
  // Shorter than "first", so a write that did not truncate would leave "2irst".
  copy.Write("a/b.txt", "2");
  EXPECT_EQ(ReadFile(utf8(copy.Join("a/b.txt"))), "2");
  EXPECT_EQ(ReadFile(utf8(from.Join("a/b.txt"))), "first");
  copy.Remove("a");
  EXPECT_FALSE(fs::exists(utf8(copy.Join("a"))));
}

TEST(FreePort, GivesALoopbackPortForEachProtocol) {
  for (bool udp : {false, true}) {
    const int port = FreePort(udp);
    EXPECT_GT(port, 0) << udp;
    EXPECT_LT(port, 65536) << udp;
  }
}

TEST(LogCapture, KeepsTheLinesAndRestoresTheLevelItFound) {
  log::SetLevel(log::WARN);
  {
    LogCapture capture(log::DEBUG);
    EXPECT_EQ(log::Level(), log::DEBUG);
    log::Printf("first %d", 1);
    log::Printf("second");
    EXPECT_EQ(capture->Lines().size(), 2u);
    EXPECT_EQ(capture->Count("first 1"), 1);
    ASSERT_EQ(capture->Messages().size(), 2u);
    EXPECT_EQ(capture->Messages()[1], "[INFO] second\n");
    EXPECT_EQ(capture->Text(), capture->Lines()[0] + capture->Lines()[1]);
    capture->Clear();
    EXPECT_TRUE(capture->Lines().empty());
  }
  EXPECT_EQ(log::Level(), log::WARN);
  log::SetLevel(log::INFO);
}

}  // namespace
}  // namespace px::testing
