#pragma once
// The agent's task table: one long-running task per collector, the check-in loop and the
// aggregator sender, each a thread of its own.

#include <functional>
#include <string>

#include "api-client/records.h"
#include "core/polytick/polytick.h"
#include "hoststat/checkin/state.h"
#include "hoststat/main/startup.h"
#include "hoststat/options/options.h"

namespace px::hoststat {

class Tasks {
 public:
  Tasks(const options::Options& o, const Pipeline& p) : o_(o), p_(p) {}

  // Rows 1 to 6: check-in loop, aggregator sender and the agent's own metrics.
  void StartAlwaysOn();
  // Rows 7 to 14: the system collectors.
  void StartSystemCollectors();
  // Row 15: the fault tracker, sharing fault files with the family's other agents.
  void StartFaultTracker();
  // Row 16: event detection between `samples` and `samplesOut`; the shutdown waits for it from
  // now on.
  void StartEventDetection();
  // Row 17: EC2 CloudWatch metrics, an ordinary task. Waits until the task knows the
  // instance type and returns it; empty when there is none (not on EC2).
  std::string StartCloudWatch();
  // Row 18: EC2 tag synchronisation, an ordinary task.
  void StartCloudTags();
  // Beside the rows, when remote-write-url is set: remote write of every sample the aggregator
  // sender sends, and its self-metrics.
  void StartRemoteWrite();

 private:
  // A paced task under the robust runner: status entry `statusName`, subscription
  // `subscription`, `work` run with the tick queue and the status handle; the subscription is
  // left and the status entry marked exited on every way out.
  void goPaced(const std::string& statusName, const std::string& subscription,
               std::function<void(chan::Chan<polytick::Tick>&, checkin::State&)> work);

  const options::Options& o_;
  Pipeline p_;
  // Stall episodes as they open, from event detection to the fault tracker.
  std::shared_ptr<chan::Chan<api_client::Event>> faultsToSend_;
};

// Logs the operating system and its version, and warns when the agent lacks administrator
// rights or the debug privilege.
void logHostFacts();

}  // namespace px::hoststat
