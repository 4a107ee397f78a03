#pragma once
// Test helper of the network and socket collectors: their back-off loggers' lines, captured.

#include <string>

#include "hoststat/sys/explogger/explogger.h"
#include "testing/base/log_capture.h"

namespace px::sys::stats {

// A back-off logger's destination that records "prefix text" in lines.
inline explogger::LineLogger BackOffLine(testing::LogLines& lines) {
  return [&lines](const std::string& prefix, const std::string& text) {
    lines.WriteLine(prefix + " " + text);
  };
}

}  // namespace px::sys::stats
