// Windows has no system logger of the syslog kind: log-type "syslog" is refused.

#include "log/log.h"

namespace px::log {

Error UseSyslogAt(std::string_view, const std::string&) { return Error("syslog unsupported"); }

Error UseSyslog(std::string_view) { return Error("syslog unsupported"); }

}  // namespace px::log
