#include "platform/windows/windows_text.h"
#include "config/process_env.h"

namespace px::config {

std::vector<std::string> processEnvironment() { return EnvironmentUtf8(); }

std::vector<std::string> processArguments(int argc, const char* const* argv) {
  std::vector<std::string> args = CommandLineUtf8();
  // The same count as argv, or argv itself should the wide reading fail.
  if (args.empty() || static_cast<int>(args.size()) != argc) {
    args.assign(argv, argv + argc);
  }
  args.erase(args.begin(), args.begin() + (args.empty() ? 0 : 1));
  return args;
}

}  // namespace px::config
