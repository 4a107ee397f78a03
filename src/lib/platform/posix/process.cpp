/*
 * Answers questions about the running process: its id, environment, effective rights and
 * arguments. Each call stands alone and returns its own copy.
 */
#include "platform/process.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace px::platform {

int ProcessId() { return static_cast<int>(::getpid()); }

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; e++) env.emplace_back(*e);
  return env;
}

std::optional<UnixRights> EffectiveUnixRights() {
  UnixRights r;
  r.euid = static_cast<std::uint32_t>(::geteuid());
  // The effective capability set; none when the system does not say.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) == 0) {
    // Two 32-bit words make one 64-bit set: bit 3 of data[1] becomes bit 35.
    r.capabilities = data[0].effective | (static_cast<std::uint64_t>(data[1].effective) << 32);
  }
  return r;
}

std::vector<std::string> ProcessArguments(int argc, const char* const* argv) {
  // Leaves out argv[0]; with an argc of 0 the range is empty instead of starting past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace px::platform
