/*
 * Drives a size-limited log file writer against a real scratch directory and judges it by the
 * names and bytes left on disk. The fixture starts a hand-moved clock at 12:05:07 on 2024-03-01,
 * so backup names, built from the UTC minute, are known in advance. Tests open a writer, write
 * through helpers that check the error, then compare the sorted listing or a file's content.
 * Several plant files first, because numbering and pruning also take account of backups already on
 * disk.
 */
#include "log/logfile/logfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/clock/manual_clock.h"
#include "testing/base/read_file.h"
#include "testing/base/temp_dir.h"

namespace px::log::logfile {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using namespace std::chrono;

// Replaces whatever the file held. Binary mode keeps "\n" one byte on every platform, and the
// temporary stream is flushed and closed when the statement ends.
void touch(const fs::path& p, const std::string& content = "x") {
  std::ofstream(p, std::ios::binary) << content;
}

// A scratch directory with a log file name in it and a clock the test moves by hand.
class LogfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (dir / "app.log").string();
    // Seven seconds into the minute, so every rotation is stamped 1205 until a test moves the
    // clock.
    clock.SetNow(sys_days(year(2024) / 3 / 1) + 12h + 5min + 7s);
  }
  // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
  // value; a failed open is recorded and the test runs on.
  std::unique_ptr<Logfile> open(Options o) {
    std::unique_ptr<Logfile> f;
    Error err = Logfile::New(path, o, &f, clock);
    EXPECT_TRUE(err.ok()) << err.Text();
    return f;
  }
  void write(Logfile& f, const std::string& s) {
    Error err;
    EXPECT_EQ(f.Write(s, &err), s.size());
    EXPECT_TRUE(err.ok()) << err.Text();
  }
  // Names in the directory, sorted.
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  // Must stay above `dir`, which is initialised from it: members are built in declaration order.
  px::testing::TempDir tmp;
  fs::path dir{tmp.Path()};
  std::string path;
  clock::ManualClock clock;
};

TEST_F(LogfileTest, WithoutMaxSizeTheFileGrowsAndNoBackupIsMade) {
  auto f = open({.MaxSize = 0, .MaxBackups = 1});
  for (int i = 0; i < 100; i++) write(*f, "0123456789\n");
  EXPECT_EQ(names(), std::vector<std::string>{"app.log"});
  EXPECT_EQ(fs::file_size(path), 1100u);
}

TEST_F(LogfileTest, AppendsToAnExistingFileWithRestrictedPermissions) {
  touch(path, "old\n");
  auto f = open({});
  write(*f, "new\n");
  EXPECT_EQ(px::testing::ReadFile(path), "old\nnew\n");
  // With the old file gone the second open has to create it, so the mode checked below is the
  // writer's choice and not the one left by touch().
  fs::remove(path);
  auto g = open({});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only bits outside 0640 fail: 0644 would leave 0004, while a umask that narrows the mode
  // further still passes.
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << std::oct << st.st_mode;
}

