#include "hoststat/aws/monitor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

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

// What one cycle found: the metric list when it had to be read first, and the points of the
// target metrics that had data, stamped with the cycle's tick.
struct Outcome {
  std::optional<Result<awsclient::ListMetricsPage>> listing;
  telemetry::Sample sample;
  bool allOk = true;                  // every statistics request gave data
  std::vector<std::string> failures;  // one text per request that did not
};

// The list as the log shows it: targets in angle brackets.
struct Described {
  std::string text;
  bool anyTarget = false;
};
Described describe(const awsclient::ListMetricsPage& page) {
  Described d;
  for (const awsclient::Metric& m : page.Metrics) {
    bool target = isTarget(m.MetricName);
    d.anyTarget |= target;
    d.text += target ? " <" + m.MetricName + ">" : " " + m.MetricName;
  }
  return d;
}

// One cycle's calls: the list first when asked (nothing more when it names no target), then
// the statistics of each target over the ten minutes up to the tick.
Outcome runCycle(awsclient::CloudWatchAPI& cw, const std::vector<awsclient::Dimension>& dims,
                 std::uint64_t host, polytick::Tick tick, bool list) {
  Outcome o;
  o.sample = telemetry::Sample(host, tickSecond(tick));
  if (list) {
    o.listing = cw.ListMetrics(kNamespace, dims, "");
    if (!o.listing->ok() || !describe(**o.listing).anyTarget) return o;
  }
  for (const char* metric : kTargets) {
    awsclient::StatisticsRequest req;
    req.Namespace = kNamespace;
    req.MetricName = metric;
    req.Dimensions = dims;
    req.StartTime =
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(tick - kWindow);
    req.EndTime = tick;
    req.PeriodSeconds = kPeriodSeconds;
    req.Statistics = {"SampleCount", "Sum", "Minimum", "Maximum"};
    auto points = cw.GetMetricStatistics(req);
    if (!points.ok() || points->empty()) {
      o.failures.push_back(points.ok() ? std::string("no datapoints for ") + metric
                                       : points.error().Text());
      o.allOk = false;
      continue;
    }
    // Latest first; a datapoint without a time counts as the earliest.
    auto latest =
        std::max_element(points->begin(), points->end(), [](const auto& a, const auto& b) {
          auto ta = a.Timestamp.value_or(std::chrono::system_clock::time_point::min());
          auto tb = b.Timestamp.value_or(std::chrono::system_clock::time_point::min());
          return ta < tb;
        });
    const std::string name = CwToPXMetricName(kMetricPrefix, kNamespace, metric);
    for (const Suffix& s : kSuffixes) {
      o.sample.Add(name + s.suffix, ((*latest).*(s.stat)).value_or(0), telemetry::kGauge);
    }
  }
  return o;
}

// A cycle running on a thread of its own; the task picks its outcome up when it lands. An
// abandoned cycle (the task has ended) finishes on its own, owning what it uses.
struct Beside {
  chan::Chan<Outcome> outcome{1};
  std::exception_ptr failure;  // written before `outcome` closes without a value, read after
};
std::shared_ptr<Beside> startBeside(std::function<Outcome()> call) {
  auto b = std::make_shared<Beside>();
  std::thread([b, call = std::move(call)] {
    try {
      b->outcome.Send(call());
    } catch (...) {
      b->failure = std::current_exception();
      b->outcome.Close();
    }
  }).detach();
  return b;
}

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
  d.openCloudWatch =
      [](const std::string& region) -> Result<std::shared_ptr<awsclient::CloudWatchAPI>> {
    awsclient::Getenv env = awsclient::ProcessEnv();
    auto imds = std::make_shared<awsclient::Imds>(awsclient::ImdsOptionsFromEnv(env));
    awsclient::ClientOptions o;
    o.env = env;
    o.credentials = std::make_shared<awsclient::CredentialChain>(env, imds);
    auto client = std::make_shared<awsclient::Client>(region, o);
    auto creds = client->GetCredentials();
    if (!creds.ok()) return creds.error();
    return std::shared_ptr<awsclient::CloudWatchAPI>(client);
  };
  d.examineEnvVars = [] { return ExamineEnvVars(); };
  return d;
}

