#pragma once
// Reading a configuration file whole, safely: only a regular file is read, and only up to a
// size far above any real configuration, so that a FIFO, a device or a huge file named as a
// configuration file can neither hang start-up nor exhaust memory.

#include <cstddef>
#include <string>

namespace px::config {

inline constexpr std::size_t kMaxConfigFileBytes = 1 << 20;

struct FileText {
  enum class Outcome {
    kOk,           // text holds the whole content
    kCannotOpen,   // reason holds the system's text
    kNotRegular,   // a directory, FIFO, device, socket...
    kTooLarge,     // more than the limit
    kReadFailed,   // opened, but reading failed part way
  };
  Outcome outcome = Outcome::kOk;
  std::string text;
  std::string reason;
};

// Opens `path` without blocking (a FIFO with no writer must not stall the caller), checks that
// it is a regular file and reads at most `maxBytes` of it.
FileText ReadConfigText(const std::string& path, std::size_t maxBytes);

}  // namespace px::config
