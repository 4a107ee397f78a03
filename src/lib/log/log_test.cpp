#include "log/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <regex>
#include <thread>
#include <vector>

#include "platform/local_time.h"
#include "testing/base/log_capture.h"

namespace px::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cap = std::make_shared<testing::LogLines>();
    SetOutput(cap);
    SetLevel(INFO);
  }
  void TearDown() override {
    SetOutput(StderrSink());
    SetLevel(INFO);
  }
  std::string only() {
    EXPECT_EQ(cap->Lines().size(), 1u);
    return cap->Lines().empty() ? "" : cap->Lines()[0];
  }
  std::shared_ptr<testing::LogLines> cap;
};

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST_F(LogTest, InfoLineCarriesPid) {
  Printf("checkin %s", "OK");
  std::string pid = std::to_string(getpid());
  EXPECT_TRUE(std::regex_match(
      only(), std::regex(kStamp + R"(\[INFO\] pid\[)" + pid + R"(\] checkin OK\n)")))
      << cap->Lines()[0];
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
  ASSERT_EQ(cap->Lines().size(), 2u);
  EXPECT_TRUE(std::regex_search(cap->Lines()[0], std::regex(R"( log_test\.cpp:\d+: \[DEBUG\])")));
  EXPECT_EQ(cap->Lines()[1].find("log_test.cpp"), std::string::npos);
}

TEST_F(LogTest, SetLevelClamps) {
  SetLevel(-3);
  EXPECT_EQ(Level(), DISABLED);
  SetLevel(12);
  EXPECT_EQ(Level(), DEBUG);  // 12 acts as SOURCE: debug lines carry their file and line
  Debugf("z");
  ASSERT_EQ(cap->Lines().size(), 1u);
  EXPECT_TRUE(std::regex_search(cap->Lines()[0],
                                std::regex(R"( log_test\.cpp:\d+: \[DEBUG\] pid\[\d+\] z)")))
      << cap->Lines()[0];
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
  EXPECT_TRUE(cap->Lines().empty());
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
  ASSERT_EQ(cap->Lines().size(), 2u);
  EXPECT_TRUE(std::regex_search(cap->Lines()[0], std::regex(R"(\[FATAL\] pid\[\d+\] a1\n$)")));
  EXPECT_TRUE(std::regex_search(cap->Lines()[1], std::regex(R"(\[FATAL\] pid\[\d+\] b 2\n$)")));
}

TEST_F(LogTest, NoSecondLineBreak) {
  Printf("ends\n");
  Print("a", "b", 1, 2);
  ASSERT_EQ(cap->Lines().size(), 2u);
  EXPECT_TRUE(cap->Lines()[0].ends_with("ends\n"));
  EXPECT_FALSE(cap->Lines()[0].ends_with("\n\n"));
  EXPECT_TRUE(cap->Lines()[1].ends_with("ab1 2\n"));
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; i++) Printf("task %d line %d", t, i);
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(cap->Lines().size(), 800u);
  for (const auto& l : cap->Lines()) {
    EXPECT_TRUE(
        std::regex_match(l, std::regex(kStamp + R"(\[INFO\] pid\[\d+\] task \d line \d+\n)")));
  }
}

// The local date and time of t as a line header shows it.
std::string header(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = platform::LocalTime(secs);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm));
}

// Just after a second begins, a line shows that second: the header comes from the precise
// real-time clock, not from one that lags it by up to a scheduler tick.
TEST_F(LogTest, ALineWrittenJustAfterASecondBeginsShowsThatSecond) {
  using std::chrono::system_clock;
  for (int i = 0; i < 2; ++i) {
    // The boundary itself is what is tested, so the test waits for it.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(system_clock::now()));
    const auto before = system_clock::now();
    Printf("tick");
    const auto after = system_clock::now();
    ASSERT_EQ(cap->Lines().size(), static_cast<std::size_t>(i + 1));
    const std::string shown = cap->Lines().back().substr(0, 19);
    EXPECT_GE(shown, header(before));
    EXPECT_LE(shown, header(after));
  }
}

