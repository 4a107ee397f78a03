#pragma once
// The agent's rights on a Linux host, in the host's own terms: root, or a user with the two
// capabilities that let a metrics reader see everything (what the packaged unit grants).

#include <cstdint>
#include <string>
#include <vector>

namespace px::sys {

struct RightsLine {
  bool warn = false;  // WARN when true, INFO otherwise
  std::string text;
};

// What start-up logs for a process with effective user `euid` and effective capability set
// `capEff` (bit n = capability n): one INFO line when nothing is missing, otherwise one WARN
// line per missing capability saying what is lost without it.
std::vector<RightsLine> LinuxRightsLines(std::uint32_t euid, std::uint64_t capEff);

}  // namespace px::sys
