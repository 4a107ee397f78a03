// UTC times as AWS writes them, with the calendar of <chrono> (no C library time zone calls,
// which differ between platforms).

#include <cstdio>
#include <string>

#include "awsclient/answers.h"

namespace px::awsclient {

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s) {
  int y, mo, d, h, mi, sec;
  std::string text(s.substr(0, 64));
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60) {
    return std::nullopt;
  }
  // The clock counts finer than seconds in 64 bits, which reach only a few centuries either
  // side of 1970: a time outside them (year 2826, say) is refused rather than wrapped around.
  const sys_seconds t = sys_days(date) + hours(h) + minutes(mi) + seconds(sec);
  if (t < ceil<seconds>(system_clock::time_point::min()) ||
      t > floor<seconds>(system_clock::time_point::max())) {
    return std::nullopt;
  }
  return time_point_cast<system_clock::duration>(t);
}

std::string FormatIsoTime(std::chrono::system_clock::time_point t, bool compact) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day date(day);
  hh_mm_ss<seconds> time(secs - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, compact ? "%04d%02u%02uT%02d%02d%02dZ" : "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

}  // namespace px::awsclient
