#include "hoststat/remotewrite/sender.h"

#include <gtest/gtest.h>

#include <deque>

#include "hoststat/checkin/recording_state.h"

namespace px::remotewrite {
namespace {

using namespace std::chrono_literals;
using Clock = Stop::Clock;

// A receiver that answers from a script and records what it got; a clock that only the pauses
// move.
struct Script {
  std::deque<PostResult> answers;  // once empty: delivered
  std::vector<std::uint32_t> got;  // samples of each body posted, in order
  std::vector<Clock::duration> pauses;
  Clock::time_point now = Clock::time_point{} + 1h;
  std::function<void()> onPost;

  SenderDeps deps() {
    SenderDeps d;
    d.post = [this](const Body& b, std::chrono::nanoseconds) {
      got.push_back(b.samples);
      if (onPost) onPost();
      if (answers.empty()) return PostResult{Outcome::kDelivered, 204, "", std::nullopt};
      PostResult r = answers.front();
      answers.pop_front();
      return r;
    };
    d.now = [this] { return now; };
    d.pause = [this](Clock::duration p) {
      pauses.push_back(p);
      now += p;
      return false;
    };
    return d;
  }
};

PostResult failed(int status, std::optional<std::chrono::seconds> retryAfter = std::nullopt) {
  return PostResult{
      status >= 500 || status == 429 || status == 0 ? Outcome::kRetry : Outcome::kRefused, status,
      "HTTP " + std::to_string(status), retryAfter};
}

Body body(std::uint32_t samples) { return Body{std::string(10 * samples, 'b'), samples}; }

TEST(SenderTest, RetriesWithCappedBackOffInOrderAndRefusesFor4xx) {
  Backlog backlog(1 << 20);
  for (std::uint32_t n : {1, 2, 3}) backlog.Push(body(n));
  backlog.Close();
  Script s;
  const PostResult delivered{Outcome::kDelivered, 200, "", std::nullopt};
  s.answers = {failed(503),     failed(0),         failed(500), failed(500),
               failed(500),     failed(500),       failed(500), delivered,  // body 1: 8 tries
               failed(400),                           // body 2: refused at once
               failed(429, 7s), failed(503, 9999s)};  // body 3: as asked, then capped
  Counters c;
  checkin::RecordingState st("remotewrite.SendRemoteWrite");
  Stop stop;
  Retrying r;  // 1 s doubling to 30 s, Retry-After up to 300 s
  EXPECT_TRUE(RunSender(backlog, c, st, stop, "http://rx/", r, s.deps()));

  EXPECT_EQ(s.got, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(s.pauses, (std::vector<Clock::duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 7s, 300s}));
  EXPECT_EQ(c.sentSamples, 1u + 3u);
  EXPECT_EQ(c.droppedSamples, 2u);
  EXPECT_EQ(c.sentBytes, 40u);
  // "Error" from the first failure until a delivery a minute after the last one.
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(st.History(), (std::vector<Entry>{{"Error", "HTTP 503"}, {"OK", ""}}));
}

TEST(SenderTest, CheckInShowsTheFailureWhileItLastsThenOk) {
  Backlog backlog(1 << 20);
  backlog.Push(body(1));
  backlog.Push(body(2));
  backlog.Close();
  Script s;
  s.answers = {failed(502)};
  Counters c;
  checkin::RecordingState st("remotewrite.SendRemoteWrite");
  // The second body goes out a minute after the failure: long enough to clear it.
  s.onPost = [&] {
    if (s.got.size() == 3) s.now += 61s;
  };
  Stop stop;
  EXPECT_TRUE(RunSender(backlog, c, st, stop, "http://rx/", Retrying{}, s.deps()));
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(st.History(), (std::vector<Entry>{{"Error", "HTTP 502"}, {"OK", ""}}));
}

TEST(SenderTest, StopDeliversUntilTheDeadlineThenCountsWhatIsLeft) {
  Backlog backlog(1 << 20);
  for (std::uint32_t n : {1, 2, 3}) backlog.Push(body(n));
  backlog.Close();
  Script s;
  s.answers = {PostResult{Outcome::kDelivered, 200, "", std::nullopt}, failed(500), failed(500)};
  Counters c;
  checkin::RecordingState st("remotewrite.SendRemoteWrite");
  Stop stop;
  stop.Request(s.now + 1500ms);
  EXPECT_FALSE(RunSender(backlog, c, st, stop, "http://rx/", Retrying{}, s.deps()));
  // Body 1 delivered; body 2 failed, retried after 1 s, failed again; the pause is cut to the
  // 0.5 s left, then the deadline ends it.
  EXPECT_EQ(s.got, (std::vector<std::uint32_t>{1, 2, 2}));
  EXPECT_EQ(s.pauses, (std::vector<Clock::duration>{1s, 500ms}));
  EXPECT_EQ(c.sentSamples, 1u);
  EXPECT_EQ(c.droppedSamples, 2u + 3u);
  EXPECT_EQ(backlog.Bodies(), 0u);
}

}  // namespace
}  // namespace px::remotewrite
