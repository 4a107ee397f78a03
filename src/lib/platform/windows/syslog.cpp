// Windows has no system logger of the syslog kind: log-type "syslog" is refused.

#include "platform/syslog.h"

namespace px::platform {

Result<std::unique_ptr<SystemLoggerSocket>> SystemLoggerSocket::Connect(const std::string&) {
  return Error(ErrorCode::kNotFound, "syslog unsupported");
}

SystemLoggerSocket::~SystemLoggerSocket() = default;

Error SystemLoggerSocket::Send(std::string_view) {
  return Error(ErrorCode::kNotFound, "syslog unsupported");
}

}  // namespace px::platform
