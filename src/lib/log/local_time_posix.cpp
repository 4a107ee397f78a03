/*
 * Converts through localtime_r, which fills the caller's tm, not shared storage.
 */
#include "log/local_time.h"

namespace px::log {

std::tm LocalTime(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace px::log
