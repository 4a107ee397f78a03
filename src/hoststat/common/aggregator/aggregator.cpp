/*
 * Finds an aggregator address that accepts a write, then feeds the sample queue to it while
 * mirroring the outcome of writes into a check-in status. The status handle is created before the
 * address is chosen, and a guard object marks it exited when the function is left. Probing
 * supplies the client factory and the time source, so the retry loop can run without real waiting.
 * After the sender returns, the tap is closed first and the done token is sent last.
 */
#include "hoststat/common/aggregator/aggregator.h"

#include <thread>

#include "log/log.h"

namespace px::common::aggregator {

namespace {

constexpr std::chrono::seconds kAllowance(4);
constexpr std::chrono::milliseconds kRetryPause(300);

Error probe(std::string_view address, const Probing& probing) {
  Result<std::unique_ptr<px::aggregator::Client>> c = probing.newClient(address);
  // A client that cannot be made counts as a failed probe, and so goes through the same retry rule
  // as a failed write.
  if (!c.ok()) return c.error();
  const px::aggregator::WriteResult w = (*c)->Write("");
  (void)(*c)->Close();
  return w.err;
}

// Marks the status entry exited however the task body is left.
class exitOnLeave {
 public:
  // The task body must not call Exit itself: a check-in handle throws on the second one, and a
  // throw from this destructor ends the process.
  explicit exitOnLeave(std::shared_ptr<checkin::State> s) : s_(std::move(s)) {}
  ~exitOnLeave() { s_->Exit(); }
  exitOnLeave(const exitOnLeave&) = delete;
  exitOnLeave& operator=(const exitOnLeave&) = delete;

 private:
  std::shared_ptr<checkin::State> s_;
};

}  // namespace

Probing Probing::Real() {
  return Probing{
      [](std::string_view address) { return px::aggregator::NewClient("auto", address); },
  };
}

std::optional<std::string> chooseAddress(const std::vector<std::string>& addresses,
                                         const Probing& probing) {
  // Taken once, outside the loop, so time spent on one address shortens the retries of the next.
  // Each address still gets at least one probe.
  const auto start = probing.clock->Monotonic();
  for (const std::string& address : addresses) {
    for (;;) {
      const Error err = probe(address, probing);
      if (err.ok()) {
        log::Printf("Using aggregator URI %s", address);
        return address;
      }
      // The clock is read after the probe, so a slow probe uses up the allowance too. With instant
      // probes the try at 3.9 s is followed by a pause, and the one at 4.2 s is the last.
      const bool retry = err.code() != ErrorCode::kUnimplemented &&
                         probing.clock->Monotonic() - start < kAllowance;
      if (!retry) {
        log::Warnf("Ignoring aggregator URI %s: %v", address, err);
        break;
      }
      probing.clock->SleepFor(kRetryPause);
    }
  }
  return std::nullopt;
}

void SendToAggregator(const std::vector<std::string>& addresses, bool binary,
                      const std::string& agentName,
                      std::shared_ptr<px::aggregator::SampleQueue> samples,
                      std::shared_ptr<px::aggregator::DoneQueue> done,
                      const StateFactory& startState, const Probing& probing, sampletap::Tap* tap) {
  std::shared_ptr<checkin::State> st = startState("aggregator.SendToAggregator");
  exitOnLeave state(st);
  const std::optional<std::string> address = chooseAddress(addresses, probing);
  // An empty address list ends here too. The dereferences of address below rely on Fatalf not
  // returning.
  if (!address) log::Fatalf("No valid aggregator URIs");
  // The check-in entry shows whether metrics reach the aggregator.
  auto report = [st](const Error& err) {
    if (!err.ok()) {
      st->Error(err.Text());
    } else {
      st->Ok();
    }
  };
  if (binary) {
    px::aggregator::SendFramesToAggregator(samples, nullptr, *address, agentName, log::Logger{},
                                           report, tap);
  } else {
    px::aggregator::SendToAggregator(samples, nullptr, *address, agentName, log::Logger{}, report,
                                     tap);
  }
  // The outputs beside the aggregator hear of the end before the shutdown goes on.
  if (tap) tap->Close();
  // A null done is allowed; then no token is sent.
  if (done) done->Send(chan::Unit{});
}

}  // namespace px::common::aggregator
