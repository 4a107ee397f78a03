// The CloudWatch task with a fake CloudWatch and hand-made ticks: start-up failures, the
// fetch second, re-sent values, partial cycles and the instance type handed over.

#include "hoststat/aws/monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/ts/ts.h"
#include "hoststat/checkin/recording_state.h"
#include "log/capture_sink.h"

namespace px::aws {
namespace {

using Clock = std::chrono::system_clock;

// Answers GetMetricStatistics from a script: per metric, one answer per call (the last
// repeats); an empty list means no datapoints.
struct FakeCloudWatch : awsclient::CloudWatchAPI {
  // Notes the namespace and the first dimension's value for the tests to compare, then lists the
  // configured names as metrics, or fails when listError is set.
  Result<awsclient::ListMetricsPage> ListMetrics(const std::string& ns,
                                                 const std::vector<awsclient::Dimension>& dims,
                                                 const std::string&) override {
    listed = {ns, dims.empty() ? "" : dims[0].Value};
    if (listError) return Error("AccessDenied");
    awsclient::ListMetricsPage p;
    for (const auto& n : names) p.Metrics.push_back({ns, n, dims});
    return p;
  }
  Result<std::vector<awsclient::Datapoint>> GetMetricStatistics(
      const awsclient::StatisticsRequest& req) override {
    requests.push_back(req);
    // The call count per metric picks the answer and stays on the last one once the script runs
    // out: with three answers, calls 0, 1, 2, 3 use entries 0, 1, 2, 2. A metric that gets
    // requested needs at least one entry.
    auto& script = answers[req.MetricName];
    std::size_t n = calls[req.MetricName]++;
    const auto& a = script[std::min(n, script.size() - 1)];
    // nullopt in the script means a failed call, unlike an empty list, which is a successful
    // answer with no data.
    if (!a) return Error("Throttling: rate exceeded");
    return *a;
  }
  std::vector<std::string> names = {"CPUUtilization", "CPUCreditBalance", "CPUCreditUsage"};
  bool listError = false;
  std::pair<std::string, std::string> listed;
  std::map<std::string, std::vector<std::optional<std::vector<awsclient::Datapoint>>>> answers;
  std::map<std::string, std::size_t> calls;
  std::vector<awsclient::StatisticsRequest> requests;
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
  // The log output is switched for the harness's lifetime, so the harness constructed last gets
  // the lines.
  Harness() { log::SetOutput(sink); }
  ~Harness() { log::SetOutput(log::StderrSink()); }

  MonitorDeps deps() {
    MonitorDeps d;
    d.getIdentity = [this]() -> Result<IdentityDocument> {
      if (!identityError.empty()) return Error(identityError);
      IdentityDocument doc;
      doc.InstanceID = "i-0abc";
      // The blanks around the type check that it is trimmed before being handed over.
      doc.InstanceType = " t3.micro\n";
      doc.Region = "eu-west-1";
      return doc;
    };
    d.openCloudWatch = [this](const std::string& region)
        -> Result<std::shared_ptr<awsclient::CloudWatchAPI>> {
      openedRegion = region;
      if (!sessionError.empty()) return Error(sessionError);
      return std::shared_ptr<awsclient::CloudWatchAPI>(cw);
    };
    d.examineEnvVars = [] { return "DIAG"; };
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

  std::shared_ptr<log::CaptureSink> sink = std::make_shared<log::CaptureSink>();
  std::shared_ptr<FakeCloudWatch> cw = std::make_shared<FakeCloudWatch>();
  chan::Chan<telemetry::Sample> samples{1000};
  // Room for one value, as the type is sent before a test receives it.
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
  // The run of seconds from 200 to 239 is sure to hold the second fetch. The third falls due in
  // [260, 300), so the tick at 300 makes it, and 301 comes too early for a fourth.
  run({125, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216,
       217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234,
       235, 236, 237, 238, 239, 300, 301});
  auto history = state.History();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[0].first, "OK");
  EXPECT_EQ(history[1].first, "Error");  // CondOk(false)
  auto out = sent();
  bool partial = false;
  for (const auto& s : out) {
    // Four metrics instead of eight mark a sample of the cycle in which usage alone had data.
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
  // The fetch at 300 left the sample empty, so 239 is the last second sent.
  EXPECT_LT(out.back().Timestamp, 300u);
  EXPECT_NE(sink->Text().find("EC2 error trying to fetch metrics: Throttling: rate exceeded"),
            std::string::npos);
}

// Cases follow the order of the start-up steps: identity, session, a listing error, an empty
// listing, a listing without targets. The type is handed over right after the identity, so only
// the first case lacks it. The identity failure and the missing targets report no state.
TEST_F(MonitorTest, StartFailuresEndTheTaskAfterOneLine) {
  struct Case {
    std::string identityError, sessionError;
    bool listError;
    std::vector<std::string> names;
    const char* line;
    std::vector<std::pair<std::string, std::string>> status;
    bool typeSent;
  } cases[] = {
      {kNotOnEc2, "", false, {"CPUCreditUsage"},
       "EC2 GetInstanceIdentity failed: EC2 metadata not available or agent not running within "
       "an EC2 instance\nEnv diagnostics: DIAG",
       {}, false},
      {"", "NoCredentialProviders: no valid providers in chain. Deprecated.\n\tFor verbose "
           "messaging see aws.Config.CredentialsChainVerboseErrors",
       false, {"CPUCreditUsage"},
       "EC2 error trying to open session: NoCredentialProviders: no valid providers in chain."
       "\nEnv diagnostics: DIAG",
       {{"Warn", ""}}, true},
      {"", "", true, {}, "EC2 error trying to list metrics: AccessDenied", {{"Warn", ""}}, true},
      {"", "", false, {}, "EC2 error trying to list metrics:", {{"Warn", ""}}, true},
      {"", "", false, {"CPUUtilization", "NetworkIn"},
       "EC2 target metrics not found, exiting. Available metrics: CPUUtilization NetworkIn", {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh harness per case, since run() closes its queues and the sink must hold one case's
    // lines.
    Harness t;
    t.identityError = c.identityError;
    t.sessionError = c.sessionError;
    t.cw->listError = c.listError;
    t.cw->names = c.names;
    t.run({125});
    EXPECT_NE(t.sink->Text().find(c.line), std::string::npos) << t.sink->Text();
    EXPECT_EQ(t.state.History(), c.status);
    // None of these cases gets as far as asking for statistics.
    EXPECT_TRUE(t.cw->requests.empty());
    EXPECT_EQ(t.instanceType.Recv().has_value(), c.typeSent);
    EXPECT_FALSE(t.instanceType.Recv());  // closed on every way out
  }
}

TEST_F(MonitorTest, FirstCycleFailureEndsTheTask) {
  // Balance is asked for first and has no datapoints, so the task returns before it requests
  // usage, which does have data. The later ticks stay unread.
  cw->answers["CPUCreditBalance"] = {std::vector<awsclient::Datapoint>{}};
  cw->answers["CPUCreditUsage"] = {std::vector{point(60, 30)}};
  run({125, 126, 200, 260});
  EXPECT_EQ(cw->requests.size(), 1u);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(state.History().empty());
}

}  // namespace
}  // namespace px::aws
