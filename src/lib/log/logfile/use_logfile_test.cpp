/*
 * Points the process-wide log output at a file and checks what becomes of printed lines when
 * opening fails, when the directory vanishes, and when threads print during rotations. The output
 * is shared by the whole process, so the tests that log to a file set it back to standard error
 * before they read the results.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/base/stderr_to_file.h"
#include "testing/base/temp_dir.h"

namespace px::log {
namespace {

namespace fs = std::filesystem;

class UseLogfileTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so no later test inherits its output.
  void TearDown() override { SetOutput(StderrSink()); }
  testing::TempDir tmp;
  fs::path dir{tmp.Path()};
};

TEST_F(UseLogfileTest, OpeningErrorKeepsTheOutput) {
  // Installed first, so that the line printed after the failed call shows which output is in
  // force.
  auto cap = std::make_shared<testing::LogLines>();
  SetOutput(cap);
  Error err = UseLogfile((dir / "no" / "such" / "x.log").string(), {});
  ASSERT_FALSE(err.ok());
  Printf("still here");
  ASSERT_EQ(cap->Lines().size(), 1u);
  EXPECT_NE(cap->Lines()[0].find("still here"), std::string::npos);
}

// A log directory that goes away: one line on standard error for the outage, not one per lost
// line; the next outage after a recovery is told again.
TEST_F(UseLogfileTest, AnOutageIsToldOnceOnStandardError) {
  const fs::path logDir = dir / "logs";
  fs::create_directories(logDir);
  const auto path = (logDir / "app.log").string();
  ASSERT_TRUE(UseLogfile(path, {}).ok());
  // The capture file lies outside `logDir`, so removing the logs leaves it alone.
  testing::StderrToFile err(dir / "stderr.txt");
  Printf("before");
  fs::remove_all(logDir);
  for (int i = 0; i < 5; i++) Printf("lost %d", i);
  fs::create_directories(logDir);
  // A successful write ends the outage and arms the warning again: five lost lines give one
  // warning, the next outage a second, hence two lines.
  Printf("back");
  fs::remove_all(logDir);
  Printf("lost again");
  SetOutput(StderrSink());
  err.Restore();

  auto lines = err.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex told(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[WARN\] pid\[\d+\] cannot write )"
                        R"(the log file .*/app\.log: .*; log lines are lost until it can be )"
                        R"(written again)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, told)) << l;
}

// Lines from many threads, through a small rotating file: every line arrives whole, exactly
// once, in one of the files.
TEST_F(UseLogfileTest, ConcurrentLinesArriveWholeAcrossRotations) {
  const auto path = (dir / "app.log").string();
  // Keeping every backup matters, as a pruned one would take its lines along. A line has at least
  // 53 characters, so 800 of them pass 42,000 bytes and fill more than 20 files.
  ASSERT_TRUE(UseLogfile(path, {.MaxSize = 2000, .MaxBackups = 0}).ok());
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([t] {
      for (int i = 0; i < kLines; i++) Printf("thread %d line %d end", t, i);
    });
  }
  for (auto& t : ts) t.join();
  SetOutput(StderrSink());

  std::set<std::string> seen;
  int files = 0;
  const std::regex line(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[INFO\] pid\[\d+\] (thread \d+ line \d+) end)");
  for (auto& e : fs::directory_iterator(dir)) {
    files++;
    std::ifstream in(e.path());
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      // A repeated insert returns false, which catches duplicates; the count of 800 below then
      // catches losses.
      EXPECT_TRUE(seen.insert(m[1]).second) << "twice: " << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_GT(files, 2);
}

}  // namespace
}  // namespace px::log
