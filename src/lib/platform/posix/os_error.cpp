#include "platform/posix/os_error.h"

#include <cerrno>
#include <system_error>

#include "base/errno_code.h"

namespace px::platform {

ErrorCode ErrnoCode(int e) { return px::ErrnoCode(e); }

// std::error_code's text is the C library's, without strerror's shared buffer.
std::string ErrnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

Error ErrnoError(int e, std::string_view context) {
  std::string text = context.empty() ? ErrnoText(e) : std::string(context) + ": " + ErrnoText(e);
  return Error(ErrnoCode(e), std::move(text));
}

}  // namespace px::platform
