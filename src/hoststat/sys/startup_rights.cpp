// The start-up check of the agent's rights: on Windows an elevated administrator with the
// debug privilege; on Linux root, or the capabilities it needs.

#include "hoststat/sys/host_facts.h"
#include "hoststat/sys/linux_rights.h"
#include "log/log.h"
#include "platform/process.h"

namespace px::sys {

void CheckStartupRights() {
  const auto rights = platform::EffectiveUnixRights();
  if (!rights) {
    CheckStartupPrivileges();
    return;
  }
  for (const RightsLine& l : LinuxRightsLines(rights->euid, rights->capabilities)) {
    if (l.warn) {
      log::Warnln(l.text);
    } else {
      log::Println(l.text);
    }
  }
}

}  // namespace px::sys
