#include "hoststat/prof/option.h"

#include <array>

#include "base/format.h"
#include "config/literals.h"

namespace px::prof {
namespace {

// The duration parser's error in the words operators know from other duration options.
std::string durationError(std::string_view text) {
  bool onlyNumber = !text.empty() && text.find_first_not_of("0123456789.+-") == std::string::npos;
  return Sprintf(onlyNumber ? "time: missing unit in duration %q" : "time: invalid duration %q",
                 std::string(text));
}

}  // namespace

bool KnownKind(std::string_view kind) {
  static constexpr std::array<std::string_view, 6> kKinds = {"cpu",   "heap",    "block",
                                                             "mutex", "threads", "threadcreate"};
  for (auto k : kKinds) {
    if (k == kind) return true;
  }
  return false;
}

Result<Request> ParseOption(std::string_view option) {
  auto slash = option.find('/');
  if (slash == std::string_view::npos || option.find('/', slash + 1) != std::string_view::npos) {
    return Errorf("prof: option '%s' isn't type/duration", std::string(option));
  }
  std::string_view kind = option.substr(0, slash);
  std::string_view interval = option.substr(slash + 1);
  std::int64_t nanos = 0;
  if (config::ParseDuration(interval, &nanos) != config::ParseStatus::kOk) {
    return Errorf("prof: bad duration in option '%s': %v", std::string(option),
                  durationError(interval));
  }
  // Each interval ends in an upload and a log line: a shorter one (zero and negative ones
  // included) would flood the API and the log, so it is refused like any other bad value.
  if (nanos < kMinInterval.count()) {
    return Errorf("prof: bad duration in option '%s': an interval must be at least 1s",
                  std::string(option));
  }
  if (!KnownKind(kind)) {
    return Errorf("prof: bad profile type in option '%s'", std::string(option));
  }
  return Request{std::string(kind), std::chrono::nanoseconds(nanos)};
}

}  // namespace px::prof
