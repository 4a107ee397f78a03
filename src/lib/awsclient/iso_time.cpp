// UTC times as AWS writes them, with the calendar of <chrono> (no C library time zone calls,
// which differ between platforms).

#include <cstdio>
#include <string>

#include "awsclient/answers.h"

namespace px::awsclient {

namespace {

// Reads exactly `n` digits at `at`.
bool digits(std::string_view s, std::size_t& at, int n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (int i = 0; i < n; i++) {
    char c = s[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += n;
  return true;
}

bool expect(std::string_view s, std::size_t& at, std::string_view one_of) {
  if (at >= s.size() || one_of.find(s[at]) == std::string_view::npos) return false;
  at++;
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  std::size_t at = 0;
  if (!digits(s, at, 4, y) || !expect(s, at, "-") || !digits(s, at, 2, mo) || !expect(s, at, "-") ||
      !digits(s, at, 2, d) || !expect(s, at, "Tt") || !digits(s, at, 2, h) || !expect(s, at, ":") ||
      !digits(s, at, 2, mi) || !expect(s, at, ":") || !digits(s, at, 2, sec)) {
    return std::nullopt;
  }
  // Fractions of a second are read and dropped: whole seconds are all the agent uses.
  if (at < s.size() && s[at] == '.') {
    std::size_t first = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
    if (at == first) return std::nullopt;
  }
  // The zone: Z for UTC, or an offset from it that is taken off to give UTC. A time without
  // a zone names no instant and is refused.
  minutes offset{0};
  if (expect(s, at, "Zz")) {
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int sign = s[at++] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, at, 2, oh) || !expect(s, at, ":") || !digits(s, at, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = minutes(sign * (oh * 60 + om));
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // The clock counts finer than seconds in 64 bits, which reach only a few centuries either
  // side of 1970: a time outside them (year 2826, say) is refused rather than wrapped around.
  const sys_seconds t = sys_days(date) + hours(h) + minutes(mi) + seconds(sec) - offset;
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
  std::snprintf(buf, sizeof buf,
                compact ? "%04d%02u%02uT%02d%02d%02dZ" : "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buf;
}

}  // namespace px::awsclient