// A sink that holds the first line it gets until released, so that its writer keeps the lock.
struct HoldingSink : Sink {
  void WriteLine(std::string_view line) override {
    std::unique_lock<std::mutex> l(mu);
    lines.emplace_back(line);
    if (lines.size() > 1) return;
    holding = true;
    cv.notify_all();
    cv.wait(l, [this] { return released; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool holding = false;
  bool released = false;
};

std::atomic<HoldingSink*> gHolding{nullptr};
std::atomic<int> gReadsWhileHeld{0};

// The real time, counting the reads made while the holding sink holds a line.
struct CountingClock : clock::Clock {
  clock::WallTime Now() override {
    HoldingSink* sink = gHolding.load();
    std::lock_guard<std::mutex> l(sink->mu);
    if (sink->holding && !sink->released) {
      gReadsWhileHeld++;
      sink->cv.notify_all();
    }
    return clock::Real().Now();
  }
  clock::MonoTime Monotonic() override { return clock::Real().Monotonic(); }
  void SleepUntil(clock::MonoTime deadline) override { clock::Real().SleepUntil(deadline); }
} countingClock;

// The time of a line is read under the lock that orders the lines: while one line is being
// written, another waits for the lock before it reads the clock, so no line can leave after
// a line stamped later.
TEST(LogClock, IsReadUnderTheLockThatOrdersTheLines) {
  auto sink = std::make_shared<HoldingSink>();
  gHolding = sink.get();
  SetOutput(sink);
  detail::SetClock(countingClock);
  std::thread first([] { Printf("first"); });
  {
    std::unique_lock<std::mutex> l(sink->mu);
    ASSERT_TRUE(sink->cv.wait_for(l, std::chrono::seconds(5), [&] { return sink->holding; }));
  }
  std::thread second([] { Printf("second"); });
  {
    // A read of the clock by the second line would show within this wait; the correct
    // outcome is that none comes, so the wait runs its course.
    std::unique_lock<std::mutex> l(sink->mu);
    sink->cv.wait_for(l, std::chrono::milliseconds(300), [] { return gReadsWhileHeld > 0; });
    sink->released = true;
    sink->cv.notify_all();
  }
  first.join();
  second.join();
  detail::SetClock(clock::Real());
  SetOutput(StderrSink());
  EXPECT_EQ(gReadsWhileHeld, 0);
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_NE(sink->lines[1].find("second"), std::string::npos);
}

// Standard error is a pipe whose reader has gone: the lines are lost, the process goes on,
// and no SIGPIPE is left pending for later.
TEST(LogStderrDeathTest, AReaderThatWentAwayCostsTheLinesOnly) {
  const auto writeToADeadPipe = [] {
    int fds[2];
    if (::pipe(fds) != 0) std::_Exit(4);
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    SetOutput(StderrSink());
    WriteStderr("lost\n");
    Printf("lost too");
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    std::_Exit(sigismember(&pending, SIGPIPE) == 1 ? 3 : 0);
  };
  EXPECT_EXIT(writeToADeadPipe(), ::testing::ExitedWithCode(0), "");
}

TEST(LogDeath, FatalExitsWithOne) {
  EXPECT_EXIT(Fatalf("stop %s", "now"), ::testing::ExitedWithCode(1),
              R"(\[FATAL\] pid\[[0-9]+\] stop now)");
  SetLevel(DISABLED);
  EXPECT_EXIT(Fatalln("quiet"), ::testing::ExitedWithCode(1), "^$");
  SetLevel(INFO);
  EXPECT_EXIT(Logger{}.Fatalln("via", "handle"), ::testing::ExitedWithCode(1),
              R"(\[FATAL\] pid\[[0-9]+\] via handle)");
}

}  // namespace
}  // namespace px::log
