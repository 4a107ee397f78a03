// The registry, token, SID and privilege wrappers against the running system. A new Wine
// prefix runs its programs as an elevated administrator; on Windows the results depend on the
// account, so only what holds for any account is checked there.
#include <gtest/gtest.h>

#include "testing/base/temp_dir.h"
#include "testing/base/wine.h"
#include "w32/windows/platform.h"

namespace px::w32 {
namespace {

using px::testing::RunningUnderWine;

constexpr std::uint32_t kWinWorldSid = 1;  // Everyone
constexpr LUID kSeDebugPrivilege = 20;
constexpr LUID kSeChangeNotifyPrivilege = 23;  // held by every token

TEST(Advapi32, RegGetUint32ReadsOnlyDwordValues) {
  RegUint32 lua =
      RegGetUint32(kHkeyLocalMachine,
                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", "EnableLUA");
  if (lua.Status == 0) {
    EXPECT_LE(lua.Value, 1u);
  }

  struct Case {
    const char* subkey;
    const char* value;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "NoSuchValue", kErrorFileNotFound},
      {"SOFTWARE\\No\\Such\\Key", "EnableLUA", kErrorFileNotFound},
      // A text value, not a 32-bit number.
      {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", ERROR_UNSUPPORTED_TYPE},
  };
  for (const Case& c : cases) {
    RegUint32 r = RegGetUint32(kHkeyLocalMachine, c.subkey, c.value);
    EXPECT_EQ(r.Status, c.status) << c.subkey << " " << c.value;
    EXPECT_EQ(r.Value, 0u);
  }
}

TEST(Advapi32, TokenElevationAndLinkedToken) {
  HANDLE token = 0;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kTokenQuery, &token));
  ASSERT_NE(token, 0u);

  std::optional<std::uint64_t> type = GetTokenInformation(token, kTokenElevationType);
  ASSERT_TRUE(type.has_value());
  EXPECT_GE(*type, 1u);
  EXPECT_LE(*type, 3u);
  if (RunningUnderWine()) {
    EXPECT_EQ(*type, 2u);  // TokenElevationTypeFull
  }

  std::optional<std::uint64_t> linked = GetTokenInformation(token, kTokenLinkedToken);
  if (*type != 1) {  // a split token (full or limited) has a linked one
    ASSERT_TRUE(linked.has_value());
    EXPECT_NE(*linked, 0u);
    EXPECT_TRUE(CloseHandle(*linked));
  }

  EXPECT_FALSE(GetTokenInformation(token, 1).has_value());  // TokenUser: not supported
  EXPECT_FALSE(GetTokenInformation(0, kTokenElevationType).has_value());
  EXPECT_TRUE(CloseHandle(token));

  HANDLE none = 0;
  EXPECT_FALSE(OpenProcessToken(0, kTokenQuery, &none));
  EXPECT_EQ(none, 0u);
}

TEST(Advapi32, WellKnownSidsAndMembership) {
  std::optional<SID> admins = CreateWellKnownSid(kWinBuiltinAdministratorsSid);
  ASSERT_TRUE(admins.has_value());
  // S-1-5-32-544: revision 1, two sub-authorities, authority 5, then 32 and 544.
  EXPECT_EQ(*admins, (SID{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0}));
  EXPECT_FALSE(CreateWellKnownSid(9999).has_value());

  std::optional<SID> everyone = CreateWellKnownSid(kWinWorldSid);
  ASSERT_TRUE(everyone.has_value());
  EXPECT_TRUE(CheckTokenMembership(0, *everyone));
  if (RunningUnderWine()) {
    EXPECT_TRUE(CheckTokenMembership(0, *admins));
  }

  // Bytes that are not a whole SID are not passed on.
  SID cut(admins->begin(), admins->begin() + 12);  // announces two sub-authorities, holds one
  EXPECT_FALSE(CheckTokenMembership(0, cut));
  EXPECT_FALSE(CheckTokenMembership(0, SID{}));
}

TEST(Advapi32, LookupPrivilegeValue) {
  LUID luid = 0;
  ASSERT_TRUE(LookupPrivilegeValue("", "SeDebugPrivilege", &luid));
  EXPECT_EQ(luid, kSeDebugPrivilege);
  EXPECT_FALSE(LookupPrivilegeValue("", "SeNoSuchPrivilege", &luid));
  EXPECT_FALSE(LookupPrivilegeValue("", std::string("SeDebugPrivilege\0x", 18), &luid));
}

TEST(Advapi32, AdjustTokenPrivilegesSucceedsOnlyWhenEveryPrivilegeWasSet) {
  HANDLE token = 0;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kTokenAdjustPrivileges | kTokenQuery, &token));

  TOKEN_PRIVILEGES held;
  held.Privileges = {{.Luid = kSeChangeNotifyPrivilege, .Attributes = kSePrivilegeEnabled}};
  EXPECT_TRUE(AdjustTokenPrivileges(token, false, held));
  if (RunningUnderWine()) {
    TOKEN_PRIVILEGES debug;
    debug.Privileges = {{.Luid = kSeDebugPrivilege, .Attributes = kSePrivilegeEnabled}};
    EXPECT_TRUE(AdjustTokenPrivileges(token, false, debug));
  }

  // The platform call reports success for a privilege the token does not hold; the wrapper
  // does not.
  TOKEN_PRIVILEGES notHeld;
  notHeld.Privileges = {{.Luid = kSeChangeNotifyPrivilege, .Attributes = kSePrivilegeEnabled},
                        {.Luid = 0x7FFF, .Attributes = kSePrivilegeEnabled}};
  EXPECT_FALSE(AdjustTokenPrivileges(token, false, notHeld));

  EXPECT_TRUE(CloseHandle(token));
  EXPECT_FALSE(AdjustTokenPrivileges(0, false, held));
}

}  // namespace
}  // namespace px::w32
