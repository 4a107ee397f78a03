#include "w32/linux/device_parse.h"

#include <set>
#include <utility>

#include "w32/linux/proc_text.h"

namespace px::w32::proc {
namespace {

// Decodes the \ooo escapes the kernel writes for blanks, tabs, newlines and backslashes.
std::optional<std::string> unescapeOctal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 3 >= s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '7') return std::nullopt;
      v = v * 8 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return std::nullopt;
    out.push_back(static_cast<char>(v));
    i += 3;
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parseDevice(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto major = ParseU64(s.substr(0, colon));
  auto minor = ParseU64(s.substr(colon + 1));
  if (!major || !minor || *major > UINT32_MAX || *minor > UINT32_MAX) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(*major), static_cast<std::uint32_t>(*minor));
}

}  // namespace

std::optional<std::vector<DiskStat>> ParseDiskstats(std::string_view text) {
  std::vector<DiskStat> out;
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    if (f.empty()) continue;
    // major minor name reads merged sectors ms writes merged sectors ms in_progress io_ms
    // weighted_ms ...
    if (f.size() < 14) return std::nullopt;
    auto reads = ParseU64(f[3]);
    auto writes = ParseU64(f[7]);
    auto inProgress = ParseU64(f[11]);
    auto ioMs = ParseU64(f[12]);
    auto weightedMs = ParseU64(f[13]);
    if (!ParseU64(f[0]) || !ParseU64(f[1]) || !reads || !writes || !inProgress || !ioMs ||
        !weightedMs) {
      return std::nullopt;
    }
    out.push_back(DiskStat{std::string(f[2]), *reads, *writes, *inProgress, *ioMs, *weightedMs});
  }
  return out;
}

std::optional<std::vector<NetDevStat>> ParseNetDev(std::string_view text) {
  std::vector<NetDevStat> out;
  std::vector<std::string_view> f;
  std::size_t pos = 0;
  std::string_view line;
  int lineNo = 0;
  while (NextLine(text, &pos, &line)) {
    if (++lineNo <= 2) {
      // Two header lines; their shape tells a net/dev file from anything else.
      if (line.find('|') == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    SplitFields(line.substr(0, colon), f);
    if (f.size() != 1) return std::nullopt;
    const std::string name(f[0]);
    SplitFields(line.substr(colon + 1), f);
    // 8 receive fields, then 8 transmit fields.
    if (f.size() < 16) return std::nullopt;
    auto rxBytes = ParseU64(f[0]);
    auto rxPackets = ParseU64(f[1]);
    auto txBytes = ParseU64(f[8]);
    auto txPackets = ParseU64(f[9]);
    if (!rxBytes || !rxPackets || !txBytes || !txPackets) return std::nullopt;
    out.push_back(NetDevStat{name, *rxBytes, *rxPackets, *txBytes, *txPackets});
  }
  if (lineNo < 2) return std::nullopt;
  return out;
}

std::optional<std::vector<Mount>> ParseMountinfo(std::string_view text) {
  std::vector<Mount> out;
  std::vector<std::string_view> f;
  std::size_t pos = 0;
  std::string_view line;
  while (NextLine(text, &pos, &line)) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    // id parent major:minor root mountpoint options [optional...] - fstype source superopts
    // The fields after the separator are one space apart: an empty source (a file system
    // mounted with "" as its device) is an empty field, not a missing one.
    const std::size_t sep = line.find(" - ");
    if (sep == std::string_view::npos) return std::nullopt;
    SplitFields(line.substr(0, sep), f);
    const std::string_view tail = line.substr(sep + 3);
    const std::size_t sp1 = tail.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : tail.find(' ', sp1 + 1);
    if (f.size() < 6 || sp2 == std::string_view::npos || sp1 == 0) return std::nullopt;
    auto dev = parseDevice(f[2]);
    auto mountPoint = unescapeOctal(f[4]);
    auto source = unescapeOctal(tail.substr(sp1 + 1, sp2 - sp1 - 1));
    if (!dev || !mountPoint || !source || mountPoint->empty()) return std::nullopt;
    out.push_back(
        Mount{*mountPoint, std::string(tail.substr(0, sp1)), *source, dev->first, dev->second});
  }
  return out;
}

namespace {

// File systems that hold no user data of their own, or only a read-only image of it.
constexpr std::string_view kNotDrives[] = {
    "proc",       "sysfs",     "cgroup",     "cgroup2",     "devpts",  "devtmpfs",
    "debugfs",    "tracefs",   "securityfs", "pstore",      "bpf",     "configfs",
    "fusectl",    "mqueue",    "hugetlbfs",  "binfmt_misc", "autofs",  "nsfs",
    "rpc_pipefs", "selinuxfs", "squashfs",   "erofs",       "iso9660", "overlay",
};

// Trees whose mounts are the system's own (/proc, /sys, /dev) or come and go by the hundred
// with containers and user sessions.
constexpr std::string_view kNotUnder[] = {
    "/proc",
    "/sys",
    "/dev",
    "/var/lib/docker",
    "/var/lib/containers",
    "/var/lib/kubelet",
    "/run/containerd",
    "/run/netns",
    "/run/user",
};

bool under(std::string_view path, std::string_view dir) {
  return path.substr(0, dir.size()) == dir &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

bool holdsData(const Mount& m) {
  for (std::string_view t : kNotDrives) {
    if (m.FsType == t) return false;
  }
  for (std::string_view d : kNotUnder) {
    if (under(m.MountPoint, d)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> DriveMountPoints(const std::vector<Mount>& mounts) {
  std::vector<std::string> out;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const Mount& m : mounts) {
    if (!holdsData(m)) continue;
    if (!seen.insert({m.Major, m.Minor}).second) continue;
    out.push_back(m.MountPoint);
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseVmstatSwap(std::string_view text) {
  std::optional<std::uint64_t> in, out;
  for (FieldLines lines(text); lines.Next();) {
    const std::vector<std::string_view>& f = lines.Fields();
    if (f.size() != 2 || (f[0] != "pswpin" && f[0] != "pswpout")) continue;
    auto v = ParseU64(f[1]);
    if (!v) return std::nullopt;
    (f[0] == "pswpin" ? in : out) = *v;
  }
  if (!in || !out) return std::nullopt;
  return std::make_pair(*in, *out);
}

}  // namespace px::w32::proc
