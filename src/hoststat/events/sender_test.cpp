#include "hoststat/events/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "hoststat/checkin/checkin.h"
#include "testing/base/log_capture.h"

namespace px::hoststat::events {
namespace {

using namespace std::chrono_literals;
using api_client::Event;
using api_client::Reply;

Reply answer(int code) {
  Reply r;
  r.Response = api_client::ApiResponse{code, std::to_string(code), {}};
  if (code >= 300) r.Err = Error(api_client::AnswerCode(code), "answer " + std::to_string(code));
  return r;
}
Reply noAnswer() {
  Reply r;
  r.Err = Error(ErrorCode::kUnavailable, "dial tcp 127.0.0.1:1: connection refused");
  return r;
}

// An API whose answers the test scripts per event, recording every attempt.
struct FakeApi {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::deque<Reply>> script;  // by UUID; empty: 200
  std::map<std::string, int> attempts;
  bool hold = false;  // while set, requests wait: a slow API
  int inFlight = 0, maxInFlight = 0, completed = 0;
  Reply create(const Event& e) {
    std::unique_lock<std::mutex> l(mu);
    attempts[e.UUID]++;
    maxInFlight = std::max(maxInFlight, ++inFlight);
    cv.notify_all();
    cv.wait(l, [&] { return !hold; });
    --inFlight;
    ++completed;
    cv.notify_all();
    auto& s = script[e.UUID];
    if (s.empty()) return answer(200);
    Reply r = s.front();
    s.pop_front();
    return r;
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    hold = false;
    cv.notify_all();
  }
  bool waitForCompleted(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] { return completed >= n; });
  }
  int total() {
    std::lock_guard<std::mutex> l(mu);
    int n = 0;
    for (const auto& [id, k] : attempts) n += k;
    return n;
  }
  // Waits (bounded) until each event has been tried as often as given.
  bool waitForAttempts(const std::map<std::string, int>& want) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(30), [&] {
      for (const auto& [id, n] : want)
        if (attempts[id] < n) return false;
      return true;
    });
  }
};

// A sender running on a thread of its own over `events` until that queue is closed; it says on
// `done` when it has finished.
struct RunningSender {
  explicit RunningSender(SenderSettings settings) : st(std::move(settings)) {}
  // Closes the queue, as the agent does when it stops, and waits until the sender has finished.
  void stop() {
    events.Close();
    done.Recv();
    thread.join();
  }
  chan::Chan<Event> events{10};
  chan::Chan<chan::Unit> done{1};
  const SenderSettings st;
  std::thread thread{[this] { RunEventSender(events, done, st); }};
};

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { checkin::ResetForTest(); }

  // Sends the events through a sender; once the API has seen the attempts expected, closes the
  // queue (as the agent does when it stops) and waits until the sender has finished.
  void sendAll(const std::vector<std::string>& ids, std::vector<std::chrono::milliseconds> waits,
               const std::map<std::string, int>& expected) {
    SenderSettings st = toApi();
    st.retryWaits = std::move(waits);
    RunningSender sender(std::move(st));
    for (const auto& id : ids) {
      Event e;
      e.UUID = id;
      ASSERT_TRUE(sender.events.Send(e));
    }
    EXPECT_TRUE(api.waitForAttempts(expected));
    sender.stop();
  }
  // Settings whose requests go to `api`.
  SenderSettings toApi() {
    SenderSettings st;
    st.create = [this](const Event& e) { return api.create(e); };
    return st;
  }
  std::string status() {
    for (const auto& e : checkin::Table())
      if (e.Name == "sendEventToApi") return e.Status;
    return "";
  }
  std::string statusEvent() {
    for (const auto& e : checkin::Table())
      if (e.Name == "sendEventToApi") return e.Event;
    return "";
  }

  FakeApi api;
  testing::LogCapture capture;
};

TEST(Transient, PassingFailuresOnly) {
  struct Case {
    Reply r;
    bool want;
  } cases[] = {{noAnswer(), true},   {answer(500), true},  {answer(503), true}, {answer(429), true},
               {answer(400), false}, {answer(404), false}, {answer(401), false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Transient(c.r), c.want) << c.r.Err.Text();
  }
}

TEST_F(SenderTest, PassingFailuresAreRetriedRefusalsAreNot) {
  api.script["flaky"] = {noAnswer(), answer(503), answer(429)};
  api.script["refused"] = {answer(400)};
  // One reply more than the four attempts allowed, so a fifth attempt would fail too and show up
  // in the count.
  api.script["down"] = {answer(502), answer(502), answer(502), answer(502), answer(502)};
  // Three waits allow three retries: "flaky" uses up its three failures and gets 200 on the last
  // attempt, while "down" runs out of attempts.
  sendAll({"ok", "flaky", "refused", "down"}, {1ms, 2ms, 3ms},
          {{"ok", 1}, {"flaky", 4}, {"refused", 1}, {"down", 4}});
  EXPECT_EQ(api.attempts["ok"], 1);
  EXPECT_EQ(api.attempts["flaky"], 4);
  EXPECT_EQ(api.attempts["refused"], 1);
  EXPECT_EQ(api.attempts["down"], 4);  // the first try and three retries
  std::string text = capture->Text();
  EXPECT_NE(text.find("event flaky sent to API"), std::string::npos) << text;
  EXPECT_NE(text.find("event refused () not sent to API: answer 400"), std::string::npos) << text;
  EXPECT_NE(text.find("event down () given up after 4 attempts"), std::string::npos) << text;
}

