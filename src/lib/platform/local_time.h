#pragma once
// The local calendar time of a moment, by the platform's thread-safe conversion.

#include <ctime>

namespace px::platform {

std::tm LocalTime(std::time_t secs);

}  // namespace px::platform
