#pragma once
// The profiling request "<kind>/<interval>", as in cpu/30s.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::prof {

struct Request {
  std::string kind;
  std::chrono::nanoseconds interval{0};
};

// The shortest interval a request may ask for.
inline constexpr std::chrono::nanoseconds kMinInterval = std::chrono::seconds(1);

// The kinds a request may name.
bool KnownKind(std::string_view kind);

Result<Request> ParseOption(std::string_view option);

}  // namespace px::prof
