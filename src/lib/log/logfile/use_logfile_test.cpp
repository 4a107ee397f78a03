#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "log/log.h"

namespace px::log {
namespace {

namespace fs = std::filesystem;

class Capture : public Sink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

class UseLogfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("use_logfile_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    SetOutput(StderrSink());
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(UseLogfileTest, OpeningErrorKeepsTheOutput) {
  auto cap = std::make_shared<Capture>();
  SetOutput(cap);
  Error err = UseLogfile((dir / "no" / "such" / "x.log").string(), {});
  ASSERT_TRUE(err);
  Printf("still here");
  ASSERT_EQ(cap->lines.size(), 1u);
  EXPECT_NE(cap->lines[0].find("still here"), std::string::npos);
}

// Lines from many threads, through a small rotating file: every line arrives whole, exactly
// once, in one of the files.
TEST_F(UseLogfileTest, ConcurrentLinesArriveWholeAcrossRotations) {
  const auto path = (dir / "app.log").string();
  ASSERT_FALSE(UseLogfile(path, {.MaxSize = 2000, .MaxBackups = 0}));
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
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[INFO\] pid\[\d+\] (thread \d+ line \d+) end)");
  for (auto& e : fs::directory_iterator(dir)) {
    files++;
    std::ifstream in(e.path());
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      EXPECT_TRUE(seen.insert(m[1]).second) << "twice: " << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_GT(files, 2);
}

}  // namespace
}  // namespace px::log
