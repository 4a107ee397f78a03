#pragma once
// The platform headers of the Win32 back-end and the layer's header, in one place. The
// platform's headers define macros for several names of the layer (GetLogicalDriveStrings and
// others expand to their "A" or "W" variants); those are removed here before "w32/w32.h" is
// included. The platform's own functions and types stay reachable with a leading "::".

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// psapi.dll's own exports (EnumProcesses rather than kernel32's K32EnumProcesses).
#define PSAPI_VERSION 1

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <pdh.h>
#include <psapi.h>
// clang-format on

#undef GetLogicalDriveStrings
#undef GetDiskFreeSpaceEx
#undef GetProcessImageFileName
#undef LookupPrivilegeValue
#undef PdhOpenQuery
#undef PdhAddCounter
#undef PdhGetFormattedCounterArray
#undef PDH_FMT_COUNTERVALUE_ITEM

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "w32/w32.h"

namespace px::w32::windows {

// The layer's handles are the platform's pointer-sized handles as integers.
inline ::HANDLE ToPlatform(HANDLE h) { return reinterpret_cast<::HANDLE>(h); }
inline HANDLE FromPlatform(::HANDLE h) { return reinterpret_cast<HANDLE>(h); }
// INVALID_HANDLE_VALUE, the all-ones pointer (the platform's macro would name the layer's
// HANDLE inside this namespace).
inline const ::HANDLE kInvalidHandle = reinterpret_cast<::HANDLE>(~std::uintptr_t{0});

// A UTF-8 text as UTF-16 for the platform's "W" calls. Nothing when the text is not valid
// UTF-8 or holds a NUL, which would cut it short and make the call act on another name.
std::optional<std::wstring> Utf16FromUtf8(std::string_view text);

// The system's description of an error code, without the trailing line break.
std::string SystemErrorText(std::uint32_t code);

}  // namespace px::w32::windows
