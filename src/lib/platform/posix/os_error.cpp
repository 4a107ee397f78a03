#include "platform/posix/os_error.h"

#include <cerrno>
#include <system_error>

namespace px::platform {

ErrorCode ErrnoCode(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ESRCH:
      return ErrorCode::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorCode::kPermissionDenied;
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EINTR:
    case EBUSY:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOBUFS:
    case EPIPE:
      return ErrorCode::kUnavailable;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EISDIR:
    case EAFNOSUPPORT:
    case EPROTOTYPE:
    case ENOTSOCK:
    case EBADF:
      return ErrorCode::kInvalidArgument;
    default:
      return ErrorCode::kInternal;
  }
}

// std::error_code's text is the C library's, without strerror's shared buffer.
std::string ErrnoText(int e) { return std::error_code(e, std::generic_category()).message(); }

Error ErrnoError(int e, std::string_view context) {
  std::string text = context.empty() ? ErrnoText(e) : std::string(context) + ": " + ErrnoText(e);
  return Error(ErrnoCode(e), std::move(text));
}

}  // namespace px::platform
