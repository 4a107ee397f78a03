/*
 * Turns a task body into a detached thread under either the robust runner or the panic catcher; a
 * paced body is first wrapped with its status entry and subscription, then takes one of those two
 * ways.
 */
#include "hoststat/main/launcher.h"

#include <thread>

#include "hoststat/checkin/checkin.h"
#include "hoststat/common/fatal.h"

namespace px::hoststat {

Launcher::Launcher(robustly::RunOptions runOptions)
    : runOptions_(std::make_shared<const robustly::RunOptions>(std::move(runOptions))) {}

void Launcher::Robust(std::function<void()> body) const {
  // The copied pointer keeps the options alive for a thread that outlives the launcher.
  std::thread([ro = runOptions_, body = std::move(body)] { robustly::Run(body, *ro); }).detach();
}

void Launcher::Ordinary(const std::string& task, std::function<void()> body) {
  std::thread([task, body = std::move(body)] { common::CatchTaskPanic(task, body); }).detach();
}

void Launcher::Paced(Restart restart, std::shared_ptr<polytick::Ticker> ticker,
                     const std::string& statusName, const std::string& subscription,
                     PacedWork work) const {
  auto body = [ticker = std::move(ticker), statusName, subscription, work = std::move(work)] {
    auto st = checkin::Start(statusName);
    checkin::ExitOnLeave exitGuard(st);
    // Destroyed before exitGuard, so the subscription is left before the entry is marked exited.
    Unsubscribe unsub{ticker->Subscribe(subscription)};
    work(unsub.sub->C(), *st);
  };
  if (restart == Restart::Robust) {
    Robust(std::move(body));
  } else {
    Ordinary(statusName, std::move(body));
  }
}

}  // namespace px::hoststat
