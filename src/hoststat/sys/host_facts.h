#pragma once
// Facts about the host and the agent's own rights: the OS version string logged at start-up,
// and whether the agent runs as an elevated administrator and holds the debug privilege (which
// lets the process collector read protected processes). Every system call failure ends in "not
// an admin" or "no debug privilege", with a log line; nothing fails outward.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "w32/w32.h"

namespace px::sys {

// The version packed as the platform reports it (major in the lowest byte, minor in the
// second, build in the upper 16 bits) as "major.minor.build".
std::string FormatVersion(std::uint32_t packed);
// The running system's version string, read once.
const std::string& WindowsVersion();

// What a caller asks CurrentProcessHasPrivileges for; 0 asks for nothing.
using Privilege = std::uint8_t;
inline constexpr Privilege kElevatedAdmin = 1;
inline constexpr Privilege kElevatedAdminToo = 2;
inline constexpr Privilege kDebugPrivilege = 4;

enum adminType : int { notAdmin = 0, unelevatedAdmin = 1, elevatedAdmin = 2 };

// The calls behind the checks, as a table that tests fill with fakes.
struct SecurityCalls {
  std::function<w32::RegUint32(w32::HKEY, const std::string&, const std::string&)> RegGetUint32 =
      w32::RegGetUint32;
  std::function<w32::HANDLE()> GetCurrentProcess = w32::GetCurrentProcess;
  std::function<bool(w32::HANDLE, std::uint32_t, w32::HANDLE*)> OpenProcessToken =
      w32::OpenProcessToken;
  std::function<std::optional<std::uint64_t>(w32::HANDLE, std::uint32_t)> GetTokenInformation =
      w32::GetTokenInformation;
  std::function<std::optional<w32::SID>(std::uint32_t)> CreateWellKnownSid =
      w32::CreateWellKnownSid;
  std::function<bool(w32::HANDLE, const w32::SID&)> CheckTokenMembership =
      w32::CheckTokenMembership;
  std::function<bool(const std::string&, const std::string&, w32::LUID*)> LookupPrivilegeValue =
      w32::LookupPrivilegeValue;
  std::function<bool(w32::HANDLE, bool, const w32::TOKEN_PRIVILEGES&)> AdjustTokenPrivileges =
      w32::AdjustTokenPrivileges;
  std::function<bool(w32::HANDLE)> CloseHandle = w32::CloseHandle;
};

// The privilege state of one process, determined on the first non-empty question; the debug
// privilege is tried at most once. Safe to ask from any thread.
class Privileges {
 public:
  explicit Privileges(SecurityCalls calls = SecurityCalls{}) : calls_(std::move(calls)) {}

  // True when the process holds everything p asks for: bits 1 and 2 an elevated administrator,
  // bit 4 the debug privilege.
  bool CurrentProcessHasPrivileges(Privilege p);

  adminType isAdmin();
  bool isUacEnabled();
  // Enables the debug privilege on the process's token; sets the "enabled" flag on success.
  void tryToGetSeDebugPrivilege();

 private:
  enum Flag : std::uint8_t {
    kDetermined = 1,
    kUnelevated = 2,
    kElevated = 4,
    kDebugNotTried = 8,
    kDebugEnabled = 16,
  };
  const SecurityCalls calls_;
  std::mutex mu_;
  std::uint8_t elevationBitflag_ = 0;  // guarded by mu_
};

// The process-wide privilege state, and the question asked of it.
Privileges& ProcessPrivileges();
bool CurrentProcessHasPrivileges(Privilege p);

// Start-up: logs "OS:", the system's name and its version.
void LogHostFacts(std::string_view osName);
// Start-up on Windows: warns when the agent lacks administrator rights or the debug privilege.
void CheckStartupPrivileges(Privileges& privileges = ProcessPrivileges());

// Start-up: logs the agent's rights in the host's own terms and warns about what it cannot
// read without them (Windows: CheckStartupPrivileges; Linux: root or its capabilities).
void CheckStartupRights();

}  // namespace px::sys
