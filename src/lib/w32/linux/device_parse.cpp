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
  std::vector<std::string_view> f;
  std::size_t pos = 0;
  std::string_view line;
  while (NextLine(text, &pos, &line)) {
    SplitFields(line, f);
    if (f.empty()) continue;
    // major minor name reads merged sectors ms writes merged sectors ms in_progress ...
    if (f.size() < 12) return std::nullopt;
    auto reads = ParseU64(f[3]);
    auto writes = ParseU64(f[7]);
    auto inProgress = ParseU64(f[11]);
    if (!ParseU64(f[0]) || !ParseU64(f[1]) || !reads || !writes || !inProgress) {
      return std::nullopt;
    }
    out.push_back(DiskStat{std::string(f[2]), *reads, *writes, *inProgress});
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
    out.push_back(Mount{*mountPoint, std::string(tail.substr(0, sp1)), *source, dev->first,
                        dev->second});
  }
  return out;
}

std::vector<std::string> DriveMountPoints(const std::vector<Mount>& mounts) {
  std::vector<std::string> out;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (const Mount& m : mounts) {
    if (m.Source.rfind("/dev/", 0) != 0 || m.Source.rfind("/dev/loop", 0) == 0) continue;
    if (!seen.insert({m.Major, m.Minor}).second) continue;
    out.push_back(m.MountPoint);
  }
  return out;
}

}  // namespace px::w32::proc
