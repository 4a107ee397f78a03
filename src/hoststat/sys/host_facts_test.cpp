#include "hoststat/sys/host_facts.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "testing/base/log_capture.h"

namespace px::sys {
namespace {

using w32::HANDLE;

TEST(FormatVersion, MajorMinorBuild) {
  EXPECT_EQ(FormatVersion(6 | (2 << 8) | (42u << 16)), "6.2.42");
  EXPECT_EQ(FormatVersion(10 | (0 << 8) | (19045u << 16)), "10.0.19045");
  // All bits set shows the limits of each field: two single bytes and a 16-bit build, none printed
  // as negative.
  EXPECT_EQ(FormatVersion(0xFFFFFFFF), "255.255.65535");
}

// A security layer with one token: the caller's own (handle 7) and, optionally, a linked one
// (handle 8). Records the tokens opened and closed and the debug privilege attempts.
struct FakeSecurity {
  // Empty stands for a missing registry value: the read then reports "file not found".
  std::optional<std::uint32_t> enableLua = 1;
  bool tokenOpens = true;
  // 1, 2 and 3 are the default, full and limited types in isAdmin's log line; empty makes the
  // query fail.
  std::optional<std::uint64_t> elevationType = 2;
  bool sidOk = true;
  // The membership answer for token 0; linkedMember answers for every other token.
  bool ownMember = true;
  bool hasLinked = false;
  bool linkedMember = false;
  bool lookupOk = true;
  bool adjustOk = true;
  int opened = 0, closed = 0, adjusts = 0;

