#include "hoststat/sys/host_facts.h"

#include "base/format.h"
#include "log/log.h"

namespace px::sys {
namespace {

// Closes a token on every way out.
struct TokenCloser {
  // Held by reference: the table must outlive the closer, which is declared inside a Privileges
  // method and uses that object's own table.
  const SecurityCalls& calls;
  w32::HANDLE token;
  ~TokenCloser() {
    if (token != 0) calls.CloseHandle(token);
  }
};

}  // namespace

std::string FormatVersion(std::uint32_t packed) {
  return Sprintf("%d.%d.%d", packed & 0xff, (packed >> 8) & 0xff, packed >> 16);
}

const std::string& WindowsVersion() {
  static const std::string version = FormatVersion(w32::GetVersion());
  return version;
}

bool Privileges::isUacEnabled() {
  const w32::RegUint32 v = calls_.RegGetUint32(
      w32::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
      "EnableLUA");
  return v.Status == w32::kErrorSuccess && v.Value == 1;
}

adminType Privileges::isAdmin() {
  std::string t = isUacEnabled() ? "isAdmin: UAC enabled;" : "isAdmin: UAC disabled;";
  w32::HANDLE token = 0;
  if (!calls_.OpenProcessToken(calls_.GetCurrentProcess(), w32::kTokenQuery, &token)) {
    log::Println(t, "not an admin (OpenProcessToken failed)");
    return notAdmin;
  }
  TokenCloser closeToken{calls_, token};
  switch (calls_.GetTokenInformation(token, w32::kTokenElevationType).value_or(0)) {
    case 1:
      t += " TokenElevationTypeDefault;";
      break;
    case 2:
      t += " TokenElevationTypeFull;";
      break;
    case 3:
      t += " TokenElevationTypeLimited;";
      break;
    default:
      t += " TokenElevationType failed;";
      break;
  }
  const std::optional<w32::SID> admins =
      calls_.CreateWellKnownSid(w32::kWinBuiltinAdministratorsSid);
  if (!admins) {
    log::Println(t, "not an admin (CreateWellKnownSid failed)");
    return notAdmin;
  }
  if (calls_.CheckTokenMembership(0, *admins)) {
    log::Debugln(t, "elevated admin");
    return elevatedAdmin;
  }
  if (auto linked = calls_.GetTokenInformation(token, w32::kTokenLinkedToken)) {
    TokenCloser closeLinked{calls_, static_cast<w32::HANDLE>(*linked)};
    if (calls_.CheckTokenMembership(static_cast<w32::HANDLE>(*linked), *admins)) {
      log::Println(t, "unelevated admin");
      return unelevatedAdmin;
    }
  }
  log::Println(t, "not an admin");
  return notAdmin;
}

void Privileges::tryToGetSeDebugPrivilege() {
  w32::HANDLE token = 0;
  if (!calls_.OpenProcessToken(calls_.GetCurrentProcess(), w32::kTokenAdjustPrivileges, &token)) {
    log::Println("tryToGetSeDebugPrivilege: OpenProcessToken failed");
    return;
  }
  TokenCloser closeToken{calls_, token};
  w32::LUID luid = 0;
  if (!calls_.LookupPrivilegeValue("", "SeDebugPrivilege", &luid)) {
    log::Println("tryToGetSeDebugPrivilege: LookupPrivilegeValue failed");
    return;
  }
  w32::TOKEN_PRIVILEGES enable{{{luid, w32::kSePrivilegeEnabled}}};
  if (calls_.AdjustTokenPrivileges(token, false, enable)) {
    elevationBitflag_ |= kDebugEnabled;
    log::Debugln("tryToGetSeDebugPrivilege: success");
  } else {
    log::Println("tryToGetSeDebugPrivilege: AdjustTokenPrivileges failed");
  }
}

bool Privileges::CurrentProcessHasPrivileges(Privilege p) {
  if (p == 0) return true;
  std::lock_guard<std::mutex> l(mu_);
  if (elevationBitflag_ == 0) {
    elevationBitflag_ = kDetermined | kDebugNotTried;
    switch (isAdmin()) {
      case unelevatedAdmin:
        elevationBitflag_ |= kUnelevated;
        break;
      case elevatedAdmin:
        elevationBitflag_ |= kElevated;
        break;
      case notAdmin:
        break;
    }
  }
  if (p & kDebugPrivilege) {
    if (elevationBitflag_ & kDebugNotTried) {
      elevationBitflag_ &= ~kDebugNotTried;
      tryToGetSeDebugPrivilege();
    }
    if (!(elevationBitflag_ & kDebugEnabled)) return false;
  }
  return !(p & (kElevatedAdmin | kElevatedAdminToo)) || (elevationBitflag_ & kElevated);
}

Privileges& ProcessPrivileges() {
  static Privileges* process = new Privileges;  // lives as long as the process
  return *process;
}

bool CurrentProcessHasPrivileges(Privilege p) {
  return ProcessPrivileges().CurrentProcessHasPrivileges(p);
}

void LogHostFacts(std::string_view osName) { log::Println("OS:", osName, WindowsVersion()); }

void CheckStartupPrivileges(Privileges& privileges) {
  if (privileges.CurrentProcessHasPrivileges(kElevatedAdmin)) {
    if (!privileges.CurrentProcessHasPrivileges(kDebugPrivilege)) {
      log::Warnln(
          "could not acquire SeDebugPrivilege, won't be able to get stats for protected "
          "processes");
    }
    return;
  }
  log::Warnln("running as non-root/admin");
  // Still worth having: it lets a non-administrator read other users' processes.
  privileges.CurrentProcessHasPrivileges(kDebugPrivilege);
}

}  // namespace px::sys
