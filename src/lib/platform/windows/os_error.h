#pragma once
// The Windows back-end's one conversion of a system error code (GetLastError, WSAGetLastError,
// a getaddrinfo result) into an Error: the system's own text (FormatMessageW, in UTF-8) and the
// ErrorCode that says what kind of failure it is. Every call of this back-end that fails
// reports through it.

#include <string_view>

#include "base/error.h"

namespace px::platform {

// The kind of failure a Windows or Winsock error code stands for.
ErrorCode SystemErrorCode(unsigned long code);

// "<context>: <the system's text>" (the text alone for an empty context), coded by
// SystemErrorCode.
Error SystemError(unsigned long code, std::string_view context);

}  // namespace px::platform
