#include "hoststat/checkin/checkin.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "api-client/client.h"
#include "base/panic.h"
#include "core/clock/manual_clock.h"
#include "core/ts/ts.h"
#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/http/api_server.h"

namespace px::checkin {
namespace {

using namespace std::chrono_literals;

class CheckinTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  std::string status(const std::string& name) {
    for (const auto& e : Table()) {
      if (e.Name == name) return e.Status;
    }
    return "";
  }
  testing::LogCapture cap;
};

TEST_F(CheckinTest, ExitVariantFollowsTheLastState) {
  struct Case {
    std::function<void(State&)> before;
    const char* want;
  } cases[] = {
      {[](State&) {}, "ExitedOK"},
      {[](State& s) { s.Ok(); }, "ExitedOK"},
      {[](State& s) { s.Warn("w"); }, "ExitedWarn"},
      {[](State& s) { s.Error("e"); }, "Exited"},
      {[](State& s) { s.Unfinished("u"); }, "Exited"},
      {[](State& s) { s.CondOk(false); }, "Exited"},
  };
  int i = 0;
  for (auto& c : cases) {
    std::string name = "task" + std::to_string(i++);
    auto s = Start(name);
    EXPECT_EQ(s->Get(), "Started");
    c.before(*s);
    s->Exit();
    EXPECT_EQ(status(name), c.want) << name;
  }
}

TEST_F(CheckinTest, StoringOnAnExitedHandleRaises) {
  auto s = Start("gone");
  s->Exit();
  try {
    s->Ok();
    FAIL() << "no failure raised";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "checkin OK for exited gone");
  }
}

TEST_F(CheckinTest, LeavingThroughAFailureStoresErrorThenExited) {
  auto s = Start("crashy");
  std::vector<std::string> seen;
  s->Subscribe([&](const std::string& st) { seen.push_back(st); });
  s->Ok();
  EXPECT_THROW(
      {
        ExitOnLeave guard(s);
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"OK", "Error", "Exited"}));
  EXPECT_EQ(status("crashy"), "Exited");
  // A new life of the same task starts again from "Started".
  auto again = Start("crashy");
  EXPECT_EQ(again->Get(), "Started");
}

TEST_F(CheckinTest, WatchdogMarksTimeoutOncePerHang) {
  auto s = StartWithTimeout("slow", 50ms);
  chan::Chan<std::string> changes(64);
  s->Subscribe([&](const std::string& st) { changes.TrySend(st); });
  std::string got;
  ASSERT_EQ(changes.RecvFor(got, 5s), chan::RecvStatus::kOk);
  EXPECT_EQ(got, "Timeout");
  EXPECT_EQ(status("slow"), "Timeout");
  // The same hang is not marked again.
  EXPECT_EQ(changes.RecvFor(got, 200ms), chan::RecvStatus::kEmpty);
  // Activity ends the hang; the next silence is a new hang.
  for (int i = 0; i < 12; i++) {
    s->Ok();
    std::this_thread::sleep_for(10ms);  // a task reporting every 10 ms
  }
  bool timedOutAgain = false;
  while (!timedOutAgain && changes.RecvFor(got, 5s) == chan::RecvStatus::kOk) {
    timedOutAgain = got == "Timeout";
  }
  EXPECT_TRUE(timedOutAgain);
  s->Exit();
  EXPECT_NE(cap->Text().find("[WARN] pid["), std::string::npos);
  EXPECT_NE(cap->Text().find("checkin timeout for slow"), std::string::npos);
}

TEST(NextCheckin, HostSpecificSecondOfTheNextMinute) {
  // Worked values: the second is the minute plus the first four bytes of the MD5 digest of
  // (minute + host ID's low 32 bits, big-endian) modulo 60. MD5(00 00 00 78) begins f3964cb6,
  // which leaves 6; with seed 7 the digest leaves 57.
  struct Case {
    std::uint32_t now;
    std::uint64_t host;
    std::uint32_t want;
  } cases[] = {
      {120, 0, 126},                 // already on a whole minute: that minute
      {61, 0, 126},                  // raised to the next whole minute
      {120, 7, 177},                 // the host ID seeds the second
      {120, (1ULL << 32) + 7, 177},  // only its low 32 bits count
      {121, 1234, 197},
      {179, 1234, 197},  // every second of a minute plans the same check-in
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextCheckin(c.now, c.host), c.want) << c.now << " host " << c.host;
  }
  // Different hosts land on different seconds for most minutes.
  int differ = 0;
  for (std::uint32_t m = 0; m < 20; m++) differ += NextCheckin(m * 60, 1) != NextCheckin(m * 60, 2);
  EXPECT_GT(differ, 10);
}

