#pragma once
// The agent's long-running tasks beside start-up: the check-in loop, the aggregator sender,
// the agent's own metrics, the collectors of the collector table, the fault tracker, event
// detection and the cloud tasks. Start-up calls the groups in the order below; each group
// relies on what the ones before it started.

#include <memory>
#include <string>

#include "api-client/records.h"
#include "hoststat/main/collector_table.h"
#include "hoststat/main/launcher.h"
#include "hoststat/main/startup.h"
#include "hoststat/options/options.h"

namespace px::hoststat {

class Tasks {
 public:
  Tasks(const options::Options& o, const Pipeline& p, const Launcher& launch)
      : o_(o), p_(p), launch_(launch) {}

  // The tasks of both modes: check-in loop, aggregator sender, the agent's own metrics and
  // the collectors enabled Always.
  void StartAlwaysOn();
  // The collectors enabled only with system metrics on.
  void StartSystemCollectors();
  // The fault tracker, sharing fault files with the family's other agents.
  void StartFaultTracker();
  // Event detection between `samples` and `samplesOut`; the shutdown waits for it from now
  // on. After the fault tracker, whose inbound queue it writes.
  void StartEventDetection();
  // EC2 CloudWatch metrics, an ordinary task. Waits until the task knows the instance type and
  // returns it; empty when there is none (not on EC2).
  std::string StartCloudWatch();
  // EC2 tag synchronisation, an ordinary task.
  void StartCloudTags();
  // Beside the rows, when remote-write-url is set: remote write of every sample the aggregator
  // sender sends, and its self-metrics.
  void StartRemoteWrite();

 private:
  // Starts the table's rows with this enabling, each writing to the queue its row names.
  void startCollectors(Enabled enabled);

  const options::Options& o_;
  Pipeline p_;
  const Launcher& launch_;
  // Stall episodes as they open, from event detection to the fault tracker.
  std::shared_ptr<chan::Chan<api_client::Event>> faultsToSend_;
};

// Logs the operating system and its version, and warns when the agent lacks administrator
// rights or the debug privilege.
void logHostFacts();

}  // namespace px::hoststat
