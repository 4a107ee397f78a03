#include "platform/local_time.h"

namespace px::platform {

std::tm LocalTime(std::time_t secs) {
  std::tm tm{};
  localtime_s(&tm, &secs);
  return tm;
}

}  // namespace px::platform
