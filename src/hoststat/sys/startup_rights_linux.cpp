// The start-up check of the agent's rights on Linux: root, or the capabilities it needs.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hoststat/sys/host_facts.h"
#include "hoststat/sys/linux_rights.h"
#include "log/log.h"

namespace px::sys {
namespace {

// The effective capability set; none when the system does not say.
std::uint64_t effectiveCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return 0;
  return data[0].effective | (static_cast<std::uint64_t>(data[1].effective) << 32);
}

}  // namespace

void CheckStartupRightsLinux() {
  for (const RightsLine& l :
       LinuxRightsLines(static_cast<std::uint32_t>(::geteuid()), effectiveCapabilities())) {
    if (l.warn) {
      log::Warnln(l.text);
    } else {
      log::Println(l.text);
    }
  }
}

void CheckStartupRights() { CheckStartupRightsLinux(); }

}  // namespace px::sys
