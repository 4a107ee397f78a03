/*
 * Converts through localtime_r, which fills our own tm, not localtime's shared one.
 */
#include "platform/local_time.h"

namespace px::platform {

std::tm LocalTime(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace px::platform
