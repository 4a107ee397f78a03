#pragma once
// The agent's own process: its ID, environment and command line, in UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace px::platform {

int ProcessId();

// NAME=value entries, in the order the platform keeps them.
std::vector<std::string> ProcessEnvironment();

// The arguments after the program name: main's argv, or on Windows the wide command line that
// argv was made from (argv itself is in the ANSI code page there).
std::vector<std::string> ProcessArguments(int argc, const char* const* argv);

// The process's effective user and capability set (bit n = capability n), where the platform
// has them (Linux); nothing on Windows, whose rights are those of its token (w32).
struct UnixRights {
  std::uint32_t euid = 0;
  std::uint64_t capabilities = 0;
};
std::optional<UnixRights> EffectiveUnixRights();

}  // namespace px::platform
