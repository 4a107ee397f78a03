#pragma once
// The rotating log file: an append-only file that is moved to a time-stamped backup name
// (see backups.h) when the next write would make it exceed a maximum size, keeping a bounded
// number of backups. Each Write appends its bytes in one write; writers are serialised.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/clock/clock.h"
#include "log/logfile/backups.h"
#include "platform/file.h"

namespace px::log::logfile {

struct Options {
  std::int64_t MaxSize = 0;    // bytes; rotate when a write would exceed it; 0 or less: never
  int MaxBackups = 0;          // backups to keep; 0 or less keeps all
  bool CaptureStderr = false;  // kept with the writer for its owner; the writer ignores it
  bool CaptureStdout = false;  // kept with the writer for its owner; the writer ignores it
};

class Logfile {
 public:
  // Makes a writer and opens (or creates) the file; an opening error makes no writer.
  // The clock's wall time names the backups.
  static Error New(const std::string& fileName, const Options& options,
                   std::unique_ptr<Logfile>* out, clock::Clock& clock = clock::Real());

  // Rotates first when the file would grow past MaxSize, then appends `bytes`. Returns the
  // count written; only opening and writing the file report errors. `*refused` (when given)
  // tells whether the error is that something other than a regular file has the name.
  std::size_t Write(std::string_view bytes, Error* err = nullptr, bool* refused = nullptr);

  // Closes the file; a later Write opens it again.
  void Close();

  const Options& options() const { return options_; }

 private:
  Logfile(std::string fileName, Options options, clock::Clock& clock);
  Error check(std::size_t n, bool* refused);  // requires mu_
  void rotate();                              // requires mu_

  const std::string fileName_;
  const Options options_;
  clock::Clock& clock_;
  std::mutex mu_;
  platform::AppendFile file_;             // guarded by mu_
  std::optional<backupInfo> lastBackup_;  // guarded by mu_
};

}  // namespace px::log::logfile
