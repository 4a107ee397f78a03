// advapi32 wrappers: registry values, process tokens, privileges and well-known SIDs.
#include "w32/windows/convert.h"
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"

namespace px::w32 {
namespace {

using windows::FromPlatform;
using windows::Proc;
using windows::ToPlatform;

// The wrappers below take the function address from their Proc's Get() and treat null as a failed
// call, so a missing entry never gets called. Each Proc takes its function type from the
// platform's own declaration, which lets the compiler check the arguments, and constinit keeps
// these objects out of run-time initialization order.
constexpr const wchar_t* kAdvapi32 = L"advapi32.dll";

constinit const Proc<decltype(::RegGetValueW)> regGetValue{kAdvapi32, "RegGetValueW"};
constinit const Proc<decltype(::OpenProcessToken)> openProcessToken{kAdvapi32, "OpenProcessToken"};
constinit const Proc<decltype(::LookupPrivilegeValueW)> lookupPrivilegeValue{
    kAdvapi32, "LookupPrivilegeValueW"};
constinit const Proc<decltype(::AdjustTokenPrivileges)> adjustTokenPrivileges{
    kAdvapi32, "AdjustTokenPrivileges"};
constinit const Proc<decltype(::GetTokenInformation)> getTokenInformation{kAdvapi32,
                                                                          "GetTokenInformation"};
constinit const Proc<decltype(::CreateWellKnownSid)> createWellKnownSid{kAdvapi32,
                                                                        "CreateWellKnownSid"};
constinit const Proc<decltype(::CheckTokenMembership)> checkTokenMembership{kAdvapi32,
                                                                            "CheckTokenMembership"};

// The predefined root keys are 32-bit values that the platform's headers sign-extend to a
// pointer (HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002 in a 64-bit program).
::HKEY toPlatformKey(HKEY key) {
  // Going through LONG makes the value negative and LONG_PTR then copies the sign into the upper
  // half. Keys outside this range, such as root keys that are already sign-extended, pass through
  // unchanged.
  if (key >= 0x80000000u && key <= 0xFFFFFFFFu) {
    return reinterpret_cast<::HKEY>(
        static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(key))));
  }
  return reinterpret_cast<::HKEY>(key);
}

// The largest SID the platform defines (SECURITY_MAX_SID_SIZE); the buffer is one byte more.
constexpr DWORD kMaxSidSize = 68;

// Whether bytes hold a whole SID: the header (revision, count of sub-authorities, 6-byte
// authority) and the sub-authorities the header announces.
bool holdsWholeSid(const SID& sid) {
  // The length test must come first, since it makes reading sid[1] valid on short or empty input.
  // With sid[1] == 2 the SID needs 8 + 4 * 2 = 16 bytes, so 12 bytes are refused; extra bytes
  // after the SID are accepted.
  return sid.size() >= 8 && sid.size() >= 8 + 4 * std::size_t{sid[1]};
}

}  // namespace

// Failures found before the platform call use the same Status field as the platform's own errors,
// so callers have one place to look.
RegUint32 RegGetUint32(HKEY root, const std::string& subkey, const std::string& value) {
  auto* fn = regGetValue.Get();
  if (fn == nullptr) return RegUint32{.Status = ERROR_PROC_NOT_FOUND};
  std::optional<std::wstring> wsubkey = windows::Utf16FromUtf8(subkey);
  std::optional<std::wstring> wvalue = windows::Utf16FromUtf8(value);
  if (!wsubkey || !wvalue) return RegUint32{.Status = ERROR_NO_UNICODE_TRANSLATION};
  DWORD data = 0;
  DWORD size = sizeof data;
  // RRF_RT_REG_DWORD makes the platform refuse a value of another type, so data never receives
  // part of a string.
  LSTATUS status = fn(toPlatformKey(root), wsubkey->c_str(), wvalue->c_str(), RRF_RT_REG_DWORD,
                      nullptr, &data, &size);
  // A stored 0 and a failed read both give Value 0; only Status tells them apart.
  return RegUint32{.Value = status == ERROR_SUCCESS ? data : 0,
                   .Status = static_cast<std::uint32_t>(status)};
}

bool OpenProcessToken(HANDLE process, std::uint32_t desiredAccess, HANDLE* token) {
  auto* fn = openProcessToken.Get();
  ::HANDLE t = nullptr;
  // t stays null if the entry is missing, because the && then skips the call.
  bool ok = fn != nullptr && fn(ToPlatform(process), desiredAccess, &t) != 0;
  // The output is written on failure too, as the null handle, so the caller's variable keeps no
  // stale value. On success the caller owns the handle and must close it.
  if (token != nullptr) *token = FromPlatform(t);
  return ok && t != nullptr;
}

