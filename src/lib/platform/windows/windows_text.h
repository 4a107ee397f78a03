#pragma once
// Windows back-end: text between the wide Windows API and the UTF-8
// the rest of the program speaks.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace px {

// UTF-16 from UTF-8 and back; invalid sequences become U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// The process's command line in UTF-8, split as the C runtime splits main's argv (program name
// first). main's own argv is in the ANSI code page, which loses every character outside it.
std::vector<std::string> CommandLineUtf8();

// The process's environment in UTF-8, as NAME=value entries.
std::vector<std::string> EnvironmentUtf8();

// The system's text for a Windows error code (GetLastError, WSAGetLastError), in UTF-8 in
// every display language, without its closing full stop and line break; "Windows error N"
// when the system has none.
std::string WindowsErrorText(unsigned long code);

}  // namespace px
