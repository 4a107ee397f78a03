// Administrator and privilege questions, answered the Linux way: an effective user ID of 0 is
// an elevated administrator (there is no unelevated one), there is no UAC (no registry, so its
// setting is never found), and the debug privilege is the capability to trace other users'
// processes (CAP_SYS_PTRACE), which user 0 holds as well. Both come from the process's status
// file under the root, so fixture trees can play any user.

#include <linux/capability.h>

#include "w32/linux/handles.h"
#include "w32/linux/host.h"
#include "w32/linux/proc_text.h"
#include "w32/linux/system_parse.h"

namespace px::w32 {
namespace {

constexpr LUID kSeDebugLuid = 20;
constexpr std::uint64_t kOwnToken = 1;
constexpr std::uint64_t kTokenElevationTypeDefault = 1;
constexpr std::uint64_t kTokenElevationTypeFull = 2;

// S-1-5-32-544, the built-in Administrators group.
const SID& administratorsSid() {
  static const SID sid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  return sid;
}

bool isOwnToken(HANDLE token) {
  return handles::Is(token, handles::kToken) && handles::Id(token) == kOwnToken;
}

}  // namespace

RegUint32 Host::RegGetUint32(HKEY, const std::string&, const std::string&) {
  return RegUint32{0, kErrorFileNotFound};
}

bool Host::OpenProcessToken(HANDLE process, std::uint32_t, HANDLE* token) {
  const bool own = process == handles::kCurrentProcess ||
                   (handles::Is(process, handles::kProcess) &&
                    handles::Id(process) == static_cast<std::uint64_t>(::getpid()));
  if (!own) return false;
  *token = handles::Make(handles::kToken, kOwnToken);
  return true;
}

bool Host::LookupPrivilegeValue(const std::string& systemName, const std::string& name,
                                LUID* luid) {
  if (!systemName.empty() || name != "SeDebugPrivilege") return false;
  *luid = kSeDebugLuid;
  return true;
}

bool Host::AdjustTokenPrivileges(HANDLE token, bool disableAllPrivileges,
                                 const TOKEN_PRIVILEGES& newState) {
  if (!isOwnToken(token)) return false;
  if (disableAllPrivileges) return true;
  for (const LUID_AND_ATTRIBUTES& p : newState.Privileges) {
    if (p.Luid != kSeDebugLuid) return false;
    if ((p.Attributes & kSePrivilegeEnabled) && !effectiveCapability(CAP_SYS_PTRACE)) return false;
  }
  return true;
}

std::optional<Host::SelfStatus> Host::selfStatus() {
  std::lock_guard<std::mutex> l(mu_);
  if (!proc::ReadFileAt(rootFd_, "proc/self/status", text_, true)) return std::nullopt;
  auto uid = proc::ParseEffectiveUid(text_);
  auto caps = proc::ParseCapEff(text_);
  if (!uid) return std::nullopt;
  return SelfStatus{*uid, caps.value_or(0)};
}

bool Host::effectiveRoot() {
  auto s = selfStatus();
  return s && s->euid == 0;
}

bool Host::effectiveCapability(int cap) {
  auto s = selfStatus();
  return s && (s->euid == 0 || ((s->capEff >> cap) & 1));
}

std::optional<std::uint64_t> Host::GetTokenInformation(HANDLE token, std::uint32_t infoClass) {
  if (!isOwnToken(token)) return std::nullopt;
  if (infoClass == kTokenElevationType) {
    auto st = selfStatus();
    if (!st) return std::nullopt;
    return st->euid == 0 ? kTokenElevationTypeFull : kTokenElevationTypeDefault;
  }
  // No token has a linked token: there is no split administrator token here.
  return std::nullopt;
}

std::optional<SID> Host::CreateWellKnownSid(std::uint32_t sidType) {
  if (sidType != kWinBuiltinAdministratorsSid) return std::nullopt;
  return administratorsSid();
}

bool Host::CheckTokenMembership(HANDLE token, const SID& sid) {
  if (token != 0 && !isOwnToken(token)) return false;
  return sid == administratorsSid() && effectiveRoot();
}

}  // namespace px::w32
