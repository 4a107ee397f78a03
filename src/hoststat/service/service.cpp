/*
 * Hands one service identity to the platform layer both for the install and uninstall commands and
 * for running, so that both use the same name.
 */
#include "hoststat/service/service.h"

#include "platform/service.h"

namespace px::service {

namespace {

platform::ServiceIdentity identity() {
  return {.name = kServiceName,
          .displayName = "Pelorix px-hoststat",
          .description = "Pelorix host metrics agent: sends this host's operating-system metrics.",
          .homeFolder = "Pelorix"};
}

}  // namespace

// The arguments go unused here: the platform call receives only the identity.
void HandleServiceCommand(int, char**) { platform::HandleServiceCommand(identity()); }

void Run(const std::function<void()>& agent) { platform::RunAsService(identity(), agent); }

}  // namespace px::service
