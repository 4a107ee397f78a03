#include "hoststat/sys/linux_rights.h"

#include <gtest/gtest.h>

namespace px::sys {
namespace {

constexpr std::uint64_t kPtrace = std::uint64_t{1} << 19;
constexpr std::uint64_t kDacReadSearch = std::uint64_t{1} << 2;

TEST(LinuxRightsLines, WarnsOnlyAboutWhatIsMissing) {
  const std::string ptraceLost =
      "running as non-root user 998 without CAP_SYS_PTRACE: other users' processes are counted "
      "without their I/O and under their 15-character kernel names instead of their program "
      "names";
  const std::string dacLost =
      "running as non-root user 998 without CAP_DAC_READ_SEARCH: mount points under directories "
      "closed to this user are left out of the disk space, and /proc files closed to it are not "
      "read";
  struct Case {
    std::uint32_t euid;
    std::uint64_t caps;
    std::vector<std::pair<bool, std::string>> want;
  };
  const Case cases[] = {
      // Root holds everything, whatever its capability set says.
      {0, 0, {{false, "running as root: every process, mount point and /proc file can be read"}}},
      // What the packaged unit grants, with other capabilities beside it.
      {998,
       kPtrace | kDacReadSearch | 1,
       {{false,
         "running as non-root user 998 with CAP_SYS_PTRACE and CAP_DAC_READ_SEARCH: every "
         "process, mount point and /proc file can be read"}}},
      {998, kDacReadSearch, {{true, ptraceLost}}},
      {998, kPtrace, {{true, dacLost}}},
      {998, 0, {{true, ptraceLost}, {true, dacLost}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.euid << " " << c.caps);
    std::vector<std::pair<bool, std::string>> got;
    for (const RightsLine& l : LinuxRightsLines(c.euid, c.caps)) got.emplace_back(l.warn, l.text);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace px::sys
