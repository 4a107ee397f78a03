#include <cstdio>
#include <ctime>
#include <string>

#include "awsclient/answers.h"

namespace px::awsclient {

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s) {
  std::tm tm{};
  int y, mo, d, h, mi, sec;
  char tail = 0;
  std::string text(s);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail) <
      6) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace px::awsclient
