// What others may put under the log file's name in a shared log directory: a FIFO, a link, a
// directory. None of them is ever written to or waited on, at opening or later.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "log/log.h"
#include "log/logfile/logfile.h"
#include "testing/base/read_file.h"
#include "testing/base/stderr_to_file.h"
#include "testing/base/temp_dir.h"

namespace px::log::logfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UntrustedName : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (dir / "app.log").string();
    victim = dir / "victim";
    std::ofstream(victim) << "precious\n";
  }
  void TearDown() override {
    for (int fd : readers) ::close(fd);
    SetOutput(StderrSink());
  }

  // Runs `f`, which must not block: a call that waits on a FIFO is freed by opening the FIFO
  // for reading (and then draining it), and fails the test.
  template <class F>
  auto bounded(F f) {
    auto fut = std::async(std::launch::async, f);
    if (fut.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "blocked on " << path;
      int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      readers.push_back(fd);
    }
    return fut.get();
  }
  // A FIFO at the log path, with a reader held open when asked: then a writer could open it.
  void plantFifo(bool withReader) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    if (withReader) readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
  }
  // What a reader of the FIFO got.
  std::string fifoContent() {
    std::string got;
    char buf[256];
    for (int fd : readers) {
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
    }
    return got;
  }

  px::testing::TempDir tmp;
  fs::path dir{tmp.Path()}, victim;
  std::string path;
  std::vector<int> readers;
};

TEST_F(UntrustedName, OpeningRefusesAnythingButARegularFile) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"FIFO without a reader", [this] { plantFifo(false); }, "(a FIFO)"},
      {"FIFO with a reader", [this] { plantFifo(true); }, "(a FIFO)"},
      {"link to a file", [this] { fs::create_symlink(victim, path); }, "(a symbolic link)"},
      {"link to nowhere", [this] { fs::create_symlink(dir / "made", path); }, "(a symbolic link)"},
      {"directory", [this] { fs::create_directory(path); }, "(a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    c.plant();
    std::unique_ptr<Logfile> f;
    Error err = bounded([&] { return Logfile::New(path, {}, &f); });
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Text(), "open " + path + ": not a regular file " + c.reason);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(fifoContent(), "");
    EXPECT_EQ(px::testing::ReadFile(victim), "precious\n");
    EXPECT_FALSE(fs::exists(dir / "made"));
  }
}

// The file is moved away (by an operator, a rotation) and something else takes its name: the
// next write fails at once and writes nothing there; once the name is free again, a new file.
TEST_F(UntrustedName, AFifoOrLinkThatTakesTheNameLaterIsNeverWritten) {
  std::unique_ptr<Logfile> f;
  ASSERT_TRUE(Logfile::New(path, {}, &f).ok());
  ASSERT_TRUE(bounded([&] {
                Error err;
                f->Write("first\n", &err);
                return err;
              }).ok());
  const std::function<void()> plants[] = {
      [this] { plantFifo(false); },
      [this] { plantFifo(true); },
      [this] { fs::create_symlink(victim, path); },
  };
  for (const auto& plant : plants) {
    fs::rename(path, dir / "moved.log");
    plant();
    Error err = bounded([&] {
      Error e;
      f->Write("second\n", &e);
      return e;
    });
    EXPECT_NE(err.Text().find("not a regular file"), std::string::npos) << err.Text();
    fs::remove(path);
    ASSERT_TRUE(bounded([&] {
                  Error e;
                  f->Write("third\n", &e);
                  return e;
                }).ok());
    EXPECT_EQ(px::testing::ReadFile(path), "third\n");
  }
  EXPECT_EQ(fifoContent(), "");
  EXPECT_EQ(px::testing::ReadFile(victim), "precious\n");
}

// The agent's log: a FIFO that appears under the name at run time blocks no line; the lines
// go to standard error after one warning, and back to the file once it can be written.
TEST_F(UntrustedName, TheLogGoesToStandardErrorWhileAFifoHoldsTheName) {
  ASSERT_TRUE(UseLogfile(path, {}).ok());
  px::testing::StderrToFile err(dir / "stderr.txt");
  Printf("in the file");
  fs::rename(path, dir / "moved.log");
  plantFifo(true);
  bounded([] {
    for (int i = 0; i < 3; i++) Printf("on stderr %d", i);
    return 0;
  });
  fs::remove(path);
  Printf("in the file again");
  SetOutput(StderrSink());
  err.Restore();

  EXPECT_EQ(fifoContent(), "");
  std::vector<std::string> lines;
  std::istringstream e(px::testing::ReadFile(dir / "stderr.txt"));
  for (std::string l; std::getline(e, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  const std::string pid = "pid[" + std::to_string(::getpid()) + "] ";
  EXPECT_TRUE(lines[0].ends_with("[WARN] " + pid + "cannot write the log file " + path + ": open " +
                                 path +
                                 ": not a regular file (a FIFO); log lines go to standard "
                                 "error until it can be written again"))
      << lines[0];
  for (int i = 0; i < 3; i++) {
    EXPECT_TRUE(lines[i + 1].ends_with("[INFO] " + pid + "on stderr " + std::to_string(i)))
        << lines[i + 1];
  }
  EXPECT_NE(px::testing::ReadFile(dir / "moved.log").find("in the file\n"), std::string::npos);
  const std::string again = px::testing::ReadFile(path);
  EXPECT_NE(again.find("in the file again\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("on stderr"), std::string::npos) << again;
}

// An outage that turns from one kind to the other is told again, with where the lines go.
TEST_F(UntrustedName, TheWarningTellsWhetherTheLinesAreLostOrOnStandardError) {
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  path = (logs / "app.log").string();
  ASSERT_TRUE(UseLogfile(path, {}).ok());
  px::testing::StderrToFile err(dir / "stderr.txt");
  fs::remove(path);
  plantFifo(false);
  Printf("diverted");
  fs::remove_all(logs);
  Printf("lost");
  SetOutput(StderrSink());
  err.Restore();

  std::vector<std::string> lines;
  std::istringstream e(px::testing::ReadFile(dir / "stderr.txt"));
  for (std::string l; std::getline(e, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[0].ends_with("(a FIFO); log lines go to standard error until it can be "
                         "written again"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] diverted")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("; log lines are lost until it can be written again")) << lines[2];
}

}  // namespace
}  // namespace px::log::logfile