  // The lambdas capture this and read the fields when called, so the FakeSecurity must outlive the
  // Privileges built from the table. The tests declare it first for that reason.
  SecurityCalls calls() {
    SecurityCalls c;
    c.RegGetUint32 = [this](w32::HKEY root, const std::string& key, const std::string& value) {
      EXPECT_EQ(root, w32::kHkeyLocalMachine);
      EXPECT_EQ(key, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
      EXPECT_EQ(value, "EnableLUA");
      return enableLua ? w32::RegUint32{*enableLua, 0} : w32::RegUint32{0, w32::kErrorFileNotFound};
    };
    c.GetCurrentProcess = [] { return HANDLE{99}; };
    c.OpenProcessToken = [this](HANDLE process, std::uint32_t, HANDLE* token) {
      EXPECT_EQ(process, 99u);
      if (!tokenOpens) return false;
      ++opened;
      *token = 7;
      return true;
    };
    c.GetTokenInformation = [this](HANDLE, std::uint32_t cls) -> std::optional<std::uint64_t> {
      if (cls == w32::kTokenElevationType) return elevationType;
      if (cls == w32::kTokenLinkedToken && hasLinked) {
        // Counted as opened because isAdmin owns the linked token it gets and has to close it like
        // its own.
        ++opened;
        return 8;
      }
      return std::nullopt;
    };
    c.CreateWellKnownSid = [this](std::uint32_t type) -> std::optional<w32::SID> {
      EXPECT_EQ(type, 26u);
      if (!sidOk) return std::nullopt;
      return w32::SID{1, 2, 3};
    };
    c.CheckTokenMembership = [this](HANDLE token, const w32::SID&) {
      return token == 0 ? ownMember : linkedMember;
    };
    c.LookupPrivilegeValue = [this](const std::string& system, const std::string& name,
                                    w32::LUID* luid) {
      EXPECT_EQ(system, "");
      EXPECT_EQ(name, "SeDebugPrivilege");
      *luid = 20;
      return lookupOk;
    };
    c.AdjustTokenPrivileges = [this](HANDLE, bool disableAll, const w32::TOKEN_PRIVILEGES& p) {
      // With this flag set, Windows would disable all privileges and ignore the list passed along.
      EXPECT_FALSE(disableAll);
      EXPECT_EQ(p.Privileges.size(), 1u);
      EXPECT_EQ(p.Privileges[0].Luid, 20u);
      EXPECT_EQ(p.Privileges[0].Attributes, 2u);
      ++adjusts;
      return adjustOk;
    };
    c.CloseHandle = [this](HANDLE) {
      ++closed;
      return true;
    };
    return c;
  }
};

class Logged : public ::testing::Test {
 protected:
  std::string text() { return sink_->Text(); }
  // Runs `check` once a case, on a cleared log, with a fake the case sets up and the privileges
  // that ask it; a failure names the case.
  template <class Case, std::size_t N, class Check>
  void forEachCase(const Case (&cases)[N], Check check) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      sink_->Clear();
      FakeSecurity f;
      c.set(f);
      Privileges p(f.calls());
      check(c, f, p);
    }
  }
  testing::LogCapture sink_{log::DEBUG};
};

using IsAdmin = Logged;

TEST_F(IsAdmin, Paths) {
  struct Case {
    const char* name;
    std::function<void(FakeSecurity&)> set;
    adminType want;
    const char* line;  // level and text
  };
  const Case cases[] = {
      {"elevated", [](FakeSecurity&) {}, elevatedAdmin,
       "] isAdmin: UAC enabled; TokenElevationTypeFull; elevated admin\n"},
      {"unelevated under UAC",
       [](FakeSecurity& f) {
         f.elevationType = 3;
         f.ownMember = false;
         f.hasLinked = true;
         f.linkedMember = true;
       },
       unelevatedAdmin, "] isAdmin: UAC enabled; TokenElevationTypeLimited; unelevated admin\n"},
      {"plain user, no UAC setting",
       [](FakeSecurity& f) {
         f.enableLua.reset();
         f.elevationType = 1;
         f.ownMember = false;
       },
       notAdmin, "] isAdmin: UAC disabled; TokenElevationTypeDefault; not an admin\n"},
      {"UAC off, linked token not a member",
       [](FakeSecurity& f) {
         f.enableLua = 0;
         f.elevationType.reset();
         f.ownMember = false;
         f.hasLinked = true;
       },
       notAdmin, "] isAdmin: UAC disabled; TokenElevationType failed; not an admin\n"},
      {"no token", [](FakeSecurity& f) { f.tokenOpens = false; }, notAdmin,
       "] isAdmin: UAC enabled; not an admin (OpenProcessToken failed)\n"},
      {"no SID", [](FakeSecurity& f) { f.sidOk = false; }, notAdmin,
       "] isAdmin: UAC enabled; TokenElevationTypeFull; not an admin (CreateWellKnownSid "
       "failed)\n"},
  };
  forEachCase(cases, [&](const Case& c, FakeSecurity& f, Privileges& p) {
    EXPECT_EQ(p.isAdmin(), c.want);
    const std::string t = text();
    EXPECT_NE(t.find(c.line), std::string::npos) << t;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
    EXPECT_NE(t.find(c.want == elevatedAdmin ? "[DEBUG]" : "[INFO]"), std::string::npos);
    EXPECT_EQ(f.opened, f.closed);
  });
}

using CurrentProcessHasPrivilegesTest = Logged;

TEST_F(CurrentProcessHasPrivilegesTest, AdminAndDebugQuestions) {
  {
    FakeSecurity f;
    Privileges p(f.calls());
    EXPECT_TRUE(p.CurrentProcessHasPrivileges(0));
    EXPECT_EQ(f.opened, 0);  // nothing asked, nothing touched
    EXPECT_TRUE(p.CurrentProcessHasPrivileges(kElevatedAdmin));
    EXPECT_TRUE(p.CurrentProcessHasPrivileges(kElevatedAdminToo));
    EXPECT_TRUE(p.CurrentProcessHasPrivileges(kDebugPrivilege));
    EXPECT_TRUE(p.CurrentProcessHasPrivileges(kDebugPrivilege));
    EXPECT_TRUE(p.CurrentProcessHasPrivileges(kElevatedAdmin | kDebugPrivilege));
    EXPECT_EQ(f.adjusts, 1);  // tried once
    EXPECT_EQ(f.opened, f.closed);
    EXPECT_NE(text().find("] tryToGetSeDebugPrivilege: success\n"), std::string::npos);
    EXPECT_NE(text().find("[DEBUG]"), std::string::npos);
  }
  {
    // An unelevated administrator without the debug privilege.
    FakeSecurity f;
    f.ownMember = false;
    f.hasLinked = true;
    f.linkedMember = true;
    f.adjustOk = false;
    Privileges p(f.calls());
    EXPECT_FALSE(p.CurrentProcessHasPrivileges(kElevatedAdmin));
    EXPECT_FALSE(p.CurrentProcessHasPrivileges(kDebugPrivilege));
    EXPECT_FALSE(p.CurrentProcessHasPrivileges(kDebugPrivilege));
    // Two debug questions, one attempt: the failure is remembered. The administrator question
    // before them made none.
    EXPECT_EQ(f.adjusts, 1);
    // The sink is not cleared between the blocks, so the text also holds earlier lines; only this
    // block makes the adjust call fail.
    EXPECT_NE(text().find("tryToGetSeDebugPrivilege: AdjustTokenPrivileges failed\n"),
              std::string::npos);
  }
  {
    FakeSecurity f;
    f.lookupOk = false;
    Privileges p(f.calls());
    EXPECT_FALSE(p.CurrentProcessHasPrivileges(kDebugPrivilege));
    // A failed lookup returns before the adjust call, as there is no LUID to enable.
    EXPECT_EQ(f.adjusts, 0);
    EXPECT_NE(text().find("tryToGetSeDebugPrivilege: LookupPrivilegeValue failed\n"),
              std::string::npos);
    EXPECT_EQ(f.opened, f.closed);
  }
}

TEST_F(CurrentProcessHasPrivilegesTest, DeterminedOnceAcrossThreads) {
  FakeSecurity f;
  Privileges p(f.calls());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&p] {
      for (int j = 0; j < 50; ++j) EXPECT_TRUE(p.CurrentProcessHasPrivileges(kDebugPrivilege));
    });
  }
  // The fake's counters are plain ints: the threads change them only in calls made under the lock
  // in Privileges, and the test reads them after the joins.
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.adjusts, 1);
  // One token for the administrator check, one for the privilege.
  EXPECT_EQ(f.opened, 2);
}

