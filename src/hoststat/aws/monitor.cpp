/*
 * Turns an EC2 instance's CloudWatch CPU credit statistics into telemetry samples paced by ticks.
 * MonitorEC2 first finds the identity, hands over the instance type, opens a client for the region
 * and checks that a wanted metric is listed; a failure in any of these steps ends it. After that
 * the ticks drive the loop: one at or past the fetch second rebuilds the current sample from fresh
 * statistics, the others send a copy of it with their own time.
 */
#include "hoststat/aws/monitor.h"

#include <algorithm>
#include <optional>

#include "awsclient/imds.h"
#include "core/ts/ts.h"
#include "hoststat/aws/diagnosis.h"
#include "hoststat/aws/metric_name.h"
#include "log/log.h"

namespace px::aws {

namespace {

const char* const kTargets[] = {"CPUCreditBalance", "CPUCreditUsage"};
constexpr int kPeriodSeconds = 60;
constexpr auto kWindow = std::chrono::seconds(600);

// A name ending and the Datapoint field it reports, held as a pointer to member so that one loop
// can read the different statistics.
struct Suffix {
  const char* suffix;
  std::optional<double> awsclient::Datapoint::*stat;
};
const Suffix kSuffixes[] = {{".count", &awsclient::Datapoint::SampleCount},
                            {".sum", &awsclient::Datapoint::Sum},
                            {".min", &awsclient::Datapoint::Minimum},
                            {".max", &awsclient::Datapoint::Maximum}};

// Whole seconds since the epoch, rounded down: a tick at 125.9 s counts as 125.
ts::Ts tickSecond(polytick::Tick t) {
  return static_cast<ts::Ts>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool isTarget(const std::string& name) {
  return std::find(std::begin(kTargets), std::end(kTargets), name) != std::end(kTargets);
}

// Closes the instance-type queue on every way out.
struct CloseOnLeave {
  chan::Chan<std::string>& ch;
  ~CloseOnLeave() { ch.Close(); }
};

}  // namespace

// Cuts the first occurrence of each phrase, then trims the blanks this leaves at the ends: "no
// valid providers in chain. Deprecated." ends as "no valid providers in chain."
std::string CleanSessionError(std::string text) {
  for (std::string_view cut :
       {"For verbose messaging see aws.Config.CredentialsChainVerboseErrors", "Deprecated."}) {
    std::size_t at = text.find(cut);
    if (at != std::string::npos) text.erase(at, cut.size());
  }
  return trim(text);
}

MonitorDeps DefaultMonitorDeps() {
  MonitorDeps d;
  d.getIdentity = [] { return GetInstanceIdentity(); };
  d.openCloudWatch = [](const std::string& region)
      -> Result<std::shared_ptr<awsclient::CloudWatchAPI>> {
    awsclient::Getenv env = awsclient::ProcessEnv();
    auto imds = std::make_shared<awsclient::Imds>(awsclient::ImdsOptionsFromEnv(env));
    awsclient::ClientOptions o;
    o.env = env;
    o.credentials = std::make_shared<awsclient::CredentialChain>(env, imds);
    auto client = std::make_shared<awsclient::Client>(region, o);
    // Asking for credentials now makes an empty chain fail the opening, where the caller logs it
    // with the diagnosis, instead of a later request.
    auto creds = client->GetCredentials();
    if (!creds) return creds.error();
    return std::shared_ptr<awsclient::CloudWatchAPI>(client);
  };
  d.examineEnvVars = [] { return ExamineEnvVars(); };
  return d;
}

void MonitorEC2(chan::Chan<telemetry::Sample>& samples, chan::Chan<std::string>& instanceType,
                std::uint64_t host, chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                const MonitorDeps& deps) {
  // Set up before the first return, so a reader waiting for the type is released even when the
  // identity fails.
  CloseOnLeave closeType{instanceType};
  const std::string diagnosis = deps.examineEnvVars();

  auto identity = deps.getIdentity();
  if (!identity) {
    log::Printf("EC2 GetInstanceIdentity failed: %s\nEnv diagnostics: %s", identity.error().Text(),
                diagnosis);
    return;
  }
  if (std::string type = trim(identity->InstanceType); !type.empty()) instanceType.TrySend(type);
  // Closed here as well, because the loop below may run for a long time and a reader must not wait
  // for its end. The guard calls Close again on leaving.
  instanceType.Close();

  auto cw = deps.openCloudWatch(identity->Region);
  if (!cw) {
    log::Printf("EC2 error trying to open session: %s\nEnv diagnostics: %s",
                CleanSessionError(cw.error().Text()), diagnosis);
    state.Warn("");
    return;
  }
  const std::vector<awsclient::Dimension> dims = {{"InstanceId", identity->InstanceID}};
  auto listed = (*cw)->ListMetrics(kNamespace, dims, "");
  if (!listed || listed->Metrics.empty()) {
    log::Println("EC2 error trying to list metrics:",
                 listed ? std::string("no metrics") : listed.error().Text());
    state.Warn("");
    return;
  }
  std::string description;
  bool anyTarget = false;
  for (const awsclient::Metric& m : listed->Metrics) {
    bool target = isTarget(m.MetricName);
    anyTarget |= target;
    description += target ? " <" + m.MetricName + ">" : " " + m.MetricName;
  }
  if (!anyTarget) {
    log::Printf("EC2 target metrics not found, exiting. Available metrics:%s", description);
    return;
  }
  log::Printf("EC2 metrics:%s", description);

  // Zero makes the first tick due at once.
  ts::Ts nextFetch = 0;
  bool firstCycle = true;
  telemetry::Sample current(host, 0);
  while (auto tick = ticks.Recv()) {
    const ts::Ts t = tickSecond(*tick);
    if (t < nextFetch) {
      // After a cycle without data the sample is empty, and nothing goes out until a later fetch
      // fills it.
      if (current.GetNumMetrics() > 0) {
        telemetry::Sample copy = current;
        copy.Timestamp = t;
        samples.Send(std::move(copy));
      }
      continue;
    }
    // The next fetch comes 20 to 59 s after the next whole minute, at the same offset for a
    // given host every minute.
    nextFetch = ts::RandomlyWithinNext(ts::Ceil(t, 60) + 20, 40,
                                       static_cast<std::uint32_t>(host & 0xffffffffu));
    // Started afresh, so a metric that fails in this cycle is left out and its old values are not
    // sent again.
    current = telemetry::Sample(host, t);
    bool allOk = true;
    for (const char* metric : kTargets) {
      awsclient::StatisticsRequest req;
      req.Namespace = kNamespace;
      req.MetricName = metric;
      req.Dimensions = dims;
      req.StartTime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*tick - kWindow);
      req.EndTime = *tick;
      req.PeriodSeconds = kPeriodSeconds;
      req.Statistics = {"SampleCount", "Sum", "Minimum", "Maximum"};
      auto points = (*cw)->GetMetricStatistics(req);
      if (!points || points->empty()) {
        log::Println("EC2 error trying to fetch metrics:",
                     points ? std::string("no datapoints for ") + metric : points.error().Text());
        // On the first cycle one failing target is enough to end the task, with no state reported;
        // later it makes the cycle partial and the next target is still tried.
        if (firstCycle) return;
        allOk = false;
        continue;
      }
      // Latest first; a datapoint without a time counts as the earliest.
      auto latest = std::max_element(points->begin(), points->end(), [](const auto& a, const auto& b) {
        auto ta = a.Timestamp.value_or(std::chrono::system_clock::time_point::min());
        auto tb = b.Timestamp.value_or(std::chrono::system_clock::time_point::min());
        return ta < tb;
      });
      const std::string name = CwToPXMetricName(kMetricPrefix, kNamespace, metric);
      for (const Suffix& s : kSuffixes) {
        // A statistic absent from the datapoint is sent as 0. A full name is, for example,
        // aws.aws_ec2.cpu_credit_balance.count.
        current.Add(name + s.suffix, ((*latest).*(s.stat)).value_or(0), telemetry::kGauge);
      }
    }
    firstCycle = false;
    if (current.GetNumMetrics() > 0) {
      // With one of the two targets fetched its values still go out, while the state is told that
      // the cycle was not fully OK.
      state.CondOk(allOk);
      samples.Send(telemetry::Sample(current));
    } else {
      state.Error("");
    }
  }
}

}  // namespace px::aws
