#include "hoststat/common/sendstuff/sendstuff.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "api-client/client.h"
#include "hoststat/checkin/checkin.h"
#include "log/log.h"
#include "testing/base/log_capture.h"
#include "testing/http/api_server.h"

namespace px::common::sendstuff {
namespace {

using namespace std::chrono_literals;

// The API on loopback, answering every request with a settable status.
struct FakeApi {
  FakeApi() { api_client::SetBaseURL(server.BaseURL()); }
  int Requests() const { return static_cast<int>(server.Requests().size()); }
  void SetStatus(int status) {
    server.Answer(
        [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
  }
  testing::TestServer server;
};

class SendVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checkin::ResetForTest();
    source = std::make_shared<polytick::ManualTickSource>();
    ticker = polytick::NewWithSource(source);
    client = api_client::NewClient("tok");
  }
  void TearDown() override {
    ticker->Stop();
    if (task.joinable()) task.join();
  }
  void run(bool onlyChanged) {
    task = std::thread([this, onlyChanged] {
      SendVarsToAPI(queue, client, 9, *ticker, onlyChanged, [this] { handled.Send(chan::Unit{}); });
      finished.Close();
    });
  }
  // Fires ticks one second apart until the task handles one; the number of ticks fired, or -1.
  // A tick its period skips never reaches the task; one that does is waited for.
  int ticksUntilHandled(int limit = 20) {
    chan::Unit u;
    for (int i = 1; i <= limit; i++) {
      const int64_t served = ticker->Served("SendVarsToAPI");
      now += 1s;
      source->Fire(now);
      if (ticker->Served("SendVarsToAPI") == served) continue;
      EXPECT_EQ(handled.RecvFor(u, 10s), chan::RecvStatus::kOk);
      return i;
    }
    return -1;
  }
  std::string status() {
    for (const auto& e : checkin::Table()) {
      if (e.Name == "SendVarsToAPI") return e.Status;
    }
    return "";
  }
  // Waits until the task has dealt with everything handed to it (sets and ticks).
  // Waits until the task has dealt with n more sets (or the queue's closing).
  void takeSet(int n = 1) {
    chan::Unit u;
    for (int i = 0; i < n; i++) ASSERT_EQ(handled.RecvFor(u, 10s), chan::RecvStatus::kOk);
  }
  // Waits until the task has subscribed and taken its queue.
  void waitSubscribed() {
    for (int i = 0; i < 10000 && !ticker->IsSubscribed("SendVarsToAPI"); i++) {
      std::this_thread::sleep_for(1ms);
    }
  }

  FakeApi api;
  testing::LogCapture cap;
  std::shared_ptr<polytick::ManualTickSource> source;
  std::shared_ptr<polytick::Ticker> ticker;
  std::shared_ptr<api_client::Client> client;
  chan::Chan<Variables> queue{10};
  chan::Chan<chan::Unit> finished{1};
  chan::Chan<chan::Unit> handled{10000};
  std::thread task;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

TEST_F(SendVarsTest, OneSetGoesOutOnTheFifthTickAndTheTaskEnds) {
  run(false);
  waitSubscribed();
  EXPECT_EQ(ticksUntilHandled(3), -1);  // no tick is delivered while nothing is pending
  queue.Send({{"awsEc2InstanceType", "t3.micro"}});
  queue.Close();
  takeSet(2);
  EXPECT_EQ(ticksUntilHandled(), 5);
  EXPECT_EQ(api.Requests(), 1);
  chan::Unit u;
  EXPECT_EQ(finished.RecvFor(u, 10s), chan::RecvStatus::kClosed);
  EXPECT_EQ(status(), "ExitedOK");
  EXPECT_NE(cap->Text().find("sending 1 variables to API"), std::string::npos);
}

TEST_F(SendVarsTest, FailedSendKeepsVariablesAndANewSetBringsTheRetryForward) {
  api.SetStatus(500);
  run(false);
  waitSubscribed();
  queue.Send({{"a", "1"}});
  takeSet();
  EXPECT_EQ(ticksUntilHandled(), 5);
  EXPECT_EQ(api.Requests(), 1);
  EXPECT_NE(
      cap->Text().find("error sending variables: HTTP Status Code: 500 Internal Server Error"),
      std::string::npos);
  api.SetStatus(200);
  queue.Send({{"b", "2"}});
  takeSet();
  EXPECT_EQ(ticksUntilHandled(), 5);
  EXPECT_EQ(api.Requests(), 2);
  EXPECT_NE(cap->Text().find("sending 2 variables to API"), std::string::npos);
}

TEST_F(SendVarsTest, HammeringIsReportedOnceAndPostponesAtMostTenTimes) {
  run(false);
  waitSubscribed();
  int sent = 0;
  for (int i = 0; i < 11; i++) {
    queue.Send({{"v", std::to_string(i)}});
    takeSet();
    now += 1s;
    source->Fire(now);  // each new set pushes the send back: this tick is skipped
    sent = api.Requests();
  }
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(ticker->Served("SendVarsToAPI"), 0);
  // The 11th set did not push the send back: the send comes 5 ticks after the 10th set.
  EXPECT_EQ(ticksUntilHandled(), 3);
  EXPECT_EQ(api.Requests(), 1);
  std::string text = cap->Text();
  auto first = text.find("SendVarsToAPI hammered by map[v:");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("hammered", first + 30), std::string::npos) << text;
}

TEST_F(SendVarsTest, UnchangedValuesDoNotPostpone) {
  run(true);
  waitSubscribed();
  queue.Send({{"a", "1"}});
  takeSet();
  EXPECT_EQ(ticksUntilHandled(2), -1);
  queue.Send({{"a", "1"}});  // same value: no new postponement
  takeSet();
  EXPECT_EQ(ticksUntilHandled(), 3);
  EXPECT_EQ(api.Requests(), 1);
}

// A request the API holds unanswered: the ticker's stop ends the task at once, with the set
// reported unsent, instead of after the request's time limit.
TEST_F(SendVarsTest, ARequestTheApiHoldsDoesNotHoldTheStop) {
  auto arrived = std::make_shared<chan::Chan<chan::Unit>>(1);
  auto release = std::make_shared<chan::Chan<chan::Unit>>(1);
  api.server.Answer([arrived, release](const httplib::Request&, httplib::Response& res) {
    arrived->TrySend(chan::Unit{});
    chan::Unit u;
    (void)release->RecvFor(u, 30s);
    res.status = 200;
  });
  run(false);
  waitSubscribed();
  queue.Send({{"a", "1"}});
  takeSet();
  for (int i = 0; i < 20 && ticker->Served("SendVarsToAPI") == 0; i++) {
    now += 1s;
    source->Fire(now);
  }
  chan::Unit u;
  ASSERT_EQ(arrived->RecvFor(u, 10s), chan::RecvStatus::kOk);

  ticker->Stop();
  EXPECT_EQ(finished.RecvFor(u, 5s), chan::RecvStatus::kClosed);
  EXPECT_NE(cap->Text().find("exiting SendVarsToAPI with 1 unsent variables"), std::string::npos)
      << cap->Text();
  release->Send(chan::Unit{});
}

}  // namespace
}  // namespace px::common::sendstuff
