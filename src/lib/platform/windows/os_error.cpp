// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/windows/os_error.h"

#include "platform/windows/windows_text.h"

namespace px::platform {

ErrorCode SystemErrorCode(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_PROC_NOT_FOUND:
    case ERROR_SERVICE_DOES_NOT_EXIST:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return ErrorCode::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
    case WSAEACCES:
      return ErrorCode::kPermissionDenied;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT:
      return ErrorCode::kDeadlineExceeded;
    // Only peers are unavailable: a file that another process holds (a sharing or lock
    // violation) is no peer that refused, so it never reads as "another agent holds the lock".
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETDOWN:
    case WSAENOBUFS:
    case WSATRY_AGAIN:
      return ErrorCode::kUnavailable;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_HANDLE:
    case WSAEINVAL:
    case WSAENOTSOCK:
    case WSAEPROTOTYPE:
      return ErrorCode::kInvalidArgument;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case WSAEAFNOSUPPORT:
    case WSAEPROTONOSUPPORT:
      return ErrorCode::kUnimplemented;
    default:
      return ErrorCode::kInternal;
  }
}

Error SystemError(unsigned long code, std::string_view context) {
  std::string text = WindowsErrorText(code);
  if (!context.empty()) text = std::string(context) + ": " + text;
  return Error(SystemErrorCode(code), std::move(text));
}

}  // namespace px::platform
