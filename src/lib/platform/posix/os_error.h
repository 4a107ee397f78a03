#pragma once
// The POSIX back-end's one conversion of a system error number into an Error: the system's
// text for it and the ErrorCode that says what kind of failure it is. Every call of this
// back-end that fails reports through it.

#include <string>
#include <string_view>

#include "base/error.h"

namespace px::platform {

// The kind of failure an error number stands for (the one table in base/errno_code.h).
ErrorCode ErrnoCode(int e);

// The system's text for an error number ("Connection refused").
std::string ErrnoText(int e);

// "<context>: <the system's text>" (the text alone for an empty context), coded by ErrnoCode.
Error ErrnoError(int e, std::string_view context);

}  // namespace px::platform
