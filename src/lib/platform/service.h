#pragma once
// The program as a service of the operating system's service manager. On Windows the service
// control manager starts the program, and the program's --install-service and
// --uninstall-service commands register it there; elsewhere the program always runs as a
// console program.

#include <functional>
#include <string>

namespace px::platform {

// Who the program is to the service manager.
struct ServiceIdentity {
  std::string name;         // the service's name, also that of its options file (name.conf)
  std::string displayName;  // what the manager shows
  std::string description;  // the manager's longer text about it
  std::string homeFolder;   // under the machine's program data: options file, logs, lock
};

// Runs the --install-service or --uninstall-service command when the command line starts with
// one, and ends the process with its outcome. Returns when the command line names neither.
void HandleServiceCommand(const ServiceIdentity& id);

// Runs the program. Started by the service manager, it runs as the service: a stop, shutdown
// or pre-shutdown request raises the interrupt signal as Ctrl+C does, and its exit code is
// reported when the process ends. Started from a console, it runs `program` as it is.
void RunAsService(const ServiceIdentity& id, const std::function<void()>& program);

}  // namespace px::platform
