#pragma once
// The system headers of the shared socket code (socket.cpp), Windows side. winsock2.h must
// come before windows.h.

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

namespace px::platform::os {
using Native = SOCKET;
}  // namespace px::platform::os