bool LookupPrivilegeValue(const std::string& systemName, const std::string& name, LUID* luid) {
  auto* fn = lookupPrivilegeValue.Get();
  std::optional<std::wstring> wsystem = windows::Utf16FromUtf8(systemName);
  std::optional<std::wstring> wname = windows::Utf16FromUtf8(name);
  if (fn == nullptr || !wsystem || !wname) return false;
  ::LUID l{};
  // An empty system name becomes null, which asks the local system.
  bool ok = fn(wsystem->empty() ? nullptr : wsystem->c_str(), wname->c_str(), &l) != 0;
  // Both halves are joined into one number: HighPart 7 and LowPart 5 give 0x0000000700000005.
  // PackTokenPrivileges splits it the same way.
  LUID v = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(l.HighPart)) << 32) | l.LowPart;
  // A failed lookup stores what the platform left in l, which starts as zero, while the early
  // return above leaves *luid untouched.
  if (luid != nullptr) *luid = v;
  return ok && v != 0;
}

bool AdjustTokenPrivileges(HANDLE token, bool disableAllPrivileges,
                           const TOKEN_PRIVILEGES& newState) {
  auto* fn = adjustTokenPrivileges.Get();
  if (fn == nullptr) return false;
  // The packed words must stay alive until the platform call returns, hence the named local.
  std::vector<std::uint32_t> packed = windows::PackTokenPrivileges(newState);
  // No previous state is requested, so the last three arguments are empty. The last error must be
  // read straight after this call, before anything else can replace it.
  BOOL ok = fn(ToPlatform(token), disableAllPrivileges,
               reinterpret_cast<::TOKEN_PRIVILEGES*>(packed.data()), 0, nullptr, nullptr);
  // The call also succeeds when the token lacks some of the privileges; it then leaves those
  // unchanged and says so only through the last error.
  return ok != 0 && ::GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

// The result is either an elevation type from 1 to 3 or a handle, depending on infoClass. Other
// classes give nullopt without a platform call.
std::optional<std::uint64_t> GetTokenInformation(HANDLE token, std::uint32_t infoClass) {
  auto* fn = getTokenInformation.Get();
  if (fn == nullptr) return std::nullopt;
  DWORD returned = 0;
  if (infoClass == kTokenElevationType) {
    DWORD type = 0;
    // Success alone is not enough: the size must match and the type must be in range before the
    // number is handed on.
    if (fn(ToPlatform(token), TokenElevationType, &type, sizeof type, &returned) == 0 ||
        returned != sizeof type || type < 1 || type > 3) {
      return std::nullopt;
    }
    return type;
  }
  if (infoClass == kTokenLinkedToken) {
    ::TOKEN_LINKED_TOKEN linked{};
    if (fn(ToPlatform(token), TokenLinkedToken, &linked, sizeof linked, &returned) == 0 ||
        returned != sizeof linked) {
      return std::nullopt;
    }
    // This is a newly opened handle that the caller must close.
    return FromPlatform(linked.LinkedToken);
  }
  return std::nullopt;
}

std::optional<SID> CreateWellKnownSid(std::uint32_t sidType) {
  auto* fn = createWellKnownSid.Get();
  if (fn == nullptr) return std::nullopt;
  BYTE buffer[kMaxSidSize + 1];
  DWORD size = sizeof buffer;
  // size goes in as the buffer's capacity, 69, and comes back as the SID's length; lengths from 1
  // to 68 are accepted.
  if (fn(static_cast<::WELL_KNOWN_SID_TYPE>(sidType), nullptr, buffer, &size) == 0 || size < 1 ||
      size > kMaxSidSize) {
    return std::nullopt;
  }
  return SID(buffer, buffer + size);
}

// Token 0 asks about the calling thread's own identity. False covers a failed check as well as a
// SID that is not a member.
bool CheckTokenMembership(HANDLE token, const SID& sid) {
  auto* fn = checkTokenMembership.Get();
  if (fn == nullptr || !holdsWholeSid(sid)) return false;
  BOOL member = FALSE;
  // The platform reads the SID only; its prototype takes a non-const pointer.
  return fn(ToPlatform(token), const_cast<std::uint8_t*>(sid.data()), &member) != 0 && member == 1;
}

}  // namespace px::w32