TEST_F(SenderTest, AStopGivesUpPendingRetriesAtOnce) {
  api.script["late"] = {noAnswer()};
  sendAll({"late", "fine"}, {1h},
          {{"late", 1}, {"fine", 1}});  // would hang for an hour if the retry were waited for
  EXPECT_EQ(api.attempts["late"], 1);
  EXPECT_EQ(api.attempts["fine"], 1);
  std::string text = capture->Text();
  EXPECT_NE(text.find("event late () given up: the agent is stopping"), std::string::npos) << text;
}

TEST_F(SenderTest, ARetryThatSucceedsLeavesTheStatusOk) {
  api.script["x"] = {answer(500)};
  // Waiting for the second attempt keeps the close from cutting the retry short.
  sendAll({"x"}, {1ms}, {{"x", 2}});
  EXPECT_EQ(api.attempts["x"], 2);
  EXPECT_EQ(status(), "ExitedOK");
}

Event event(int i) {
  Event e;
  e.UUID = "e" + std::to_string(i);
  e.Type = "Disk Device Full";
  return e;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A burst of events while the API hangs: the detectors' side never blocks, no more requests
// run than there are workers, the queue holds what it can and the rest is dropped, with one
// warning for the lot.
TEST_F(SenderTest, ABurstWhileTheApiHangsCostsQueueEntriesNotRequests) {
  api.hold = true;
  SenderSettings st = toApi();
  st.workers = 2;
  st.queueCapacity = 5;
  RunningSender sender(std::move(st));
  // Both workers hang on their first events, then the burst comes.
  for (int i = 0; i < 2; i++) ASSERT_TRUE(sender.events.Send(event(i)));
  ASSERT_TRUE(api.waitForAttempts({{"e0", 1}, {"e1", 1}}));
  for (int i = 2; i < 200; i++) ASSERT_TRUE(sender.events.SendFor(event(i), 10s)) << "event " << i;
  // Every event has been taken once the status counts all the dropped ones.
  for (int i = 0; i < 3000 && statusEvent() != "193 events dropped: the API is not keeping up";
       i++) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status(), "Warn");
  EXPECT_EQ(statusEvent(), "193 events dropped: the API is not keeping up");
  sender.events.Close();
  api.release();
  sender.done.Recv();
  sender.thread.join();
  EXPECT_EQ(api.maxInFlight, 2);
  EXPECT_EQ(api.total(), 2 + 5);  // the ones in flight, then the queue
  const std::string text = capture->Text();
  EXPECT_EQ(count(text, "dropped: 5 events waiting for the API already (1 dropped in all)"), 1u)
      << text;
  EXPECT_EQ(count(text, ") dropped: "), 1u) << text;  // one warning a minute at most
  EXPECT_EQ(count(text, "sent to API"), 7u) << text;
}

// At the stop, events still queued are tried while the drain time lasts; what is left after
// it is counted in one line instead of holding the stop up.
TEST_F(SenderTest, AtTheStopQueuedEventsAreTriedWhileTheDrainTimeLasts) {
  for (auto drain : {std::chrono::milliseconds(1h), 0ms}) {
    SCOPED_TRACE(drain.count());
    // The one worker is busy with e0, waiting for a retry, until the stop gives that up.
    FakeApi slow;
    slow.script["e0"] = {noAnswer()};
    capture->Clear();
    SenderSettings st;
    st.create = [&slow](const Event& e) { return slow.create(e); };
    st.retryWaits = {1h};
    st.workers = 1;
    st.stopDrainTime = drain;
    RunningSender sender(std::move(st));
    for (int i = 0; i < 6; i++) ASSERT_TRUE(sender.events.Send(event(i)));
    ASSERT_TRUE(slow.waitForAttempts({{"e0", 1}}));
    sender.stop();
    const std::string text = capture->Text();
    const int tried = slow.total() - 1;  // e1 to e5
    if (drain > 0ms) {
      EXPECT_EQ(tried, 5);
      EXPECT_EQ(text.find("not sent to API: the agent is stopping"), std::string::npos) << text;
    } else {
      EXPECT_EQ(tried, 0);
      EXPECT_NE(text.find("5 events not sent to API: the agent is stopping"), std::string::npos)
          << text;
    }
  }
}

// A request that hangs at the stop holds the sender up for the drain time only; when it ends
// later it leaves the ended task-status entry alone.
TEST_F(SenderTest, AHungRequestDoesNotHoldUpTheStop) {
  api.hold = true;
  SenderSettings st = toApi();
  st.workers = 1;
  st.stopDrainTime = 50ms;
  RunningSender sender(std::move(st));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(sender.events.Send(event(i)));
  ASSERT_TRUE(api.waitForAttempts({{"e0", 1}}));
  sender.events.Close();
  chan::Unit u;
  EXPECT_EQ(sender.done.RecvFor(u, 30s), chan::RecvStatus::kClosed)
      << "the sender waited for the API";
  sender.thread.join();
  EXPECT_EQ(status(), "ExitedOK");
  api.release();
  ASSERT_TRUE(api.waitForCompleted(1));
  // The worker reports after its request, then finds the queue empty and ends.
  for (int i = 0; i < 300 && capture->Text().find("event e0 sent to API") == std::string::npos;
       i++) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string text = capture->Text();
  EXPECT_NE(text.find("2 events not sent to API: the agent is stopping"), std::string::npos)
      << text;
  EXPECT_NE(text.find("1 event requests still in flight at the stop"), std::string::npos) << text;
  EXPECT_NE(text.find("event e0 sent to API"), std::string::npos) << text;
  EXPECT_EQ(text.find("for exited"), std::string::npos) << text;
  EXPECT_EQ(status(), "ExitedOK");
  EXPECT_EQ(api.total(), 1);
}

}  // namespace
}  // namespace px::hoststat::events
