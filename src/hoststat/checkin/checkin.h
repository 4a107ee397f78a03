#pragma once
// The task-status table and the agent's check-in.
//
// Every long-running task keeps a status handle (Start); the process-wide table holds the
// latest state of every task. About once a minute, at a host-specific second, the agent checks
// in with its own status and the table. The startup and shutdown events are sent from here too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/polytick/polytick.h"
#include "core/ts/ts.h"
#include "hoststat/checkin/state.h"

namespace px::api_client {
class Client;
struct AgentTaskStatus;
}  // namespace px::api_client

namespace px::checkin {

// Fills the status template: pid, version, start time, the build identifier taken from the
// build description (the part after its last space when that space is not the first
// character), the client and the agent name.
void Setup(const std::string& agentName, const std::string& version,
           const std::string& buildDescription, std::shared_ptr<api_client::Client> client);

// Writes the task's table entry with the current time and returns the status stored
// ("Exited" becomes "ExitedOK", "ExitedWarn" or "Exited" after the status before).
std::string Update(const std::string& task, const std::string& status, const std::string& event);

// A handle for a task; stores "Started". With a time-out above 0 a watchdog marks the task
// "Timeout" when it changes no state for that long.
std::shared_ptr<State> Start(const std::string& name);
std::shared_ptr<State> StartWithTimeout(const std::string& name, std::chrono::milliseconds timeout);

// Calls Exit() on the handle when the scope is left, by whatever path: on every way out of a
// task's function. During unwinding by an exception, "Error" is stored first.
class ExitOnLeave {
 public:
  explicit ExitOnLeave(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ~ExitOnLeave() { s_->Exit(); }
  ExitOnLeave(const ExitOnLeave&) = delete;
  ExitOnLeave& operator=(const ExitOnLeave&) = delete;

 private:
  std::shared_ptr<State> s_;
};

// A copy of the table, for tests and the check-in body.
std::vector<api_client::AgentTaskStatus> Table();

// One check-in.
void Send(std::uint64_t hostId);

// The periodic check-in task: sends on the first tick, then on the first tick at or after a
// host-specific second of the next minute, until the tick queue is closed. A tick long before
// the awaited second (the wall clock was set back) sends at once. When `stop` closes (the
// ticker's stop signal) during a check-in, the loop returns without waiting for the request.
// The clock's wall time times the next check-in.
void SendLoop(std::uint64_t hostId, chan::Chan<polytick::Tick>& ticks,
              chan::Chan<chan::Unit>* stop = nullptr, clock::Clock& clock = clock::Real());

// The next check-in second after now: now raised to a whole minute, then a second within that
// minute that depends on the minute and the host ID.
std::uint32_t NextCheckin(std::uint32_t now, std::uint64_t hostId);

void SendStartupEvent(api_client::Client& client, std::uint64_t hostId,
                      const std::string& agentName, const std::string& version);
void SendShutdownEvent(api_client::Client& client, std::uint64_t hostId,
                       const std::string& message);

// Forgets the table and template (tests only).
void ResetForTest();

}  // namespace px::checkin
