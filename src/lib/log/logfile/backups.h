#pragma once
// Backup names of a rotated log file: "<file>.<YYYYMMDD.HHMM>" for the first backup of a UTC
// minute and "<file>.<YYYYMMDD.HHMM>.<index>" for later ones, e.g. app.log.20240301.1205.1.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace px::log::logfile {

// File names are UTF-8 texts. These convert them to and from std::filesystem paths so that a
// name outside ASCII means the same file to every call (Windows would otherwise read a narrow
// name in the system's code page, and size, rename or list a different file, or none).
std::filesystem::path PathOf(const std::string& utf8);
std::string Utf8Of(const std::filesystem::path& p);

struct backupInfo {
  std::string timestamp;  // YYYYMMDD.HHMM in UTC; empty for "no backup yet"
  int index = 0;
};

// The time stamp of `t` in UTC, e.g. "20240301.1205".
std::string backupTimestamp(std::chrono::system_clock::time_point t);

// The backup's file name: `fileName` "." timestamp, then "." index when index is above 0.
std::string backupName(const std::string& fileName, const backupInfo& b);

// The backups of `fileName` found beside it, newest first (greater time stamp, then greater
// index). Names that are not exactly a backup name are left out; a failed search gives none.
std::vector<backupInfo> listBackups(const std::string& fileName);

}  // namespace px::log::logfile