using StartupPrivileges = Logged;

TEST_F(StartupPrivileges, Warnings) {
  struct Case {
    const char* name;
    std::function<void(FakeSecurity&)> set;
    std::vector<std::string> warnings;
    int adjusts;
  };
  const Case cases[] = {
      {"elevated with debug", [](FakeSecurity&) {}, {}, 1},
      {"elevated without debug",
       [](FakeSecurity& f) { f.adjustOk = false; },
       {"could not acquire SeDebugPrivilege, won't be able to get stats for protected processes"},
       1},
      // A non-administrator that may trace other processes: one warning, none about debug.
      {"not an admin",
       [](FakeSecurity& f) { f.ownMember = false; },
       {"running as non-root/admin"},
       1},
      {"not an admin, no debug",
       [](FakeSecurity& f) {
         f.ownMember = false;
         f.adjustOk = false;
       },
       {"running as non-root/admin"},
       1},
  };
  forEachCase(cases, [&](const Case& c, FakeSecurity& f, Privileges& p) {
    CheckStartupPrivileges(p);
    std::vector<std::string> warnings;
    const std::string t = text();
    for (std::size_t pos = 0; (pos = t.find("[WARN] ", pos)) != std::string::npos;) {
      const std::size_t start = t.find("] ", t.find("pid[", pos)) + 2;
      warnings.push_back(t.substr(start, t.find('\n', start) - start));
      pos = start;
    }
    EXPECT_EQ(warnings, c.warnings) << t;
    EXPECT_EQ(f.adjusts, c.adjusts);
  });
}

}  // namespace
}  // namespace px::sys
