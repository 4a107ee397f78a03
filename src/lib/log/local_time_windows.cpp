/*
 * Converts through localtime_s, whose Windows form takes the result first.
 */
#include "log/local_time.h"

namespace px::log {

std::tm LocalTime(std::time_t secs) {
  std::tm tm{};
  localtime_s(&tm, &secs);
  return tm;
}

}  // namespace px::log
