// The system-logger destination against a stand-in for /dev/log: a datagram socket of the
// test's own, read byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "base/panic.h"
#include "core/clock/manual_clock.h"
#include "log/log.h"

namespace px::log {
namespace {

// 2024-03-01 12:00:05 UTC.
clock::ManualClock fixedClock(clock::WallTime(std::chrono::seconds(1709294405)));

// A datagram socket bound in a fresh directory, as the journal's /dev/log is.
class FakeDevLog {
 public:
  FakeDevLog() {
    char dir[] = "/tmp/px-syslog-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    path_ = dir_ + "/log";
    Bind();
  }
  ~FakeDevLog() {
    Unbind();
    std::filesystem::remove_all(dir_);
  }
  void Bind() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("bind");
    }
  }
  // The logger goes away (its socket file too), as when the journal restarts.
  void Unbind() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::optional<std::string> Recv() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

// Standard error into a file for the test's span.
class StderrToFile {
 public:
  StderrToFile() {
    char name[] = "/tmp/px-syslog-err-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrToFile() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string Text() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }

 private:
  int fd_, saved_;
  std::string path_;
};

class SyslogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    detail::SetClock(fixedClock);
  }
  void TearDown() override {
    detail::SetClock(clock::Real());
    SetOutput(StderrSink());
    SetLevel(INFO);
  }
  const std::string pid = std::to_string(::getpid());
};

TEST_F(SyslogTest, EachLineIsOneDatagramWithItsLevelAsThePriority) {
  FakeDevLog devlog;
  ASSERT_TRUE(UseSyslogAt("px-hoststat", devlog.Path()).ok());
  SetLevel(DEBUG);
  Printf("checkin %s", "OK");
  Warnf("disk almost full");
  Debugf("reading %d", 3);
  try {
    Panicf("boom");
  } catch (const px::Panic&) {
  }
  Println("ends with a break\n");
  // facility daemon (3): 24 + severity; info 6, warning 4, debug 7, critical 2.
  const std::string head = "Mar  1 12:00:05 px-hoststat[" + pid + "]: ";
  for (const std::string& want : {
           "<30>" + head + "[INFO] pid[" + pid + "] checkin OK",
           "<28>" + head + "[WARN] pid[" + pid + "] disk almost full",
           "<31>" + head + "[DEBUG] pid[" + pid + "] reading 3",
           "<26>" + head + "[FATAL] pid[" + pid + "] boom",
           "<30>" + head + "[INFO] pid[" + pid + "] ends with a break",
       }) {
    EXPECT_EQ(devlog.Recv(), want);
  }
  // With file and line in the header the level still sets the priority.
  SetLevel(SOURCE);
  Warnf("with source");
  auto d = devlog.Recv();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rfind("<28>" + head + "syslog_test.cpp:", 0), 0u) << *d;
  EXPECT_NE(d->find(": [WARN] pid[" + pid + "] with source"), std::string::npos) << *d;
}

TEST_F(SyslogTest, ALoggerThatIsNotThereIsAnErrorAndTheOutputStays) {
  const std::string missing = "/tmp/px-syslog-none-" + pid + "/log";
  EXPECT_EQ(UseSyslogAt("px-hoststat", missing).Text(),
            "syslog: cannot reach the system logger at " + missing + ": No such file or directory");
}

// The logger restarts: the next line reaches the new one. While it is away, lines go to
// standard error, the first with a word on why; none is lost.
TEST_F(SyslogTest, LinesGoToStandardErrorWhileTheLoggerIsAwayAndBackWhenItReturns) {
  FakeDevLog devlog;
  ASSERT_TRUE(UseSyslogAt("px-hoststat", devlog.Path()).ok());
  StderrToFile err;
  Printf("before");
  EXPECT_EQ(devlog.Recv(),
            "<30>Mar  1 12:00:05 px-hoststat[" + pid + "]: [INFO] pid[" + pid + "] before");
  devlog.Unbind();
  Printf("while away 1");
  Printf("while away 2");
  devlog.Bind();
  Printf("after");
  EXPECT_EQ(devlog.Recv(),
            "<30>Mar  1 12:00:05 px-hoststat[" + pid + "]: [INFO] pid[" + pid + "] after");
  const std::string stamp = "2024/03/01 12:00:05 ";
  EXPECT_EQ(err.Text(), stamp + "[WARN] pid[" + pid + "] cannot write to the system logger at " +
                            devlog.Path() +
                            ": No such file or directory; log lines go to standard error until "
                            "it takes them again\n" +
                            stamp + "[INFO] pid[" + pid + "] while away 1\n" + stamp +
                            "[INFO] pid[" + pid + "] while away 2\n");
}

}  // namespace
}  // namespace px::log
