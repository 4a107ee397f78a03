#pragma once
// The local calendar time of a moment, by the platform's thread-safe conversion (the POSIX and
// Windows back-ends are chosen in CMake).

#include <ctime>

namespace px::log {

std::tm LocalTime(std::time_t secs);

}  // namespace px::log
