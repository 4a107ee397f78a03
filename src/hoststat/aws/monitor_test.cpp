// The CloudWatch task with a fake CloudWatch and hand-made ticks: start-up failures, the
// fetch second, re-sent values, partial and failed cycles, a slow answer, and the instance
// type handed over.

#include "hoststat/aws/monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "core/ts/ts.h"
#include "hoststat/checkin/recording_state.h"
#include "testing/base/log_capture.h"

namespace px::aws {
namespace {

using Clock = std::chrono::system_clock;

// Answers GetMetricStatistics from a script: per metric, one answer per call (the last
// repeats); an empty list means no datapoints.
struct FakeCloudWatch : awsclient::CloudWatchAPI {
  Result<awsclient::ListMetricsPage> ListMetrics(const std::string& ns,
                                                 const std::vector<awsclient::Dimension>& dims,
                                                 const std::string&) override {
    listed = {ns, dims.empty() ? "" : dims[0].Value};
    listCalls++;
    if (listFailures > 0) {
      listFailures--;
      return Error("Throttling: Rate exceeded");
    }
    awsclient::ListMetricsPage p;
    for (const auto& n : names) p.Metrics.push_back({ns, n, dims});
    return p;
  }
  Result<std::vector<awsclient::Datapoint>> GetMetricStatistics(
      const awsclient::StatisticsRequest& req) override {
    std::optional<std::vector<awsclient::Datapoint>> a;
    {
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(req);
      auto& script = answers[req.MetricName];
      std::size_t n = calls[req.MetricName]++;
      a = script[std::min(n, script.size() - 1)];
    }
    if (onStatistics) onStatistics(req);
    if (!a) return Error("Throttling: rate exceeded");
    return *a;
  }
  std::size_t requestCount() {
    std::lock_guard<std::mutex> l(mu);
    return requests.size();
  }
  std::vector<std::string> names = {"CPUUtilization", "CPUCreditBalance", "CPUCreditUsage"};
  int listFailures = 0;  // the first calls of ListMetrics fail with throttling
  int listCalls = 0;
  std::pair<std::string, std::string> listed;
  // Runs inside each GetMetricStatistics call, before it answers.
  std::function<void(const awsclient::StatisticsRequest&)> onStatistics;
  std::mutex mu;
  std::map<std::string, std::vector<std::optional<std::vector<awsclient::Datapoint>>>>
      answers;                                         // guarded by mu
  std::map<std::string, std::size_t> calls;            // guarded by mu
  std::vector<awsclient::StatisticsRequest> requests;  // guarded by mu
};

// The four statistics run from base to base + 3, so a value read from the wrong field shows. A
// time of 0 leaves the datapoint without a timestamp.
awsclient::Datapoint point(long long unix, double base) {
  awsclient::Datapoint d;
  if (unix) d.Timestamp = Clock::from_time_t(unix);
  d.SampleCount = base;
  d.Sum = base + 1;
  d.Minimum = base + 2;
  d.Maximum = base + 3;
  return d;
}

// The task's surroundings: fakes, queues and the captured log.
struct Harness {
  // deps() for a task whose cycles the test holds: a fetch waits 1 ms for its answer, and
  // every status stored goes to `stored` too.
  MonitorDeps heldDeps(chan::Chan<std::string>& stored) {
    state.Subscribe([&stored](const std::string& s) { stored.Send(s); });
    MonitorDeps d = deps();
    d.fetchWait = std::chrono::milliseconds(1);
    return d;
  }
  MonitorDeps deps() {
    MonitorDeps d;
    d.getIdentity = [this]() -> Result<IdentityDocument> {
      if (!identityError.empty()) return Error(identityError);
      IdentityDocument doc;
      doc.InstanceID = "i-0abc";
      doc.InstanceType = " t3.micro\n";
      doc.Region = "eu-west-1";
      return doc;
    };
    d.openCloudWatch =
        [this](const std::string& region) -> Result<std::shared_ptr<awsclient::CloudWatchAPI>> {
      openedRegion = region;
      if (!sessionError.empty()) return Error(sessionError);
      return std::shared_ptr<awsclient::CloudWatchAPI>(cw);
    };
    d.examineEnvVars = [] { return "DIAG"; };
    // The fake answers at once: a tick that starts a fetch always sees its answer.
    d.fetchWait = std::chrono::minutes(1);
    return d;
  }

