/*
 * Turns the per-second answers of named detectors into fault episodes and forwards these to
 * queues. Each observation goes to every detector, and record() keeps at most one open episode per
 * detector name in ongoing_. A copy goes to the unrecorded list on opening, and the finished
 * episode moves to the ended list on the first quiet update or in EndAll. Owners drain both lists
 * and pass them to ForwardFaults.
 */
#include "afd/afd.h"

#include <algorithm>

#include "afd/detector/pile_up/pile_up.h"
#include "afd/detector/stall/stall.h"
#include "core/uuid/uuid.h"
#include "log/log.h"

namespace px::afd {

namespace {

void appendKeepingNewest(std::vector<api_client::Event>& list, api_client::Event e) {
  list.push_back(std::move(e));
  // A sixteenth entry pushes out the oldest, so an owner that does not take for long loses early
  // episodes, not recent ones.
  if (list.size() > kMaxPendingFaults) list.erase(list.begin());
}

}  // namespace

std::pair<std::string, std::string> splitDetectorAndConfigNames(const std::string& name) {
  const auto colon = name.find(':');
  // A second colon makes the whole name the kind, so "stall:disk:x" matches no detector and is
  // refused.
  if (colon == std::string::npos || name.find(':', colon + 1) != std::string::npos) {
    return {name, ""};
  }
  return {name.substr(0, colon), name.substr(colon + 1)};
}

Result<std::unique_ptr<detector::Detector>> createDetector(const std::string& name) {
  auto [kind, config] = splitDetectorAndConfigNames(name);
  if (kind == "stall") {
    // Any config other than "disk", including none, selects the general one.
    const stall::Config& c = config == "disk" ? stall::kDiskConfig : stall::kGeneralConfig;
    return std::unique_ptr<detector::Detector>(std::make_unique<stall::Detector>(c));
  }
  if (kind == "pile-up") {
    return std::unique_ptr<detector::Detector>(std::make_unique<pile_up::Detector>());
  }
  return Errorf("afd: unknown detector %q", name);
}

api_client::Event generateEvent(const Fault& f, std::uint32_t second) {
  api_client::Event e;
  e.Start = second;
  e.UUID = uuid::Rand();
  e.Duration = f.Duration;
  e.Score = f.Severity;
  return e;
}

Error FaultDetector::Register(const std::vector<std::string>& names) {
  // Built aside so that an unknown name returns before detectors_ is touched.
  std::map<std::string, std::unique_ptr<detector::Detector>> fresh;
  for (const auto& name : names) {
    auto d = createDetector(name);
    if (!d.ok()) return d.error();
    fresh[name] = std::move(*d);
  }
  detectors_ = std::move(fresh);
  return {};
}

bool FaultDetector::AddObservation(double throughput, double concurrency, std::uint32_t second) {
  bool faulted = false;
  for (auto& [name, det] : detectors_) {
    // record() stands left of the || so that it runs for every detector; the other way round, the
    // first fault would skip the rest.
    faulted = record(name, det->Update(throughput, concurrency), second) || faulted;
  }
  return faulted;
}

bool FaultDetector::AddStuck(double inFlight, std::uint32_t second) {
  bool faulted = false;
  for (auto& [name, det] : detectors_)
    faulted = record(name, det->Stuck(inFlight), second) || faulted;
  return faulted;
}

bool FaultDetector::record(const std::string& name, std::optional<Fault> f, std::uint32_t second) {
  auto ongoing = ongoing_.find(name);
  if (!f) {
    if (ongoing != ongoing_.end()) {
      appendKeepingNewest(ended_, std::move(ongoing->second));
      ongoing_.erase(ongoing);
    }
    return false;
  }
  if (ongoing != ongoing_.end()) {
    ongoing->second.Score = std::max(ongoing->second.Score, f->Severity);
    ongoing->second.Duration += 1;
    return true;
  }
  // Detectors leave Duration at 0; the opening second counts as 1.
  f->Duration = 1;
  api_client::Event e = generateEvent(*f, second);
  e.Category = name;
  // Both copies share one UUID, which ties the opened event to the ended one.
  ongoing_.emplace(name, e);
  appendKeepingNewest(unrecorded_, std::move(e));
  return true;
}

void FaultDetector::EndAll() {
  for (auto& [name, e] : ongoing_) appendKeepingNewest(ended_, std::move(e));
  ongoing_.clear();
}

bool FaultDetector::ForwardFaults(std::vector<api_client::Event> list,
                                  chan::Chan<api_client::Event>& queue,
                                  const std::string& destination,
                                  const std::function<void(api_client::Event&)>& fill) {
  if (list.empty()) return true;
  // The empty list has returned already, so this never divides by zero; three events get about 166
  // ms each.
  const auto share =
      std::chrono::nanoseconds(kForwardBudget) / static_cast<std::int64_t>(list.size());
  bool all = true;
  for (auto& e : list) {
    fill(e);
    if (!queue.SendFor(e, share)) {
      log::Warnf("unable to send fault event %v to %s", e.UUID, destination);
      all = false;
    }
  }
  return all;
}

}  // namespace px::afd
