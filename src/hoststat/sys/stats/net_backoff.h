#pragma once
// The back-off loggers of the network and socket collectors: the usual settings, writing
// through a line logger that tests can replace.

#include <string>
#include <utility>

#include "hoststat/sys/explogger/explogger.h"

namespace px::sys::stats {

inline explogger::expLoggerState backOffLogger(std::string prefix,
                                               const explogger::LineLogger& logLine) {
  explogger::expLoggerState s = explogger::NewWarnLogger(std::move(prefix));
  s.logger = logLine;
  return s;
}

}  // namespace px::sys::stats