TEST_F(LogfileTest, RotatesBeforeAWriteThatWouldExceedMaxSize) {
  auto f = open({.MaxSize = 12});
  write(*f, "first\n");
  write(*f, "second\n");  // 6 + 7 > 12
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1205"), "first\n");
  EXPECT_EQ(px::testing::ReadFile(path), "second\n");
  write(*f, "exactly\n");  // 7 + 8 > 12
  write(*f, "abcd");       // 8 + 4 = 12 is not above the maximum
  EXPECT_EQ(px::testing::ReadFile(path), "exactly\nabcd");
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1205.1"), "second\n");
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(LogfileTest, OversizedWriteRotatesEvenAnEmptyFileAndGoesWhole) {
  auto f = open({.MaxSize = 4});
  // 0 + 13 > 4, so the size rule fires although nothing was written yet, and an empty backup
  // results. Tests below with a MaxSize of 1 get that same empty backup from their first write.
  write(*f, "far too long\n");
  EXPECT_EQ(px::testing::ReadFile(path), "far too long\n");
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1205"), "");
}

// The name is UTF-8: sizing, renaming, listing and pruning must reach the same file as the
// writes do (on Windows a narrow name is read in the system's code page instead).
TEST_F(LogfileTest, RotatesAndPrunesInADirectoryWithANonAsciiName) {
  const fs::path sub = dir / fs::path(u8"журнал-ü");
  fs::create_directories(sub);
  path = Utf8Of(sub / "app.log");
  // Each write is 4 bytes: the first just fits, and each later one rotates (4 + 4 > 4). Three
  // rotations name "abc" plain, "def" .1 and "ghi" .2, one more than MaxBackups allows.
  auto f = open({.MaxSize = 4, .MaxBackups = 2});
  write(*f, "abc\n");
  write(*f, "def\n");
  write(*f, "ghi\n");
  write(*f, "jkl\n");  // the oldest backup ("abc") goes
  std::vector<std::string> got;
  for (auto& e : fs::directory_iterator(sub)) got.push_back(Utf8Of(e.path().filename()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"app.log", "app.log.20240301.1205.1",
                                           "app.log.20240301.1205.2"}));
  EXPECT_EQ(px::testing::ReadFile(sub / "app.log"), "jkl\n");
  EXPECT_EQ(px::testing::ReadFile(sub / "app.log.20240301.1205.2"), "ghi\n");
}

TEST_F(LogfileTest, RotationsInOneMinuteCountUpAndANewMinuteStartsAgain) {
  auto f = open({.MaxSize = 1});
  for (int i = 0; i < 3; i++) write(*f, "ab");  // the first rotates the empty file
  clock.Advance(1min);
  write(*f, "ab");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"app.log", "app.log.20240301.1205", "app.log.20240301.1205.1",
                                      "app.log.20240301.1205.2", "app.log.20240301.1206"}));
}

TEST_F(LogfileTest, NewestBackupOnDiskSeedsTheIndexAfterARestart) {
  touch(dir / "app.log.20240301.1205");
  touch(dir / "app.log.20240301.1205.2");
  // An older minute with a higher index: it must not win over 1205, whose highest index, 2, makes
  // the next backup .3. The unused .1 is not filled in.
  touch(dir / "app.log.20240301.1204.9");
  auto f = open({.MaxSize = 1});
  write(*f, "ab");
  EXPECT_TRUE(fs::exists(dir / "app.log.20240301.1205.3"));
}

TEST_F(LogfileTest, KeepsMaxBackupsAndLeavesForeignFilesAlone) {
  // The first five are valid backup names. The others share at most the prefix: a word, a dashed
  // date, a suffix that is no number, a five-digit time, another log's name.
  for (const char* n :
       {"app.log.20240229.2300", "app.log.20240229.2301", "app.log.20240301.1000",
        "app.log.20240301.1000.1", "app.log.20240301.1100", "app.log.old", "app.log.2024-03-01",
        "app.log.20240301.1100.x", "app.log.20240301.11000", "other.log.20240101.0000"}) {
    touch(dir / n);
  }
  auto f = open({.MaxSize = 1, .MaxBackups = 3});
  // The rotation adds 1205 as the sixth backup, so the three oldest go: both of 20240229 and the
  // plain 1000. Its sibling 1000.1 counts as newer and stays.
  write(*f, "ab");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"app.log", "app.log.2024-03-01", "app.log.20240301.1000.1",
                                      "app.log.20240301.1100", "app.log.20240301.1100.x",
                                      "app.log.20240301.11000", "app.log.20240301.1205",
                                      "app.log.old", "other.log.20240101.0000"}));
}

TEST_F(LogfileTest, MaxBackupsZeroKeepsEverything) {
  auto f = open({.MaxSize = 1, .MaxBackups = 0});
  // All six writes rotate, the first one the empty file: six backups and the live file make seven
  // names.
  for (int i = 0; i < 6; i++) write(*f, "ab");
  EXPECT_EQ(names().size(), 7u);
}

