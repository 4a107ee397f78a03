#include "w32/linux/task_snapshot.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "w32/linux/task_record.h"

namespace px::w32::proc {
namespace {

// a * b / c without overflow of the product (c > 0).
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b / c);
}

bool byPid(const ProcessFigures& a, const ProcessFigures& b) { return a.pid < b.pid; }

}  // namespace

UserSystemTimes ScaleCpuTimes(std::uint64_t utime, std::uint64_t stime, std::uint64_t rtime,
                              UserSystemTimes* prev) {
  // The sum given out last time is monotonic: a smaller rtime is a racing read, not news.
  if (prev->stime + prev->utime >= rtime) return *prev;
  std::uint64_t s;
  if (stime == 0) {
    s = 0;  // no ticks in the kernel yet: all of it is user time until some come
  } else if (utime == 0) {
    s = rtime;
  } else {
    s = std::min(mulDiv(stime, rtime, stime + utime), rtime);
  }
  // Neither may go back: rtime grew, so one of them can take the other's shortfall.
  s = std::max(s, prev->stime);
  std::uint64_t u = rtime - s;
  if (u < prev->utime) {
    u = prev->utime;
    s = rtime - u;
  }
  *prev = UserSystemTimes{u, s};
  return *prev;
}

std::string_view ProcessFigures::Comm() const {
  return std::string_view(comm, ::strnlen(comm, sizeof comm));
}

std::optional<std::string> TaskSnapshot::Load(std::span<const char> bytes) {
  constexpr std::size_t kSize = sizeof(TaskRecord);
  if (bytes.size() % kSize != 0) {
    return Sprintf("task records: %d bytes is not a whole number of %d-byte records", bytes.size(),
                   kSize);
  }
  next_.clear();
  const std::size_t n = bytes.size() / kSize;
  // The leaders first: every process has one, and it carries the process-wide figures.
  for (std::size_t i = 0; i < n; ++i) {
    TaskRecord r;
    std::memcpy(&r, bytes.data() + i * kSize, kSize);
    if (r.magic != kTaskRecordMagic) return Sprintf("task records: record %d is garbled", i);
    if (!(r.flags & kTaskLeader)) continue;
    if (r.pid != r.tgid) return Sprintf("task records: record %d leads another process", i);
    if (r.flags & kTaskMemoryUnread) {
      return Sprintf("task records: the memory of process %d could not be read", r.tgid);
    }
    ProcessFigures& p = next_.emplace_back();
    p.pid = r.tgid;
    p.hasMm = (r.flags & kTaskHasMm) != 0;
    p.utime = r.sigUtime;
    p.stime = r.sigStime;
    p.runtime = r.sigRuntime;
    p.kernelPrev = UserSystemTimes{r.prevUtime, r.prevStime};
    p.start = r.start;
    p.rchar = r.sigRchar;
    p.wchar = r.sigWchar;
    p.syscr = r.sigSyscr;
    p.syscw = r.sigSyscw;
    p.residentPages = p.hasMm ? r.residentPages : 0;
    p.dataPages = p.hasMm ? r.dataPages : 0;
    std::memcpy(p.comm, r.comm, sizeof p.comm - 1);
  }
  // The iterator visits tasks by ID, so the leaders come sorted; the check costs nothing.
  if (!std::is_sorted(next_.begin(), next_.end(), byPid)) {
    std::sort(next_.begin(), next_.end(), byPid);
  }
  for (std::size_t i = 1; i < next_.size(); ++i) {
    if (next_[i].pid == next_[i - 1].pid) {
      return Sprintf("task records: process %d is listed twice", next_[i].pid);
    }
  }
  // Then every thread, the leader included, adds its own figures to its process's.
  for (std::size_t i = 0; i < n; ++i) {
    TaskRecord r;
    std::memcpy(&r, bytes.data() + i * kSize, kSize);
    ProcessFigures key;
    key.pid = r.tgid;
    auto it = std::lower_bound(next_.begin(), next_.end(), key, byPid);
    // A thread whose leader the pass did not see: its process was ending or starting.
    if (it == next_.end() || it->pid != r.tgid) continue;
    it->utime += r.utime;
    it->stime += r.stime;
    it->runtime += r.runtime;
    it->rchar += r.rchar;
    it->wchar += r.wchar;
    it->syscr += r.syscr;
    it->syscw += r.syscw;
  }
  processes_.swap(next_);
  return std::nullopt;
}

const ProcessFigures* TaskSnapshot::Find(std::uint32_t pid) const {
  ProcessFigures key;
  key.pid = pid;
  auto it = std::lower_bound(processes_.begin(), processes_.end(), key, byPid);
  return it == processes_.end() || it->pid != pid ? nullptr : &*it;
}

}  // namespace px::w32::proc
