#pragma once
// The system logger's socket: a local datagram socket connected to where the logger listens
// (Linux's /dev/log). Windows has no system logger of this kind.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::platform {

class SystemLoggerSocket {
 public:
  // Connects to the logger at socketPath. A send waits at most a second for room, so that a
  // logger that stops reading cannot stall the caller. Fails with "syslog: <why>", or with
  // "syslog unsupported" where the platform has no such logger.
  static Result<std::unique_ptr<SystemLoggerSocket>> Connect(const std::string& socketPath);

  ~SystemLoggerSocket();
  SystemLoggerSocket(const SystemLoggerSocket&) = delete;
  SystemLoggerSocket& operator=(const SystemLoggerSocket&) = delete;

  // Sends one datagram. A logger that restarted has a new socket at the same path: it is
  // connected to again, once, and the datagram sent again. The error is the system's reason.
  Error Send(std::string_view datagram);

 private:
  SystemLoggerSocket(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace px::platform
