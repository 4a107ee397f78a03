/*
 * Runs the event sender on its own thread against a scripted in-memory API and checks the attempts
 * per event, the log text and the final status. A SenderTest case scripts replies by UUID, then
 * sendAll queues the events, waits for the expected attempts, closes the queue and joins the
 * sender. The fake API's mutex covers its maps while sending tasks run. Tests use the maps without
 * it only before the sender starts and after it is joined.
 */
#include "hoststat/events/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "hoststat/checkin/checkin.h"
#include "log/capture_sink.h"

namespace px::hoststat::events {
namespace {

using namespace std::chrono_literals;
using api_client::Event;
using api_client::Reply;

// Err is set from 300 up, so answer(200) is a success and answer(503) fails with the text "answer
// 503".
Reply answer(int code) {
  Reply r;
  r.Response = api_client::ApiResponse{code, std::to_string(code), {}};
  if (code >= 300) r.Err = Error("answer " + std::to_string(code));
  return r;
}
Reply noAnswer() {
  Reply r;
  r.Err = Error("dial tcp 127.0.0.1:1: connection refused");
  return r;
}

// An API whose answers the test scripts per event, recording every attempt.
struct FakeApi {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::deque<Reply>> script;  // by UUID; empty: 200
  std::map<std::string, int> attempts;
  Reply create(const Event& e) {
    std::lock_guard<std::mutex> l(mu);
    attempts[e.UUID]++;
    cv.notify_all();
    // An unscripted UUID gets an empty queue here and so a 200, as does one whose replies have run
    // out: three scripted failures mean success on the fourth attempt.
    auto& s = script[e.UUID];
    if (s.empty()) return answer(200);
    Reply r = s.front();
    s.pop_front();
    return r;
  }
  // Waits (bounded) until each event has been tried as often as given.
  bool waitForAttempts(const std::map<std::string, int>& want) {
    std::unique_lock<std::mutex> l(mu);
    // Attempts are counted before the reply is returned, so this can return while the sender has
    // yet to handle that reply.
    return cv.wait_for(l, std::chrono::seconds(30), [&] {
      for (const auto& [id, n] : want)
        if (attempts[id] < n) return false;
      return true;
    });
  }
};

class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checkin::ResetForTest();
    capture = std::make_shared<log::CaptureSink>();
    log::SetOutput(capture);
  }
  void TearDown() override { log::SetOutput(log::StderrSink()); }

  // Sends the events through a sender; once the API has seen the attempts expected, closes the
  // queue (as the agent does when it stops) and waits until the sender has finished.
  void sendAll(const std::vector<std::string>& ids, std::vector<std::chrono::milliseconds> waits,
               const std::map<std::string, int>& expected) {
    chan::Chan<Event> events(10);
    chan::Chan<chan::Unit> done(1);
    SenderSettings st;
    st.create = [this](const Event& e) { return api.create(e); };
    st.retryWaits = std::move(waits);
    std::thread sender([&] { RunEventSender(events, done, st); });
    for (const auto& id : ids) {
      Event e;
      e.UUID = id;
      ASSERT_TRUE(events.Send(e));
    }
    EXPECT_TRUE(api.waitForAttempts(expected));
    // The close must come before the Recv, since the sender finishes only once its queue is
    // closed.
    events.Close();
    done.Recv();
    sender.join();
  }
  // Finds the entry registered by default, as sendAll leaves startStatus unset; an empty text
  // means there is no such entry.
  std::string status() {
    for (const auto& e : checkin::Table())
      if (e.Name == "sendEventToApi") return e.Status;
    return "";
  }

  FakeApi api;
  std::shared_ptr<log::CaptureSink> capture;
};

TEST(Transient, PassingFailuresOnly) {
  struct Case {
    Reply r;
    bool want;
  } cases[] = {{noAnswer(), true}, {answer(500), true}, {answer(503), true},
               {answer(429), true}, {answer(400), false}, {answer(404), false},
               {answer(401), false}};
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
  // Only the first attempt fails; a retry would be answered 200 and raise the count to 2.
  api.script["late"] = {noAnswer()};
  sendAll({"late", "fine"}, {1h}, {{"late", 1}, {"fine", 1}});  // would hang for an hour if the retry were waited for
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

}  // namespace
}  // namespace px::hoststat::events
