#pragma once
// The agent's stop: on the first standard signal, drain the pipeline (the shutdown routine)
// and send the shutdown event in parallel under one 5.5-second deadline, then write one line
// that says how both ended and end the process with exit code 0.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "core/signals/signals.h"

namespace px::hoststat::signals {

using px::signals::Signal;

// Where the shutdown routine says which step it waits in; read by the handler on a time-out.
class Progress {
 public:
  void Set(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    text_ = std::move(text);
  }
  std::string Get() const {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;  // guarded by mu_
};

// Drains the pipeline; true when every step completed.
using ShutdownRoutine = std::function<bool(Signal, Progress&)>;
// Sends the shutdown event with the given message and logs its own outcome.
using ShutdownEventSender = std::function<void(const std::string& message)>;

struct StopSettings {
  std::string agentName;
  std::string version;
  ShutdownEventSender sendEvent;
  ShutdownRoutine routine;  // may be empty
  // What a routine that has not finished by the deadline leaves undelivered (the readings still
  // queued), logged as a warning before the exit line; may be empty.
  std::function<std::string()> undelivered;
  std::chrono::milliseconds deadline{5500};
};

// Runs one stop for signal s and returns the exit line, e.g.
// "px-hoststat version 1.7.919 exiting on interrupt [event:sent] [extra:clean]".
std::string Stop(Signal s, const StopSettings& settings);

// The line logged for a signal that is ignored, e.g. "ignoring signal SIGUSR1 (user defined
// signal 1): the agent stops only on SIGINT, SIGTERM or SIGHUP".
std::string IgnoredLine(Signal s);

// Listens for the standard signals; on the first stop signal runs Stop, logs its line at INFO
// and ends the process with exit code 0; logs IgnoredLine at INFO for each ignored one. Never
// returns.
[[noreturn]] void HandleStandardSignals(StopSettings settings);

}  // namespace px::hoststat::signals
