#pragma once
// Windows only (windows_error_windows.cpp): the text of a system error code.

#include <string>

namespace px {

// The system's text for a Windows error code (GetLastError, WSAGetLastError), in UTF-8 in
// every display language, without its closing full stop and line break; "Windows error N"
// when the system has none.
std::string WindowsErrorText(unsigned long code);

}  // namespace px
