// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/windows/os_error.h"

#include <gtest/gtest.h>

#include "platform/windows/windows_text.h"

namespace px::platform {
namespace {

TEST(SystemError, CodeAndTheSystemsTextOfEachKind) {
  struct Case {
    unsigned long code;
    ErrorCode kind;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorCode::kNotFound},
      {ERROR_PATH_NOT_FOUND, ErrorCode::kNotFound},
      {WSAHOST_NOT_FOUND, ErrorCode::kNotFound},
      {ERROR_ACCESS_DENIED, ErrorCode::kPermissionDenied},
      {WSAEACCES, ErrorCode::kPermissionDenied},
      {WSAECONNREFUSED, ErrorCode::kUnavailable},
      {WSAETIMEDOUT, ErrorCode::kDeadlineExceeded},
      {WSAEPROTONOSUPPORT, ErrorCode::kUnimplemented},
      {ERROR_SHARING_VIOLATION, ErrorCode::kInternal},
      {ERROR_INVALID_PARAMETER, ErrorCode::kInvalidArgument},
      {WSAEINVAL, ErrorCode::kInvalidArgument},
      {ERROR_NOT_ENOUGH_MEMORY, ErrorCode::kInternal},
  };
  for (const Case& c : cases) {
    const Error e = SystemError(c.code, "connect");
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.code(), c.kind) << c.code;
    EXPECT_EQ(e.Text(), "connect: " + WindowsErrorText(c.code));
  }
  EXPECT_EQ(SystemError(WSAECONNREFUSED, "").Text(), WindowsErrorText(WSAECONNREFUSED));
}

}  // namespace
}  // namespace px::platform
