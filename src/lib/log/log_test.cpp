#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

namespace px::log {
namespace {

class Capture : public Sink {
 public:
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> l(mu);
    lines.emplace_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cap = std::make_shared<Capture>();
    SetOutput(cap);
    SetLevel(INFO);
  }
  void TearDown() override {
    SetOutput(StderrSink());
    SetLevel(INFO);
  }
  std::string only() {
    EXPECT_EQ(cap->lines.size(), 1u);
    return cap->lines.empty() ? "" : cap->lines[0];
  }
  std::shared_ptr<Capture> cap;
};

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST_F(LogTest, InfoLineCarriesPid) {
  Printf("checkin %s", "OK");
  std::string pid = std::to_string(getpid());
  EXPECT_TRUE(std::regex_match(only(), std::regex(kStamp + R"(\[INFO\] pid\[)" + pid +
                                                  R"(\] checkin OK\n)")))
      << cap->lines[0];
}

TEST_F(LogTest, WarnLevelDropsPidAndInfo) {
  SetLevel(WARN);
  Println("not written");
  Warnf("disk %s", "full");
  EXPECT_TRUE(std::regex_match(only(), std::regex(kStamp + R"(\[WARN\] disk full\n)")));
}

TEST_F(LogTest, WarnAtInfoLevelHasPid) {
  Warnln("a", 1);
  EXPECT_TRUE(std::regex_search(only(), std::regex(R"(\[WARN\] pid\[\d+\] a 1\n$)")));
}

TEST_F(LogTest, SourceLevelAddsFileAndLineUntilLowered) {
  SetLevel(SOURCE);
  EXPECT_EQ(Level(), DEBUG);
  Debugf("x");
  SetLevel(INFO);
  Debugf("hidden");
  Printf("y");
  ASSERT_EQ(cap->lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(cap->lines[0], std::regex(R"( log_test\.cpp:\d+: \[DEBUG\])")));
  EXPECT_EQ(cap->lines[1].find("log_test.cpp"), std::string::npos);
}

TEST_F(LogTest, SetLevelClamps) {
  SetLevel(-3);
  EXPECT_EQ(Level(), DISABLED);
  SetLevel(12);
  EXPECT_EQ(Level(), DEBUG);  // 12 acts as SOURCE: debug lines carry their file and line
  Debugf("z");
  ASSERT_EQ(cap->lines.size(), 1u);
  EXPECT_TRUE(
      std::regex_search(cap->lines[0], std::regex(R"( log_test\.cpp:\d+: \[DEBUG\] pid\[\d+\] z)")))
      << cap->lines[0];
  EXPECT_EQ(String(7), "SOURCE");
  EXPECT_EQ(String(0), "DISABLED");
}

TEST_F(LogTest, PanicfAtFatalLevelWritesNothingButRaises) {
  SetLevel(FATAL);
  try {
    Panicf("bad %d", 3);
    FAIL();
  } catch (const px::Panic& p) {
    EXPECT_STREQ(p.what(), "bad 3");
  }
  EXPECT_TRUE(cap->lines.empty());
}

TEST_F(LogTest, PanicWritesFatalTagAtError) {
  SetLevel(ERROR);
  EXPECT_THROW(Panic("x", 1), px::Panic);
  EXPECT_TRUE(std::regex_search(only(), std::regex(R"(\[FATAL\] x1\n$)")));
}

TEST_F(LogTest, LoggerHandleForwardsPanics) {
  Logger logger;
  EXPECT_THROW(logger.Panic("a", 1), px::Panic);
  EXPECT_THROW(logger.Panicln("b", 2), px::Panic);
  ASSERT_EQ(cap->lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(cap->lines[0], std::regex(R"(\[FATAL\] pid\[\d+\] a1\n$)")));
  EXPECT_TRUE(std::regex_search(cap->lines[1], std::regex(R"(\[FATAL\] pid\[\d+\] b 2\n$)")));
}

TEST_F(LogTest, NoSecondLineBreak) {
  Printf("ends\n");
  Print("a", "b", 1, 2);
  ASSERT_EQ(cap->lines.size(), 2u);
  EXPECT_TRUE(cap->lines[0].ends_with("ends\n"));
  EXPECT_FALSE(cap->lines[0].ends_with("\n\n"));
  EXPECT_TRUE(cap->lines[1].ends_with("ab1 2\n"));
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; i++) Printf("task %d line %d", t, i);
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(cap->lines.size(), 800u);
  for (const auto& l : cap->lines) {
    EXPECT_TRUE(std::regex_match(l, std::regex(kStamp + R"(\[INFO\] pid\[\d+\] task \d line \d+\n)")));
  }
}

TEST(LogDeath, FatalExitsWithOne) {
  EXPECT_EXIT(Fatalf("stop %s", "now"), ::testing::ExitedWithCode(1), R"(\[FATAL\] pid\[[0-9]+\] stop now)");
  SetLevel(DISABLED);
  EXPECT_EXIT(Fatalln("quiet"), ::testing::ExitedWithCode(1), "^$");
  SetLevel(INFO);
  EXPECT_EXIT(Logger{}.Fatalln("via", "handle"), ::testing::ExitedWithCode(1), R"(\[FATAL\] pid\[[0-9]+\] via handle)");
}

TEST(LogSyslog, Unsupported) { EXPECT_EQ(UseSyslog("x").Text(), "syslog unsupported"); }

}  // namespace
}  // namespace px::log
