#pragma once
// How the agent starts its tasks. Every task is a detached thread of its own; what differs is
// what happens to an unexpected failure that escapes it:
//   - Robust: the robust runner logs it and runs the body again, within the agent's failure
//     rate (robust-rate, robust-timeout);
//   - Ordinary: the task is one the agent cannot do without and that is not restarted (the
//     signal handler, host variables, the cloud tasks): the failure is logged with the task's
//     name and ends the process with exit code 125, so that the supervisor starts it afresh.
// A paced task also keeps a status entry in the check-in table and a subscription at the
// ticker, both left on every way out, so that the ticker's finish signal proves it is done.

#include <functional>
#include <memory>
#include <string>

#include "core/chan/chan.h"
#include "core/polytick/polytick.h"
#include "hoststat/checkin/state.h"
#include "robustly/robustly.h"

namespace px::hoststat {

enum class Restart { Robust, Ordinary };

// Leaves a subscription on every way out of a task, so that a task that fails or returns no
// longer holds back the ticker's finish signal.
struct Unsubscribe {
  std::shared_ptr<polytick::Subscriber> sub;
  ~Unsubscribe() { sub->Unsubscribe(); }
};

// One pass loop of a paced task: runs until the tick queue is closed.
using PacedWork = std::function<void(chan::Chan<polytick::Tick>& ticks, checkin::State& state)>;

class Launcher {
 public:
  explicit Launcher(robustly::RunOptions runOptions);

  // Starts `body` under the robust runner with the agent's run options.
  void Robust(std::function<void()> body) const;

  // Starts `body` as the whole of a task that is not restarted; `task` names it in the fatal
  // line of a failure.
  static void Ordinary(const std::string& task, std::function<void()> body);

  // Starts a paced task: registers the status entry `statusName`, subscribes to `ticker` as
  // `subscription` and runs `work` with the tick queue and the status entry; when the work
  // returns (or fails) the subscription is left and the status entry marked exited. A robust
  // task registers and subscribes afresh on each run of its body.
  void Paced(Restart restart, std::shared_ptr<polytick::Ticker> ticker,
             const std::string& statusName, const std::string& subscription, PacedWork work) const;

 private:
  std::shared_ptr<const robustly::RunOptions> runOptions_;
};

}  // namespace px::hoststat
