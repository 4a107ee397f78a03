#pragma once
// The EC2 CloudWatch task: on an EC2 instance, the instance's CPU credit metrics join the
// agent's stream. Once a minute, at a second of its own per host, it fetches the latest
// one-minute statistics; every second in between it re-sends them stamped with that second.
// It also hands the instance type to start-up, which publishes it as a host variable.
//
// The CloudWatch calls run beside the tick loop, so a slow or retried answer never holds up
// the one-second rhythm: until it lands, the loop keeps re-sending the values it has. A cycle
// that fails (throttling, a reset connection) is reported and tried again at the next one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "awsclient/client.h"
#include "base/error.h"
#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "hoststat/aws/identity.h"
#include "hoststat/checkin/state.h"

namespace px::aws {

inline constexpr char kNamespace[] = "AWS/EC2";
inline constexpr char kMetricPrefix[] = "aws";

// What the task reaches AWS through; tests hand in fakes.
struct MonitorDeps {
  std::function<Result<IdentityDocument>()> getIdentity;
  // The CloudWatch client of a region, once the credential chain gave a set.
  std::function<Result<std::shared_ptr<awsclient::CloudWatchAPI>>(const std::string& region)>
      openCloudWatch;
  std::function<std::string()> examineEnvVars;
  // How long the tick that starts a fetch waits for its answer before it re-sends the values
  // it has; below a second, so that the next tick finds the task ready.
  std::chrono::milliseconds fetchWait{500};
};

// The real ones: the metadata service and the credential chain of the process's environment.
MonitorDeps DefaultMonitorDeps();

// Runs until `ticks` is closed or the instance turns out to have nothing to fetch (no
// identity, no credentials, no metrics of the instance, neither target metric). The instance
// type goes to `instanceType` (when not empty), which is closed on every way out.
void MonitorEC2(chan::Chan<telemetry::Sample>& samples, chan::Chan<std::string>& instanceType,
                std::uint64_t host, chan::Chan<polytick::Tick>& ticks, checkin::State& state,
                const MonitorDeps& deps = DefaultMonitorDeps());

// The credential error text without the client's boilerplate.
std::string CleanSessionError(std::string text);

}  // namespace px::aws
