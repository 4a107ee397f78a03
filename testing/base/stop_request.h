#pragma once
// The requests to stop that a system sends a process, raised by a test at its own process.

#include <span>

namespace px::testing {

struct StopRequest {
  const char* label;  // "SIGTERM", "Ctrl+C"
  const char* told;   // the name the agent gives it ("terminated", "interrupt")
  // Raises the request at this process. On Windows the process first gets a console of its
  // own, so that the event reaches no other program sharing the console it started with.
  void (*raise)();
  // False for a request Wine cannot raise (Ctrl+Break: Wine generates no such event).
  bool raisedByWine = true;
};

// Every stop request of this system.
std::span<const StopRequest> StopRequests();

}  // namespace px::testing
