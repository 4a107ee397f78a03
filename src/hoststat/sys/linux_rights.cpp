#include "hoststat/sys/linux_rights.h"

#include "base/format.h"

namespace px::sys {
namespace {

// Capability numbers (linux/capability.h); spelled here so that this part builds anywhere.
constexpr int kCapDacReadSearch = 2;
constexpr int kCapSysPtrace = 19;

}  // namespace

std::vector<RightsLine> LinuxRightsLines(std::uint32_t euid, std::uint64_t capEff) {
  if (euid == 0) {
    return {{false, "running as root: every process, mount point and /proc file can be read"}};
  }
  const bool ptrace = (capEff >> kCapSysPtrace) & 1;
  const bool dacRead = (capEff >> kCapDacReadSearch) & 1;
  if (ptrace && dacRead) {
    return {{false, Sprintf("running as non-root user %d with CAP_SYS_PTRACE and "
                            "CAP_DAC_READ_SEARCH: every process, mount point and /proc file "
                            "can be read",
                            euid)}};
  }
  std::vector<RightsLine> out;
  if (!ptrace) {
    out.push_back({true, Sprintf("running as non-root user %d without CAP_SYS_PTRACE: other "
                                 "users' processes are counted without their I/O and under "
                                 "their 15-character kernel names instead of their program names",
                                 euid)});
  }
  if (!dacRead) {
    out.push_back({true, Sprintf("running as non-root user %d without CAP_DAC_READ_SEARCH: mount "
                                 "points under directories closed to this user are left out of "
                                 "the disk space, and /proc files closed to it are not read",
                                 euid)});
  }
  return out;
}

}  // namespace px::sys
