#include "hoststat/sys/locking/locking.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "log/log.h"
#include "testing/base/temp_dir.h"
#include "w32/w32.h"

namespace px::sys::locking {
namespace {

namespace fs = std::filesystem;

class LockTest : public ::testing::Test {
 protected:
  px::testing::TempDir tmp;
  fs::path dir{tmp.Join("locks")};  // made by the lock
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
  // A file above the directory: the same.
  fs::create_directories(dir);
  std::ofstream((dir / "file").string()) << "x";
  EXPECT_EXIT(LockProcess((dir / "file" / "below").string(), "n").ok(),
              ::testing::ExitedWithCode(1), "error creating locking directory");
}

// A file that cannot be created or opened is a failure of its own, with its reason, and not
// a lock held by another agent.
TEST_F(LockTest, OpenFailureIsNotALockHeldByAnother) {
  fs::create_directories(dir / "px-hoststat_5");  // a directory where the file should be
  Error err = LockProcess(dir.string(), "px-hoststat_5");
  ASSERT_FALSE(err.ok());
  EXPECT_FALSE(HeldByAnother(err));
  EXPECT_EQ(err.Text(), "open " + (dir / "px-hoststat_5").string() + ": is a directory");

  ASSERT_TRUE(LockPath((dir / "px-hoststat_6").string(), true).ok());
  pid_t child = fork();
  if (child == 0) _exit(HeldByAnother(LockPath((dir / "px-hoststat_6").string(), false)) ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every level created for the lock directory is rwxr-xr-x, whatever the umask: a permissive
// one would leave them writable by everyone, a strict one closed to the supervisor's tools.
TEST_F(LockTest, CreatedLevelsAre0755WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);  // an existing level keeps what it has
    const mode_t old = umask(mask);
    Error err = LockProcess((dir / "a" / "b" / "c").string(), "px-hoststat_1");
    umask(old);
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
    for (fs::path level : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) {
      EXPECT_EQ(fs::status(level).permissions(), static_cast<fs::perms>(0755)) << level;
    }
  }
}

// Holds path's lock from another process: the lock taken on a file made elsewhere and then
// moved over path in one step, as a second agent would hold a fresh file. Returns its pid; the
// process ends when killed.
pid_t holdReplacement(const fs::path& path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    fs::path fresh = path.string() + ".new";
    auto h = w32::OpenOrCreateFile(fresh.string(), 0400);
    bool ok = h.ok() && w32::LockFile(*h, 0, 0, 0, 1) && rename(fresh.c_str(), path.c_str()) == 0;
    (void)!write(ready[1], ok ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  close(ready[1]);
  bool ok = read(ready[0], &c, 1) == 1 && c == 'y';
  close(ready[0]);
  return ok ? child : -1;
}

TEST_F(LockTest, FileDeletedOrReplacedUnderTheHolderIsLockedAgain) {
  ASSERT_TRUE(LockProcess(dir.string(), "px-hoststat_8").ok());
  const fs::path path = dir / "px-hoststat_8";
  EXPECT_EQ(CheckLock().Outcome, LockCheck::kHeld);

  // Deleted: a new file is made and locked, so a second agent is refused again.
  fs::remove(path);
  LockCheckResult r = CheckLock();
  EXPECT_EQ(r.Outcome, LockCheck::kRetaken);
  EXPECT_TRUE(r.Err.ok());
  EXPECT_TRUE(fs::exists(path));
  pid_t child = fork();
  if (child == 0) _exit(HeldByAnother(LockPath(path.string(), false)) ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CheckLock().Outcome, LockCheck::kHeld);

  // Replaced by a file that another process holds: lost, and said so.
  pid_t other = holdReplacement(path);
  ASSERT_GT(other, 0);
  r = CheckLock();
  EXPECT_EQ(r.Outcome, LockCheck::kLost);
  EXPECT_TRUE(HeldByAnother(r.Err));
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  // Once that process has gone, the next check takes the lock on the file it left.
  EXPECT_EQ(CheckLock().Outcome, LockCheck::kRetaken);
  EXPECT_EQ(CheckLock().Outcome, LockCheck::kHeld);
}

// Reads the child's output until it contains `needle` or ends; bounded by `limit`.
std::string readUntil(int fd, const std::string& needle, std::chrono::milliseconds limit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The watch task of a running agent: a deleted file is locked again with a line in the log;
// a file that another agent holds ends this one with code 5.
TEST_F(LockTest, WatchRetakesADeletedFileAndYieldsToAnotherHolder) {
  const fs::path path = dir / "px-hoststat_9";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t agent = fork();
  if (agent == 0) {
    close(out[0]);
    dup2(out[1], STDERR_FILENO);
    if (!LockProcess(dir.string(), "px-hoststat_9").ok()) _exit(1);
    fputs("locked\n", stderr);
    WatchLock(std::chrono::milliseconds(10));
  }
  close(out[1]);
  if (readUntil(out[0], "locked", std::chrono::seconds(20)).find("locked") == std::string::npos) {
    kill(agent, SIGKILL);
    waitpid(agent, nullptr, 0);
    FAIL() << "the agent did not take the lock";
  }

  fs::remove(path);
  std::string log = readUntil(out[0], "lock taken again", std::chrono::seconds(20));
  EXPECT_NE(log.find("[INFO]"), std::string::npos) << log;
  EXPECT_NE(log.find("lock file " + path.string() +
                     " was deleted or replaced: lock taken again on a new file"),
            std::string::npos)
      << log;
  EXPECT_TRUE(HeldByAnother(LockPath(path.string(), false)));

  // The agent's lock file is replaced by one another process holds; the agent gives way.
  pid_t other = holdReplacement(path);
  EXPECT_GT(other, 0);
  log = readUntil(out[0], "another instance appears to be running", std::chrono::seconds(20));
  EXPECT_NE(log.find("another instance appears to be running"), std::string::npos) << log;
  close(out[0]);
  if (other > 0) kill(other, SIGKILL);
  // Had the agent not ended by itself, this kill makes the exit status tell.
  if (log.find("another instance") == std::string::npos) kill(agent, SIGKILL);
  int status = 0;
  waitpid(agent, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
  if (other > 0) waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace px::sys::locking
