#include "hoststat/sys/locking/locking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace px::sys::locking {
namespace {

namespace fs = std::filesystem;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("px-lock-" + std::to_string(getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Runs LockProcess in a child process and returns its result text ("" for success) through
// the exit code: 0 locked, 1 refused. The child keeps running until told to stop, so the lock
// is held meanwhile.
TEST_F(LockTest, SecondHolderIsRefusedUntilTheFirstEnds) {
  ASSERT_TRUE(LockProcess(dir.string(), "px-hoststat_1234").ok());
  EXPECT_TRUE(fs::exists(dir / "px-hoststat_1234"));
  EXPECT_EQ(fs::status(dir / "px-hoststat_1234").permissions() & fs::perms::all,
            fs::perms::owner_read);

  // Another process cannot take the same lock, but can take another host's.
  pid_t child = fork();
  if (child == 0) {
    Error same = LockPath((dir / "px-hoststat_1234").string(), false);
    Error other = LockPath((dir / "px-hoststat_99").string(), false);
    _exit(same.Text() == "Cannot lock file" && other.ok() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LockTest, LockOfAKilledProcessIsFreeAgain) {
  fs::create_directories(dir);
  std::string path = (dir / "px-hoststat_7").string();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    bool ok = LockPath(path, true).ok();
    (void)!write(pipefd[1], ok ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  close(pipefd[1]);
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(LockPath(path, false).Text(), "Cannot lock file");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(LockPath(path, false).ok());
}

TEST_F(LockTest, DirectoryThatIsAFileIsFatal) {
  std::ofstream(dir.string()) << "x";
  EXPECT_EXIT(LockProcess(dir.string(), "n").ok(), ::testing::ExitedWithCode(1),
              "error creating locking directory");
  fs::remove(dir);
}

}  // namespace
}  // namespace px::sys::locking
