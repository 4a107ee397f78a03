#include "w32/linux/process_parse.h"

#include <array>
#include <vector>

#include "w32/linux/proc_text.h"

namespace px::w32::proc {

std::optional<PidStat> ParsePidStat(std::string_view text) {
  // pid (comm) state ppid ... ; comm may hold blanks and parentheses, so it ends at the last ')'.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::string_view pid = text.substr(0, open);
  if (pid.empty() || pid.back() != ' ' || !ParseU64(pid.substr(0, pid.size() - 1))) {
    return std::nullopt;
  }
  std::vector<std::string_view> f;
  std::string_view rest = text.substr(close + 1);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  SplitFields(rest, f);
  // f[0] is field 3 (state); utime, stime and starttime are fields 14, 15 and 22.
  if (f.size() < 20 || f[0].size() != 1) return std::nullopt;
  auto utime = ParseU64(f[11]);
  auto stime = ParseU64(f[12]);
  auto start = ParseU64(f[19]);
  if (!utime || !stime || !start) return std::nullopt;
  return PidStat{std::string(text.substr(open + 1, close - open - 1)), f[0][0], *utime, *stime,
                 *start};
}

std::optional<PidStatm> ParsePidStatm(std::string_view text) {
  std::vector<std::string_view> f;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  SplitFields(text, f);
  // size resident shared text lib data dt
  if (f.size() != 7) return std::nullopt;
  std::array<std::uint64_t, 7> v{};
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto n = ParseU64(f[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return PidStatm{v[0], v[1], v[2], v[5]};
}

std::optional<PidIo> ParsePidIo(std::string_view text) {
  struct Want {
    std::string_view key;
    std::uint64_t PidIo::*member;
    bool seen;
  };
  std::array<Want, 4> want{{{"rchar:", &PidIo::Rchar, false},
                            {"wchar:", &PidIo::Wchar, false},
                            {"syscr:", &PidIo::Syscr, false},
                            {"syscw:", &PidIo::Syscw, false}}};
  PidIo io;
  std::vector<std::string_view> f;
  std::size_t pos = 0;
  std::string_view line;
  while (NextLine(text, &pos, &line)) {
    SplitFields(line, f);
    if (f.empty()) continue;
    for (Want& w : want) {
      if (f[0] != w.key) continue;
      if (f.size() != 2) return std::nullopt;
      auto n = ParseU64(f[1]);
      if (!n) return std::nullopt;
      io.*(w.member) = *n;
      w.seen = true;
    }
  }
  for (const Want& w : want) {
    if (!w.seen) return std::nullopt;
  }
  return io;
}

std::string NameFromComm(std::string_view comm) {
  const std::size_t slash = comm.find('/');
  if (slash != std::string_view::npos && slash > 0) comm = comm.substr(0, slash);
  return std::string(comm);
}

std::string_view ExePath(std::string_view link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && link.substr(link.size() - kDeleted.size()) == kDeleted) {
    link.remove_suffix(kDeleted.size());
  }
  return link;
}

}  // namespace px::w32::proc
