#include "w32/linux/process_parse.h"

#include <array>

#include "w32/linux/proc_text.h"

namespace px::w32::proc {
namespace {

constexpr std::array<KeyedNumber<PidIo>, 4> kPidIoLines{{
    {"rchar:", &PidIo::Rchar},
    {"wchar:", &PidIo::Wchar},
    {"syscr:", &PidIo::Syscr},
    {"syscw:", &PidIo::Syscw},
}};

}  // namespace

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
  std::string_view rest = text.substr(close + 1);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  // Field 3 (state) comes first; utime, stime and starttime are fields 14, 15 and 22, so at
  // least 20 fields follow the name.
  PidStat st;
  st.Comm = text.substr(open + 1, close - open - 1);
  std::size_t pos = 0;
  std::string_view f;
  int n = 0;
  for (; NextField(rest, &pos, &f); ++n) {
    std::optional<std::uint64_t> v;
    switch (n) {
      case 0:
        if (f.size() != 1) return std::nullopt;
        st.State = f[0];
        break;
      case 11:
      case 12:
        v = ParseU64(f);
        if (!v) return std::nullopt;
        (n == 11 ? st.Utime : st.Stime) = *v;
        break;
      case 19:
        // The last field used: the thirty or so after it are left unread.
        v = ParseU64(f);
        if (!v) return std::nullopt;
        st.Starttime = *v;
        return st;
      default:
        break;
    }
  }
  return std::nullopt;  // cut short before the start time
}

std::optional<PidStatm> ParsePidStatm(std::string_view text) {
  // size resident shared text lib data dt
  std::array<std::uint64_t, 7> v{};
  std::size_t pos = 0;
  std::string_view f;
  std::size_t n = 0;
  for (; NextField(text, &pos, &f); ++n) {
    if (n == v.size()) return std::nullopt;
    auto x = ParseU64(f);
    if (!x) return std::nullopt;
    v[n] = *x;
  }
  if (n != v.size()) return std::nullopt;
  return PidStatm{v[0], v[1], v[2], v[5]};
}

std::optional<PidIo> ParsePidIo(std::string_view text) {
  return ReadKeyedNumbers(text, kPidIoLines,
                          [](std::string_view rest) { return NumberAndUnit(rest, ""); });
}

std::string NameFromComm(std::string_view comm) {
  const std::size_t slash = comm.find('/');
  // A name that starts with '/' is kept whole, since cutting there would leave it empty.
  if (slash != std::string_view::npos && slash > 0) comm = comm.substr(0, slash);
  return std::string(comm);
}

std::string_view ExePath(std::string_view link) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The strict comparison keeps a link that is nothing but the mark from becoming empty. Only one
  // mark is removed.
  if (link.size() > kDeleted.size() && link.substr(link.size() - kDeleted.size()) == kDeleted) {
    link.remove_suffix(kDeleted.size());
  }
  return link;
}

}  // namespace px::w32::proc
