#pragma once
// The most a configuration file may hold: far above any real configuration, so that a huge
// file named as one can neither hang start-up nor exhaust memory.

#include <cstddef>

namespace px::config {

inline constexpr std::size_t kMaxConfigFileBytes = 1 << 20;

}  // namespace px::config