// The API on loopback, answering every request with a chosen status.
struct FakeApi {
  explicit FakeApi(int status) {
    server.Answer(
        [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    api_client::SetBaseURL(server.BaseURL());
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : server.Requests()) paths.push_back(r.target);
    return paths;
  }
  testing::TestServer server;
};

TEST_F(CheckinTest, SendLogsTheOutcome) {
  struct Case {
    int status;
    const char* want;
  } cases[] = {
      {200, "[INFO] pid["},
      {204, "checkin failed with http status 204 204 No Content"},
      {500, "checkin failed: HTTP Status Code: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    FakeApi api(c.status);
    auto client = api_client::NewClient("tok");
    checkin::Setup("px-hoststat", "1.7.919", "", client);
    Start("a")->Ok();
    Send(42);
    EXPECT_EQ(api.Paths(), std::vector<std::string>{"/api/v2/hosts/42/agents/px-hoststat/checkin"});
    EXPECT_NE(cap->Text().find(c.want), std::string::npos) << cap->Text();
    if (c.status == 200) {
      EXPECT_NE(cap->Text().find("checkin OK"), std::string::npos);
    }
    cap->Clear();
  }
}

TEST_F(CheckinTest, SendLoopSkipsTicksBeforeTheNextSecond) {
  FakeApi api(200);
  auto client = api_client::NewClient("tok");
  checkin::Setup("px-hoststat", "1.7.919", "", client);
  chan::Chan<polytick::Tick> ticks(4);
  auto now = std::chrono::system_clock::now();
  ticks.Send(now);                          // first tick: sends
  ticks.Send(now - 10s);                    // before the next check-in second: skipped
  ticks.Send(now + std::chrono::hours(1));  // long after: sends
  ticks.Close();
  SendLoop(7, ticks);
  EXPECT_EQ(api.Paths().size(), 2u);
}

// The wall clock set back by an hour and forward again, one tick per second: check-ins go on
// about once a minute throughout, and the step back does not silence them for the hour.
TEST_F(CheckinTest, SendLoopCarriesOnWhenTheWallClockStepsBackOrForward) {
  FakeApi api(200);
  auto client = api_client::NewClient("tok");
  checkin::Setup("px-hoststat", "1.7.919", "", client);
  const std::uint32_t t0 = 1'700'000'000;
  std::vector<std::uint32_t> wall;  // the wall clock's second at each tick, one tick a second
  for (std::uint32_t i = 0; i < 300; i++) wall.push_back(t0 + i);
  for (std::uint32_t i = 300; i < 600; i++) wall.push_back(t0 + i - 3600);  // set back
  for (std::uint32_t i = 600; i < 900; i++) wall.push_back(t0 + i);         // and forward
  chan::Chan<polytick::Tick> ticks(wall.size());
  for (auto w : wall) ticks.Send(polytick::Tick(std::chrono::seconds(w)));
  ticks.Close();
  // The clock reads the wall clock of the tick being handled; the queue's length tells which
  // tick that is. Each read follows one check-in.
  std::vector<std::size_t> sentAt;
  struct TickWall : clock::ManualClock {
    TickWall(const std::vector<std::uint32_t>& w, chan::Chan<polytick::Tick>& t,
             std::vector<std::size_t>& s)
        : wall(w), ticks(t), sentAt(s) {}
    clock::WallTime Now() override {
      std::size_t i = wall.size() - ticks.Len() - 1;
      sentAt.push_back(i);
      return clock::WallTime(std::chrono::seconds(wall[i]));
    }
    const std::vector<std::uint32_t>& wall;
    chan::Chan<polytick::Tick>& ticks;
    std::vector<std::size_t>& sentAt;
  } clock(wall, ticks, sentAt);
  SendLoop(7, ticks, nullptr, clock);
  ASSERT_EQ(api.Paths().size(), sentAt.size());
  ASSERT_FALSE(sentAt.empty());
  EXPECT_EQ(sentAt.front(), 0u);
  // Never more than two minutes without a check-in; one right at each step.
  for (std::size_t k = 1; k < sentAt.size(); k++) {
    EXPECT_LE(sentAt[k] - sentAt[k - 1], 120u)
        << "check-ins at ticks " << sentAt[k - 1] << ", " << sentAt[k];
  }
  EXPECT_LE(900 - sentAt.back(), 120u);
  EXPECT_NE(std::find(sentAt.begin(), sentAt.end(), 300u), sentAt.end());
  EXPECT_NE(std::find(sentAt.begin(), sentAt.end(), 600u), sentAt.end());
}

// A check-in that the API holds unanswered does not keep the loop once the ticker stops: the
// shutdown's wait for every paced task must not last as long as the request time-out.
TEST_F(CheckinTest, SendLoopLeavesAHeldCheckinWhenTheTickerStops) {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  testing::TestServer server;
  server.Answer([&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> l(mu);
    held = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    res.status = 200;
  });
  api_client::SetBaseURL(server.BaseURL());
  checkin::Setup("px-hoststat", "1.7.919", "", api_client::NewClient("tok"));
  chan::Chan<polytick::Tick> ticks(1);
  chan::Chan<chan::Unit> stop(1);
  ticks.Send(std::chrono::system_clock::now());
  auto loop = std::async(std::launch::async, [&] { SendLoop(7, ticks, &stop); });
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return held; }));
  }
  stop.Close();
  ticks.Close();
  EXPECT_EQ(loop.wait_for(30s), std::future_status::ready);
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  loop.wait();
  // The abandoned check-in still ends, after the loop, before the server goes.
  for (int i = 0; i < 300 && cap->Text().find("checkin OK") == std::string::npos; i++) {
    std::this_thread::sleep_for(10ms);  // polling the log of a detached request
  }
  EXPECT_NE(cap->Text().find("checkin OK"), std::string::npos) << cap->Text();
}

TEST_F(CheckinTest, StartupAndShutdownEvents) {
  FakeApi api(200);
  auto client = api_client::NewClient("tok");
  SendStartupEvent(*client, 5, "px-hoststat", "1.7.919");
  SendShutdownEvent(*client, 5, "bye");
  EXPECT_EQ(api.Paths().size(), 2u);
  EXPECT_NE(cap->Text().find("sent agent startup event to API"), std::string::npos);
  EXPECT_NE(cap->Text().find("sending shutdown event"), std::string::npos);
  api_client::SetBaseURL("http://127.0.0.1:1/api");  // nothing listens there
  SendShutdownEvent(*client, 5, "bye");
  EXPECT_NE(cap->Text().find("could not send shutdown event:"), std::string::npos);
}

}  // namespace
}  // namespace px::checkin
