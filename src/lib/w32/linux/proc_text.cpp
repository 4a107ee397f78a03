/*
 * Reads whole kernel text files into a caller's string and cuts text into lines, fields and
 * numbers. The file readers share one loop, readAll, and differ in where they read from and in how
 * they treat a short read. The cutters return views into the text they were given, so these last
 * only until that string is changed or read into again. Progress between calls of NextField or
 * NextLine lives in the caller's position.
 */
#include "w32/linux/proc_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace px::w32::proc {

std::optional<std::uint64_t> ParseU64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161 a last digit 5 gives the maximum and passes, while a 6 lowers the bound
    // to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::int64_t> ParseI64(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  auto u = ParseU64(s);
  if (!u) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*u > kMax + 1) return std::nullopt;
    // The minimum has no positive counterpart in 64 bits, so it is returned directly; negating
    // 9223372036854775808 as a signed value is not possible.
    return *u == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(*u);
  }
  if (*u > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*u);
}

std::optional<std::uint64_t> ParseHex(std::string_view s) {
  // Sixteen digits fill 64 bits exactly, so this limit keeps the shift below from losing high
  // bits. Leading zeros count towards it.
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = (v << 4) | d;
  }
  return v;
}

void SplitFields(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
}

bool NextField(std::string_view text, std::size_t* pos, std::string_view* field) {
  std::size_t i = *pos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  if (i == text.size()) {
    *pos = i;
    return false;
  }
  std::size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') ++j;
  *field = text.substr(i, j - i);
  *pos = j;
  return true;
}

std::optional<std::uint64_t> NumberAndUnit(std::string_view rest, std::string_view unit) {
  std::size_t pos = 0;
  std::string_view value, word, extra;
  if (!NextField(rest, &pos, &value)) return std::nullopt;
  if (!unit.empty() && (!NextField(rest, &pos, &word) || word != unit)) return std::nullopt;
  if (NextField(rest, &pos, &extra)) return std::nullopt;
  return ParseU64(value);
}

bool NextLine(std::string_view text, std::size_t* pos, std::string_view* line) {
  if (*pos >= text.size()) return false;
  const std::size_t nl = text.find('\n', *pos);
  const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
  *line = text.substr(*pos, end - *pos);
  *pos = nl == std::string_view::npos ? text.size() : nl + 1;
  return true;
}

namespace {

// shortIsEnd(got, asked): whether a short read ends the file.
template <class ShortIsEnd>
bool readAll(int fd, std::string& out, bool positional, ShortIsEnd shortIsEnd) {
  out.clear();
  std::size_t len = 0;
  if (out.capacity() < 4096) out.reserve(4096);
  for (;;) {
    // Keeps at least 1024 bytes free for each read; a request for zero bytes would return 0 and
    // look like the end of the file.
    if (out.capacity() - len < 1024) out.reserve(out.capacity() * 2);
    out.resize(out.capacity());
    const std::size_t avail = out.size() - len;
    const ssize_t r = positional ? ::pread(fd, out.data() + len, avail, static_cast<off_t>(len))
                                 : ::read(fd, out.data() + len, avail);
    if (r < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (r == 0) break;
    len += static_cast<std::size_t>(r);
    // A read that fills the buffer says nothing about the end, so only a shorter one is put to the
    // caller's rule.
    if (static_cast<std::size_t>(r) < avail && shortIsEnd(static_cast<std::size_t>(r), avail)) {
      break;
    }
  }
  out.resize(len);
  return true;
}

}  // namespace

bool PreadAll(int fd, std::string& out, bool singleRecord) {
  return readAll(fd, out, true, [singleRecord](std::size_t, std::size_t) { return singleRecord; });
}

bool PreadRecords(int fd, std::string& out, std::size_t maxRecord) {
  return readAll(fd, out, true, [maxRecord](std::size_t got, std::size_t asked) {
    // With 4096 bytes asked and a limit of 512, getting 3000 leaves 1096 free and ends the file.
    // Getting 3700 leaves 396, where the next record may not have fitted, so reading goes on.
    return asked - got > maxRecord;
  });
}

bool ReadFileAt(int dirfd, const char* path, std::string& out, bool singleRecord) {
  const int fd = ::openat(dirfd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.clear();
    return false;
  }
  const bool ok =
      readAll(fd, out, false, [singleRecord](std::size_t, std::size_t) { return singleRecord; });
  ::close(fd);
  return ok;
}

}  // namespace px::w32::proc
