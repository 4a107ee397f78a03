#pragma once
// The agent as a service of the operating system. On Windows the service control manager
// starts the program, and the program's --install-service and --uninstall-service commands
// register it there (through the platform layer); elsewhere the agent always runs as a console
// program.

#include <functional>

namespace px::service {

// The name under which the agent is registered as a service.
inline constexpr const char* kServiceName = "px-hoststat";

// Runs the --install-service or --uninstall-service command when the command line starts with
// one, and ends the process with its outcome. Returns when the command line names neither.
void HandleServiceCommand(int argc, char** argv);

// Runs the agent. Started by the service control manager, the agent runs as its service: a
// stop, shutdown or pre-shutdown request stops it as Ctrl+C does, and its exit code is
// reported when the process ends. Started from a console, it runs the agent as it is.
// The agent ends the process itself; Run returns only if it returns.
void Run(const std::function<void()>& agent);

}  // namespace px::service