TEST_F(LogfileTest, MaxBackupsOneKeepsOnlyTheLiveFileAfterRotation) {
  touch(dir / "app.log.20240301.1100");
  auto f = open({.MaxSize = 1, .MaxBackups = 1});
  write(*f, "ab");
  // The first write deleted 1100 and moved the empty file to 1205; this one deletes 1205 and moves
  // "ab". The index still counts on to .1 although the plain name is free again.
  write(*f, "cd");
  // Every older backup is deleted before the move, so one backup of the last rotation remains.
  EXPECT_EQ(names(), (std::vector<std::string>{"app.log", "app.log.20240301.1205.1"}));
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1205.1"), "ab");
}

TEST_F(LogfileTest, ClockGoingBackNeverOverwritesABackup) {
  auto f = open({.MaxSize = 1});
  write(*f, "a1");
  clock.Advance(1min);
  write(*f, "a2");
  // Back in minute 1205, whose plain name already holds the empty first backup, so "a2" must take
  // .1 instead of replacing it.
  clock.SetNow(clock.Now() - 1min);
  write(*f, "a3");
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1205"), "");
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1206"), "a1");
  EXPECT_EQ(px::testing::ReadFile(dir / "app.log.20240301.1205.1"), "a2");
}

TEST_F(LogfileTest, RemovedOrClosedFileIsCreatedAgainOnTheNextWrite) {
  auto f = open({.MaxSize = 1000});
  write(*f, "before\n");
  // On POSIX an open descriptor outlives the removal, so the writer has to notice that the name is
  // gone, or "after" would land in a file nobody can open.
  fs::remove(path);
  write(*f, "after\n");
  EXPECT_EQ(px::testing::ReadFile(path), "after\n");
  // Closing is not final: the next write opens the file again, and in append mode, so "after"
  // survives.
  f->Close();
  write(*f, "reopened\n");
  EXPECT_EQ(px::testing::ReadFile(path), "after\nreopened\n");
}

TEST_F(LogfileTest, OpeningErrorMakesNoWriter) {
  std::unique_ptr<Logfile> f;
  // The parent directory is not created on the way, so the open fails and the null pointer stays
  // null.
  Error err = Logfile::New((dir / "missing" / "app.log").string(), {}, &f);
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.Text().find("No such file or directory"), std::string::npos) << err.Text();
  EXPECT_EQ(f, nullptr);
}

TEST_F(LogfileTest, ListsBackupsNewestFirst) {
  // Indexes compare as numbers, 10 above 9, where text order would reverse them, and a name
  // without an index ranks below its numbered siblings. The twenty-digit index does not fit 64
  // bits, and that file is left out of the list.
  for (const char* n : {"app.log.20240301.1205", "app.log.20240301.1205.10",
                        "app.log.20240301.1205.9", "app.log.20231231.2359.3",
                        "app.log.20240301.1206", "app.log.20240301.1205.99999999999999999999"}) {
    touch(dir / n);
  }
  std::vector<std::string> got;
  // Rebuilding each name on the base "x" shows that the stamp and index were parsed from the file
  // name.
  for (const auto& b : listBackups(path)) got.push_back(backupName("x", b));
  EXPECT_EQ(got,
            (std::vector<std::string>{"x.20240301.1206", "x.20240301.1205.10", "x.20240301.1205.9",
                                      "x.20240301.1205", "x.20231231.2359.3"}));
  // A directory that cannot be listed gives an empty list, not an exception.
  EXPECT_TRUE(listBackups((dir / "nowhere" / "app.log").string()).empty());
}

TEST(BackupTimestamp, IsUtcMinute) {
  // Seconds are cut off, not rounded: 23:59:59 stays in 2359 and does not move into the next year.
  EXPECT_EQ(backupTimestamp(sys_days(year(2024) / 12 / 31) + 23h + 59min + 59s), "20241231.2359");
  EXPECT_EQ(backupTimestamp(sys_days(year(2024) / 1 / 2) + 3h + 4min), "20240102.0304");
}

}  // namespace
}  // namespace px::log::logfile