  // Runs the task over ticks at the given seconds.
  void run(std::vector<long long> seconds, std::uint64_t host = 7) {
    // The task runs on the test's own thread: the ticks are queued and closed first, so it drains
    // them and returns. Nothing reads the samples meanwhile, so their queue has to hold one per
    // tick.
    for (long long s : seconds) ticks.Send(Clock::from_time_t(s));
    ticks.Close();
    MonitorEC2(samples, instanceType, host, ticks, state, deps());
    samples.Close();
  }
  std::vector<telemetry::Sample> sent() {
    std::vector<telemetry::Sample> out;
    while (auto s = samples.TryRecv()) out.push_back(std::move(*s));
    return out;
  }

  testing::LogCapture sink;
  std::shared_ptr<FakeCloudWatch> cw = std::make_shared<FakeCloudWatch>();
  chan::Chan<telemetry::Sample> samples{1000};
  chan::Chan<std::string> instanceType{1};
  chan::Chan<polytick::Tick> ticks{1000};
  checkin::RecordingState state;
  std::string identityError, sessionError, openedRegion;
};

struct MonitorTest : ::testing::Test, Harness {};

TEST_F(MonitorTest, FetchesAtTheFirstTickThenResendsUntilTheNextFetchSecond) {
  // The newest point stands in the middle and the one with base 99 has no time, so taking the
  // first or the last one listed fails the test.
  cw->answers["CPUCreditBalance"] = {std::vector{point(60, 10), point(120, 20), point(0, 99)}};
  cw->answers["CPUCreditUsage"] = {std::vector{point(60, 30)}};
  run({125, 126, 127});

  EXPECT_EQ(instanceType.Recv(), "t3.micro");
  EXPECT_FALSE(instanceType.Recv());  // closed after the one value
  EXPECT_EQ(openedRegion, "eu-west-1");
  EXPECT_EQ(cw->listed, std::make_pair(std::string("AWS/EC2"), std::string("i-0abc")));
  ASSERT_EQ(cw->requests.size(), 2u);  // one fetch: 126 and 127 lie before the next fetch second
  EXPECT_EQ(cw->requests[0].MetricName, "CPUCreditBalance");
  EXPECT_EQ(cw->requests[0].StartTime, Clock::from_time_t(125 - 600));
  EXPECT_EQ(cw->requests[0].EndTime, Clock::from_time_t(125));
  EXPECT_EQ(cw->requests[0].PeriodSeconds, 60);
  EXPECT_EQ(cw->requests[0].Statistics,
            (std::vector<std::string>{"SampleCount", "Sum", "Minimum", "Maximum"}));

  auto out = sent();
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < 3; i++) {
    EXPECT_EQ(out[i].Timestamp, 125 + i);
    EXPECT_EQ(out[i].Host, 7u);
    // Two targets with four statistics each.
    ASSERT_EQ(out[i].GetNumMetrics(), 8);
    // The latest datapoint (120), not the first listed nor the one without a time.
    EXPECT_EQ(out[i].Get("aws.aws_ec2.cpu_credit_balance.count"), 20);
    EXPECT_EQ(out[i].Get("aws.aws_ec2.cpu_credit_balance.sum"), 21);
    EXPECT_EQ(out[i].Get("aws.aws_ec2.cpu_credit_balance.min"), 22);
    EXPECT_EQ(out[i].Get("aws.aws_ec2.cpu_credit_balance.max"), 23);
    EXPECT_EQ(out[i].Get("aws.aws_ec2.cpu_credit_usage.max"), 33);
  }
  EXPECT_EQ(state.History(), (std::vector<std::pair<std::string, std::string>>{{"OK", ""}}));
  EXPECT_NE(sink->Text().find("EC2 metrics: CPUUtilization <CPUCreditBalance> <CPUCreditUsage>"),
            std::string::npos)
      << sink->Text();
}

TEST_F(MonitorTest, NextFetchSecondIsTheHostsOwnEveryMinute) {
  cw->answers["CPUCreditBalance"] = {std::vector{point(60, 10)}};
  cw->answers["CPUCreditUsage"] = {std::vector{point(60, 30)}};
  std::vector<long long> seconds;
  // One tick per second from 125 to 299, so no fetch second is stepped over.
  for (long long s = 125; s < 300; s++) seconds.push_back(s);
  run(seconds, 4242);
  // Fetches: 125, then the host's second in [200, 240), then its second of the next minute.
  ASSERT_EQ(cw->requests.size(), 6u);
  // A cycle makes two requests, one per target, so requests 0, 2 and 4 open the three cycles.
  long long second = Clock::to_time_t(cw->requests[2].EndTime);
  long long third = Clock::to_time_t(cw->requests[4].EndTime);
  EXPECT_GE(second, 200);
  EXPECT_LT(second, 240);
  // The tick at 125 rounds up to the minute at 180, and 20 s more gives the start at 200; a fetch
  // in [200, 240) rounds up to 240 and gives 260 for the next.
  EXPECT_EQ(second, ts::RandomlyWithinNext(200, 40, 4242));
  EXPECT_EQ(third, ts::RandomlyWithinNext(260, 40, 4242));
  EXPECT_GE(third, 260);
  EXPECT_LT(third, 300);
  // Fetching or re-sending, each tick yields exactly one sample: 175 in all.
  EXPECT_EQ(sent().size(), seconds.size());
}

TEST_F(MonitorTest, OneTargetWithDataIsAPartialCycle) {
  // First cycle fine; later, one metric fails and the other has data; then both fail.
  cw->answers["CPUCreditBalance"] = {std::vector{point(60, 10)}, std::nullopt, std::nullopt};
  cw->answers["CPUCreditUsage"] = {std::vector{point(60, 30)}, std::vector{point(120, 40)},
                                   std::vector<awsclient::Datapoint>{}};
  run({125, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213,
       214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228,
       229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 300, 301});
  auto history = state.History();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[0].first, "OK");
  EXPECT_EQ(history[1].first, "Error");  // CondOk(false)
  auto out = sent();
  bool partial = false;
  for (const auto& s : out) {
    if (s.GetNumMetrics() == 4) {
      partial = true;
      EXPECT_EQ(s.Get("aws.aws_ec2.cpu_credit_usage.count"), 40);
      EXPECT_FALSE(s.Has("aws.aws_ec2.cpu_credit_balance.count"));
    }
  }
  EXPECT_TRUE(partial);
  // The cycle with no data at all: Error, and nothing sent from then on.
  EXPECT_EQ(history[2].first, "Error");
  EXPECT_NE(out.back().GetNumMetrics(), 0);
  EXPECT_LT(out.back().Timestamp, 300u);
  EXPECT_NE(sink->Text().find("EC2 error trying to fetch metrics: Throttling: rate exceeded"),
            std::string::npos);
}

