#pragma once
// The process-wide log, captured for checks on what was logged.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace px::testing {

// A log destination that keeps every line written to it.
class LogLines : public log::Sink {
 public:
  void WriteLine(std::string_view line) override;

  std::vector<std::string> Lines() const;
  // Every line so far, one after the other.
  std::string Text() const;
  // The lines without date, time and process ID: "[INFO] text\n".
  std::vector<std::string> Messages() const;
  // How many lines contain text.
  int Count(std::string_view text) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

// Sends the process-wide log to a LogLines at `level` for the object's life; then standard
// error and the level in force before take over again.
class LogCapture {
 public:
  explicit LogCapture(int level = log::INFO);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  LogLines* operator->() const { return lines.get(); }

  const std::shared_ptr<LogLines> lines = std::make_shared<LogLines>();

 private:
  int previousLevel_;
};

}  // namespace px::testing
