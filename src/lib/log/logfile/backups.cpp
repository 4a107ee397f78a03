/*
 * Converts between points in time, backup names and directory entries for a log file. backupInfo
 * is the shared form: backupTimestamp fills its text part, backupName joins it to the file name,
 * and listBackups parses it back, so its pattern must keep accepting what the other two produce.
 */
#include "log/logfile/backups.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <system_error>

namespace px::log::logfile {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string backupTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Flooring drops the seconds: 12:05:00 and 12:05:59 give the same stamp, which is why an index
  // is needed.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(floor<minutes>(t - day));
  char buf[32];
  int n =
      std::snprintf(buf, sizeof buf, "%04d%02u%02u.%02d%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string backupName(const std::string& fileName, const backupInfo& b) {
  std::string name = fileName + "." + b.timestamp;
  if (b.index > 0) name += "." + std::to_string(b.index);
  return name;
}

std::vector<backupInfo> listBackups(const std::string& fileName) {
  static const std::regex kSuffix(R"(^[0-9]{8}\.[0-9]{4}(?:\.[0-9]+)?$)");
  std::vector<backupInfo> found;
  fs::path file = PathOf(fileName);
  fs::path dir = file.parent_path();
  // A bare name such as app.log has no parent path, so the current directory is scanned.
  if (dir.empty()) dir = ".";
  // The directory is scanned and the log's own name compared literally, so that a file name
  // holding pattern characters such as '[' or '*' cannot match other files.
  const std::string prefix = Utf8Of(file.filename()) + ".";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = Utf8Of(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    if (!std::regex_match(rest, kSuffix)) continue;
    backupInfo b;
    b.timestamp = rest.substr(0, 13);
    if (rest.size() > 13) {
      // Offset 13 is the dot after the stamp, so "20240301.1205.12" gives index 12.
      const char* first = rest.data() + 14;
      const char* last = rest.data() + rest.size();
      auto [ptr, err] = std::from_chars(first, last, b.index);
      if (err != std::errc() || ptr != last) continue;
    }
    found.push_back(std::move(b));
  }
  // Stamps run from year to minute at fixed width, so text order is time order; indexes compare as
  // numbers, putting 10 ahead of 9.
  std::sort(found.begin(), found.end(), [](const backupInfo& a, const backupInfo& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.index > b.index;
  });
  return found;
}

}  // namespace px::log::logfile