TEST_F(MonitorTest, StartFailuresEndTheTaskAfterOneLine) {
  struct Case {
    std::string identityError, sessionError;
    std::vector<std::string> names;
    const char* line;
    std::vector<std::pair<std::string, std::string>> status;
    bool typeSent;
  } cases[] = {
      {kNotOnEc2,
       "",
       {"CPUCreditUsage"},
       "EC2 GetInstanceIdentity failed: EC2 metadata not available or agent not running within "
       "an EC2 instance\nEnv diagnostics: DIAG",
       {},
       false},
      {"",
       "NoCredentialProviders: no valid providers in chain. Deprecated.\n\tFor verbose "
       "messaging see aws.Config.CredentialsChainVerboseErrors",
       {"CPUCreditUsage"},
       "EC2 error trying to open session: NoCredentialProviders: no valid providers in chain."
       "\nEnv diagnostics: DIAG",
       {{"Warn", ""}},
       true},
      {"", "", {}, "EC2 error trying to list metrics: no metrics", {{"Warn", ""}}, true},
      {"",
       "",
       {"CPUUtilization", "NetworkIn"},
       "EC2 target metrics not found, exiting. Available metrics: CPUUtilization NetworkIn",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Harness t;
    t.identityError = c.identityError;
    t.sessionError = c.sessionError;
    t.cw->names = c.names;
    t.run({125, 200, 260, 320});  // later cycles too: the task has ended after the first
    EXPECT_NE(t.sink->Text().find(c.line), std::string::npos) << t.sink->Text();
    EXPECT_EQ(t.state.History(), c.status);
    EXPECT_TRUE(t.cw->requests.empty());
    EXPECT_LE(t.cw->listCalls, 1);
    EXPECT_EQ(t.instanceType.Recv().has_value(), c.typeSent);
    EXPECT_FALSE(t.instanceType.Recv());  // closed on every way out
  }
}

// Throttling at start (a fleet restarting at once) costs a cycle, not the task: the failed
// first cycle and the failed listing are reported, and the next cycle fetches again.
TEST_F(MonitorTest, FailedFirstCycleIsAnErrorAndIsTriedAgain) {
  struct Case {
    const char* what;
    int listFailures;
    std::vector<std::optional<std::vector<awsclient::Datapoint>>> balance;
    std::vector<std::pair<std::string, std::string>> status;
    std::size_t requests;
  } cases[] = {
      {"statistics throttled",
       0,
       {std::nullopt, std::vector{point(60, 10)}},
       {{"Error", ""}, {"OK", ""}},
       4},
      {"no datapoints yet",
       0,
       {std::vector<awsclient::Datapoint>{}, std::vector{point(60, 10)}},
       {{"Error", ""}, {"OK", ""}},
       4},
      {"listing throttled", 1, {std::vector{point(60, 10)}}, {{"Warn", ""}, {"OK", ""}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness t;
    t.cw->listFailures = c.listFailures;
    t.cw->answers["CPUCreditBalance"] = c.balance;
    t.cw->answers["CPUCreditUsage"] = {
        c.balance[0] ? *c.balance[0] : std::vector<awsclient::Datapoint>{},
        std::vector{point(60, 30)}};
    const long long second = ts::RandomlyWithinNext(200, 40, 7);
    std::vector<long long> seconds;
    for (long long s = 125; s <= second + 2; s++) seconds.push_back(s);
    t.run(seconds);

    EXPECT_EQ(t.state.History(), c.status);
    EXPECT_EQ(t.cw->requests.size(), c.requests);
    EXPECT_EQ(t.cw->listCalls, c.listFailures + 1);
    auto out = t.sent();
    // Nothing while there was nothing to send, then the points of the second cycle each second.
    ASSERT_EQ(out.size(), 3u) << t.sink->Text();
    for (std::size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(out[i].Timestamp, second + i);
      EXPECT_EQ(out[i].GetNumMetrics(), 8);
      EXPECT_EQ(out[i].Get("aws.aws_ec2.cpu_credit_balance.count"), 10);
    }
    const char* line = c.listFailures
                           ? "EC2 error trying to list metrics: Throttling: Rate exceeded"
                           : "EC2 error trying to fetch metrics:";
    EXPECT_NE(t.sink->Text().find(line), std::string::npos) << t.sink->Text();
  }
}

// A fake whose cycles after the first are held until released; `holding` gets a value once
// one is.
struct HeldCycles {
  explicit HeldCycles(FakeCloudWatch& cw) {
    cw.onStatistics = [release = release,
                       holding = holding](const awsclient::StatisticsRequest& req) {
      if (req.EndTime == Clock::from_time_t(125)) return;
      holding->TrySend({});
      release->Recv();
    };
  }
  ~HeldCycles() { release->Close(); }
  std::shared_ptr<chan::Chan<chan::Unit>> release = std::make_shared<chan::Chan<chan::Unit>>(1);
  std::shared_ptr<chan::Chan<chan::Unit>> holding = std::make_shared<chan::Chan<chan::Unit>>(1);
};

// The task on a thread of its own; `ended` closes when it returns. Going, it closes the tick
// queue and lets held calls go, so that a test that stops early does not hang.
struct TaskThread {
  TaskThread(Harness& h, MonitorDeps d, std::shared_ptr<chan::Chan<chan::Unit>> release)
      : h(h), release(std::move(release)), thread([&h, d = std::move(d), this] {
          MonitorEC2(h.samples, h.instanceType, 7, h.ticks, h.state, d);
          ended.Close();
        }) {}
  ~TaskThread() {
    h.ticks.Close();
    release->Close();
    thread.join();
  }
  Harness& h;
  std::shared_ptr<chan::Chan<chan::Unit>> release;
  chan::Chan<chan::Unit> ended{1};
  std::thread thread;
};

// A slow answer is waited for beside the loop: every second still gets its sample, with the
// values fetched before, until the new ones land.
TEST_F(MonitorTest, SlowAnswerLeavesNoGap) {
  cw->answers["CPUCreditBalance"] = {std::vector{point(60, 10)}, std::vector{point(120, 50)}};
  cw->answers["CPUCreditUsage"] = {std::vector{point(60, 30)}};
  HeldCycles held(*cw);
  chan::Chan<std::string> stored(10);
  MonitorDeps d = heldDeps(stored);
  const long long second = ts::RandomlyWithinNext(200, 40, 7);
  std::optional<TaskThread> task(std::in_place, *this, d, held.release);

  // The sample of second s, skipping the first tick's (sent only when its answer came in time).
  auto tickAndTake = [&](long long s) -> std::optional<telemetry::Sample> {
    ticks.Send(Clock::from_time_t(s));
    for (;;) {
      telemetry::Sample got;
      if (samples.RecvFor(got, std::chrono::seconds(10)) != chan::RecvStatus::kOk) {
        return std::nullopt;
      }
      if (got.Timestamp != 125 || s == 125) return got;
    }
  };
  ticks.Send(Clock::from_time_t(125));
  std::string status;
  ASSERT_EQ(stored.RecvFor(status, std::chrono::seconds(10)), chan::RecvStatus::kOk);
  EXPECT_EQ(status, "OK");
  bool gap = false;
  for (long long s = 126; s <= second + 5 && !gap; s++) {
    auto got = tickAndTake(s);
    gap = !got;
    if (gap) {
      ADD_FAILURE() << "no sample for second " << s;
      break;
    }
    EXPECT_EQ(got->Timestamp, s);
    EXPECT_EQ(got->Get("aws.aws_ec2.cpu_credit_balance.count"), 10) << s;
    if (s == second) {
      chan::Unit u;
      EXPECT_EQ(held.holding->RecvFor(u, std::chrono::seconds(10)), chan::RecvStatus::kOk)
          << "the fetch has not begun";
    }
  }
  held.release->Close();
  if (!gap) {
    ASSERT_EQ(stored.RecvFor(status, std::chrono::seconds(10)), chan::RecvStatus::kOk);
    EXPECT_EQ(status, "OK");  // the held cycle landed between two ticks
    auto after = tickAndTake(second + 6);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Timestamp, second + 6);
    EXPECT_EQ(after->Get("aws.aws_ec2.cpu_credit_balance.count"), 50);
    EXPECT_EQ(after->Get("aws.aws_ec2.cpu_credit_usage.count"), 30);
  }
  ticks.Close();
  task.reset();
  EXPECT_EQ(cw->requestCount(), 4u);
}

// A cycle still held when the tick queue closes does not keep the task: the stop goes on.
TEST_F(MonitorTest, StopDoesNotWaitForAHeldCycle) {
  cw->answers["CPUCreditBalance"] = {std::vector{point(60, 10)}};
  cw->answers["CPUCreditUsage"] = {std::vector{point(60, 30)}};
  HeldCycles held(*cw);
  chan::Chan<std::string> stored(10);
  MonitorDeps d = heldDeps(stored);
  TaskThread task(*this, d, held.release);
  ticks.Send(Clock::from_time_t(125));
  std::string status;
  EXPECT_EQ(stored.RecvFor(status, std::chrono::seconds(10)), chan::RecvStatus::kOk);
  ticks.Send(Clock::from_time_t(ts::RandomlyWithinNext(200, 40, 7)));
  chan::Unit u;
  EXPECT_EQ(held.holding->RecvFor(u, std::chrono::seconds(10)), chan::RecvStatus::kOk);
  ticks.Close();
  EXPECT_EQ(task.ended.RecvFor(u, std::chrono::seconds(10)), chan::RecvStatus::kClosed)
      << "the task waits for the held call";
  held.release->Close();
}

}  // namespace
}  // namespace px::aws
