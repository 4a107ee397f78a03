#pragma once
// The host's memory figures as the kernel gives them, for tests that compare a reading of the
// agent's with the source.

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace px::testing {

// The field `key` ("MemTotal") of a file in the form of /proc/meminfo, in bytes; nothing when
// the file or the field is not there.
inline std::optional<double> MeminfoBytes(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string k;
    double kib;
    if (f >> k >> kib && k == key + ":") return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace px::testing