void MonitorEC2(chan::Chan<telemetry::Sample>& samples, chan::Chan<std::string>& instanceType,
                std::uint64_t host, chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                const MonitorDeps& deps) {
  CloseOnLeave closeType{instanceType};
  const std::string diagnosis = deps.examineEnvVars();

  auto identity = deps.getIdentity();
  if (!identity.ok()) {
    log::Printf("EC2 GetInstanceIdentity failed: %s\nEnv diagnostics: %s", identity.error().Text(),
                diagnosis);
    return;
  }
  if (std::string type = trim(identity->InstanceType); !type.empty()) instanceType.TrySend(type);
  instanceType.Close();

  auto opened = deps.openCloudWatch(identity->Region);
  if (!opened.ok()) {
    log::Printf("EC2 error trying to open session: %s\nEnv diagnostics: %s",
                CleanSessionError(opened.error().Text()), diagnosis);
    state.Warn("");
    return;
  }
  const std::shared_ptr<awsclient::CloudWatchAPI> cw = *opened;
  const std::vector<awsclient::Dimension> dims = {{"InstanceId", identity->InstanceID}};

  bool listed = false;  // the instance's metric list has been read and names a target
  ts::Ts nextFetch = 0;
  telemetry::Sample current(host, 0);
  std::shared_ptr<Beside> pending;  // the cycle running beside the loop, if any

  // Takes in what a cycle found; false when the task has nothing more to do.
  auto land = [&](Outcome o) {
    if (o.listing) {
      if (!o.listing->ok()) {
        // Throttling or a failed connection: the next cycle lists again.
        log::Println("EC2 error trying to list metrics:", o.listing->error().Text());
        state.Warn("");
        return true;
      }
      if ((*o.listing)->Metrics.empty()) {
        log::Println("EC2 error trying to list metrics:", std::string("no metrics"));
        state.Warn("");
        return false;
      }
      Described d = describe(**o.listing);
      if (!d.anyTarget) {
        log::Printf("EC2 target metrics not found, exiting. Available metrics:%s", d.text);
        return false;
      }
      log::Printf("EC2 metrics:%s", d.text);
      listed = true;
    }
    for (const std::string& f : o.failures) log::Println("EC2 error trying to fetch metrics:", f);
    current = std::move(o.sample);
    if (current.GetNumMetrics() > 0) {
      state.CondOk(o.allOk);
    } else {
      state.Error("");
    }
    return true;
  };
  // The outcome of the pending cycle once it has landed; a failure the call raised is raised
  // again here, in the task.
  auto take = [&pending](std::optional<Outcome> o) -> Outcome {
    std::shared_ptr<Beside> done = std::move(pending);
    if (!o) std::rethrow_exception(done->failure);
    return std::move(*o);
  };

  for (;;) {
    std::optional<polytick::Tick> tick;
    std::optional<Outcome> landed;
    bool ended = false, closed = false;
    chan::Select sel;
    if (pending) {
      sel.Recv(pending->outcome, [&](std::optional<Outcome> o) {
        ended = true;
        landed = std::move(o);
      });
    }
    sel.Recv(ticks, [&](std::optional<polytick::Tick> v) {
      tick = v;
      closed = !v;
    });
    sel.Wait();
    if (ended) {
      if (!land(take(std::move(landed)))) return;
      continue;
    }
    if (closed) return;

    const ts::Ts t = tickSecond(*tick);
    if (t >= nextFetch) {
      // The next fetch comes 20 to 59 s after the next whole minute, at the same offset for a
      // given host every minute. A cycle still running then is left to finish instead.
      nextFetch = ts::RandomlyWithinNext(ts::Ceil(t, 60) + 20, 40,
                                         static_cast<std::uint32_t>(host & 0xffffffffu));
      if (!pending) {
        const bool list = !listed;
        pending = startBeside(
            [cw, dims, host, tick = *tick, list] { return runCycle(*cw, dims, host, tick, list); });
        std::optional<Outcome> quick;
        bool answered = false;
        chan::Select()
            .Recv(pending->outcome,
                  [&](std::optional<Outcome> o) {
                    answered = true;
                    quick = std::move(o);
                  })
            .For(deps.fetchWait)
            .Wait();
        if (answered && !land(take(std::move(quick)))) return;
      }
    }
    if (current.GetNumMetrics() > 0) {
      telemetry::Sample copy = current;
      copy.Timestamp = t;
      samples.Send(std::move(copy));
    }
  }
}

}  // namespace px::aws
