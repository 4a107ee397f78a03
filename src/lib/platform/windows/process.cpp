#include "platform/process.h"

#include <windows.h>

#include "platform/windows/windows_text.h"

namespace px::platform {

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::vector<std::string> ProcessEnvironment() { return EnvironmentUtf8(); }

std::optional<UnixRights> EffectiveUnixRights() { return std::nullopt; }

std::vector<std::string> ProcessArguments(int argc, const char* const* argv) {
  std::vector<std::string> args = CommandLineUtf8();
  // The same count as argv, or argv itself should the wide reading fail.
  if (args.empty() || static_cast<int>(args.size()) != argc) {
    args.assign(argv, argv + argc);
  }
  args.erase(args.begin(), args.begin() + (args.empty() ? 0 : 1));
  return args;
}

}  // namespace px::platform
