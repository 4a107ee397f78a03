/*
 * Runs a table of errno values through ErrnoError and checks the code and the whole text of each,
 * then checks that an empty context leaves the system's text without a prefix. The expected texts
 * are the C library's English wording.
 */
#include "platform/posix/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace px::platform {
namespace {

TEST(ErrnoError, CodeAndTextOfEachKind) {
  struct Case {
    int e;
    ErrorCode code;
    const char* text;
  };
  // Three pairs share a code (EACCES and EPERM, EINVAL and ELOOP, EBUSY and EIO), so only the text
  // tells them apart.
  const Case cases[] = {
      {ENOENT, ErrorCode::kNotFound, "No such file or directory"},
      {EACCES, ErrorCode::kPermissionDenied, "Permission denied"},
      {EPERM, ErrorCode::kPermissionDenied, "Operation not permitted"},
      {ECONNREFUSED, ErrorCode::kUnavailable, "Connection refused"},
      {ETIMEDOUT, ErrorCode::kDeadlineExceeded, "Connection timed out"},
      {EBUSY, ErrorCode::kInternal, "Device or resource busy"},
      {EINVAL, ErrorCode::kInvalidArgument, "Invalid argument"},
      {ELOOP, ErrorCode::kInvalidArgument, "Too many levels of symbolic links"},
      {EIO, ErrorCode::kInternal, "Input/output error"},
  };
  for (const Case& c : cases) {
    const Error e = ErrnoError(c.e, "open /x");
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.code(), c.code) << c.text;
    EXPECT_EQ(e.Text(), std::string("open /x: ") + c.text);
  }
  EXPECT_EQ(ErrnoError(ENOENT, "").Text(), "No such file or directory");
}

}  // namespace
}  // namespace px::platform
