#include "w32/linux/process_table.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "log/log.h"
#include "w32/linux/handles.h"
#include "w32/linux/kept_files.h"
#include "w32/linux/proc_text.h"
#include "w32/linux/process_parse.h"
#include "w32/linux/system_parse.h"

namespace px::w32::proc {
namespace {

// Indexed by the File enum, so the order must match kStat, kStatm, kIo.
constexpr const char* kFileNames[] = {"stat", "statm", "io"};

// "<pid>/<name>" in a fixed buffer.
struct PidPath {
  PidPath(std::uint32_t pid, const char* name) {
    // The longest ID, 4294967295, has 10 digits and fits the 16 bytes offered; with '/', "statm"
    // and the terminator a path takes 17 of the 32 bytes.
    auto r = std::to_chars(buf, buf + 16, pid);
    *r.ptr++ = '/';
    std::strcpy(r.ptr, name);
  }
  char buf[32];
};

std::uint64_t pageSize() {
  static const long size = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::uint64_t>(size > 0 ? size : 4096);
}

std::string_view commOf(std::string_view stat) {
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return stat.substr(open + 1, close - open - 1);
}

// Nanoseconds to clock ticks (USER_HZ), truncated as the kernel truncates them for /proc.
std::uint64_t nsToClockTicks(std::uint64_t ns) {
  static const long hz = ::sysconf(_SC_CLK_TCK);
  return ns / (1'000'000'000u / static_cast<unsigned long>(hz > 0 ? hz : 100));
}

// Layout of a getdents64 record. The name runs past the one declared byte to its terminator, so
// records are stepped by reclen, never by sizeof.
struct LinuxDirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The I/O counters of a read that succeeded: operations and bytes, from either reader.
ProcessIoCounters ioCounters(std::uint64_t syscr, std::uint64_t syscw, std::uint64_t rchar,
                             std::uint64_t wchar) {
  ProcessIoCounters out;
  out.Counters.ReadOperationCount = syscr;
  out.Counters.WriteOperationCount = syscw;
  out.Counters.ReadTransferCount = rchar;
  out.Counters.WriteTransferCount = wchar;
  out.Ok = true;
  return out;
}

}  // namespace

ProcessTable::ProcessTable(int procFd, std::uint64_t bootTime100ns, std::size_t fdBudget,
                           std::unique_ptr<TaskIterator> tasks)
    : procFd_(procFd),
      bootTime100ns_(bootTime100ns),
      fdBudget_(fdBudget),
      tasks_(std::move(tasks)) {}

ProcessTable::~ProcessTable() {
  for (auto& [pid, e] : entries_) closeFiles(e);
}

std::size_t ProcessTable::KeptFds() {
  std::lock_guard<std::mutex> l(mu_);
  return keptFirst_ + keptMore_;
}

bool ProcessTable::FromTasks() {
  std::lock_guard<std::mutex> l(mu_);
  return tasks_ != nullptr;
}

bool ProcessTable::Enum(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned) {
  std::lock_guard<std::mutex> l(mu_);
  *bytesReturned = 0;
  ++listing_;
  std::size_t n = 0;
  if (!(tasks_ && readTasks() ? listTasks(ids, &n) : listProc(ids, &n))) return false;
  // Processes gone from the listing give their descriptors back.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.seen != listing_) {
      closeFiles(it->second);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  listed_ = n;
  *bytesReturned = static_cast<std::uint32_t>(std::min(n, ids.size()) * sizeof(std::uint32_t));
  return true;
}

HANDLE ProcessTable::Open(std::uint32_t pid) {
  if (pid == 0) return 0;
  std::lock_guard<std::mutex> l(mu_);
  auto [it, inserted] = entries_.try_emplace(pid);
  Entry& e = it->second;
  if (inserted) e.seen = listing_;
  if (const ProcessFigures* p = tasks_ ? snapshot_.Find(pid) : nullptr) {
    if (!e.fromTasks || e.taskStart != p->start) {
      // New to the table, or a new process with this ID: its times carry on from those the
      // kernel last reported for it.
      closeFiles(e);
      e = Entry{};
      e.seen = listing_;
      e.fromTasks = true;
      e.taskStart = p->start;
      e.reported = p->kernelPrev;
    }
    setComm(e, p->Comm());
    return handles::Make(handles::kProcess, pid);
  }
  // Not in the last pass (it started since): read from its files.
  e.fromTasks = false;
  rebalance(e);
  bool ok = readStat(pid, e);
  if (!ok && !inserted) {
    // Files kept from an earlier process with this ID: start over with the current one.
    closeFiles(e);
    e = Entry{};
    e.seen = listing_;
    rebalance(e);
    ok = readStat(pid, e);
  }
  if (!ok) {
    drop(pid);
    return 0;
  }
  e.statFresh = true;
  return handles::Make(handles::kProcess, pid);
}

// Releases nothing: the entry and its kept stat file stay for the next pass until Enum, a failed
// Open or the destructor gives them up.
bool ProcessTable::Close(HANDLE h) {
  std::lock_guard<std::mutex> l(mu_);
  return entry(h) != nullptr;
}

bool ProcessTable::Times(HANDLE h, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                         FILETIME* user) {
  std::lock_guard<std::mutex> l(mu_);
  Entry* e = entry(h);
  if (!e) return false;
  if (e->fromTasks) {
    const ProcessFigures* p = figures(h, *e);
    if (!p) return false;
    // The kernel's own scaling may be further on (someone read the process's stat since):
    // taken up where it is ahead in both, so that both readers agree and neither goes back.
    if (p->kernelPrev.utime >= e->reported.utime && p->kernelPrev.stime >= e->reported.stime) {
      e->reported = p->kernelPrev;
    }
    const UserSystemTimes t = ScaleCpuTimes(p->utime, p->stime, p->runtime, &e->reported);
    e->utime = nsToClockTicks(t.utime);
    e->stime = nsToClockTicks(t.stime);
    e->starttime = nsToClockTicks(p->start);
    e->statOk = true;
  } else if (!e->statFresh && !readStat(static_cast<std::uint32_t>(handles::Id(h)), *e)) {
    return false;
  }
  e->statFresh = false;
  if (!e->statOk) return false;
  // Values that do not fit come from a garbled file: the call fails rather than wrap.
  auto start = ClockTicksTo100ns(e->starttime);
  auto kernel100ns = ClockTicksTo100ns(e->stime);
  auto user100ns = ClockTicksTo100ns(e->utime);
  std::uint64_t created;
  if (!start || !kernel100ns || !user100ns ||
      __builtin_add_overflow(bootTime100ns_, *start, &created)) {
    return false;
  }
  *creation = Uint64ToFiletime(created);
  *exit = FILETIME{};
  *kernel = Uint64ToFiletime(*kernel100ns);
  *user = Uint64ToFiletime(*user100ns);
  return true;
}

bool ProcessTable::Image(HANDLE h, std::string* path) {
  std::lock_guard<std::mutex> l(mu_);
  path->clear();
  Entry* e = entry(h);
  if (!e) return false;
  if (e->image.empty()) {
    const PidPath path(static_cast<std::uint32_t>(handles::Id(h)), "exe");
    char link[PATH_MAX];
    const ssize_t n = ::readlinkat(procFd_, path.buf, link, sizeof link);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof link) {
      e->image.assign(ExePath(std::string_view(link, static_cast<std::size_t>(n))));
    } else {
      // Kernel threads, zombies and other users' processes: the name the kernel keeps. The
      // task iterator's comm stops at 15 characters; stat has a kernel thread's whole name.
      std::string_view text;
      const std::string_view whole =
          e->fromTasks && e->comm.size() == 15 &&
                  readFile(static_cast<std::uint32_t>(handles::Id(h)), *e, kStat, &text)
              ? commOf(text)
              : std::string_view{};
      e->image = NameFromComm(whole.empty() ? std::string_view(e->comm) : whole);
    }
  }
  path->assign(e->image);
  return !path->empty();
}

ProcessMemoryInfo ProcessTable::Memory(HANDLE h) {
  std::lock_guard<std::mutex> l(mu_);
  Entry* e = entry(h);
  if (e && e->fromTasks) {
    const ProcessFigures* p = figures(h, *e);
    ProcessMemoryInfo out;
    if (!p) return out;
    if (__builtin_mul_overflow(p->residentPages, pageSize(), &out.Counters.WorkingSetSize) ||
        __builtin_mul_overflow(p->dataPages, pageSize(), &out.Counters.PrivateUsage)) {
      return {};
    }
    out.Counters.PagefileUsage = out.Counters.PrivateUsage;
    out.Ok = true;
    return out;
  }
  std::string_view text;
  if (!e || !readFile(static_cast<std::uint32_t>(handles::Id(h)), *e, kStatm, &text)) return {};
  auto m = ParsePidStatm(text);
  if (!m) return {};
  ProcessMemoryInfo out;
  // statm has no peaks or fault counts; those stay 0.
  if (__builtin_mul_overflow(m->Resident, pageSize(), &out.Counters.WorkingSetSize) ||
      __builtin_mul_overflow(m->Data, pageSize(), &out.Counters.PrivateUsage)) {
    return {};  // a garbled file
  }
  out.Counters.PagefileUsage = out.Counters.PrivateUsage;
  out.Ok = true;
  return out;
}

ProcessIoCounters ProcessTable::Io(HANDLE h) {
  std::lock_guard<std::mutex> l(mu_);
  Entry* e = entry(h);
  if (e && e->fromTasks) {
    const ProcessFigures* p = figures(h, *e);
    if (!p) return {};
    return ioCounters(p->syscr, p->syscw, p->rchar, p->wchar);
  }
  if (!e) return {};
  const auto pid = static_cast<std::uint32_t>(handles::Id(h));
  std::string_view text;
  if (!e->ioDenied && readFile(pid, *e, kIo, &text)) {
    auto io = ParsePidIo(text);
    if (!io) return {};
    return ioCounters(io->Syscr, io->Syscw, io->Rchar, io->Wchar);
  }
  // Another user's process (or a kernel without I/O accounting): zeros while the process lives.
  if (!e->ioDenied) {
    // Alive: its stat still reads (a kept descriptor of a finished process does not) and its
    // directory is still listed.
    const PidPath dir(pid, "");
    if (!readFile(pid, *e, kStat, &text) || ::faccessat(procFd_, dir.buf, F_OK, 0) != 0) {
      return {};
    }
    e->ioDenied = true;
    rebalance(*e);  // its io file is no longer one to keep
  }
  return ioCounters(0, 0, 0, 0);
}

ProcessTable::Entry* ProcessTable::entry(HANDLE h) {
  if (!handles::Is(h, handles::kProcess)) return nullptr;
  auto it = entries_.find(static_cast<std::uint32_t>(handles::Id(h)));
  return it == entries_.end() ? nullptr : &it->second;
}

void ProcessTable::listed(std::uint32_t pid, std::span<std::uint32_t> ids, std::size_t* n) {
  if (*n < ids.size()) ids[*n] = pid;
  ++*n;
  auto it = entries_.find(pid);
  if (it != entries_.end()) it->second.seen = listing_;
}

bool ProcessTable::listTasks(std::span<std::uint32_t> ids, std::size_t* n) {
  for (const ProcessFigures& p : snapshot_.Processes()) listed(p.pid, ids, n);
  return true;
}

bool ProcessTable::listProc(std::span<std::uint32_t> ids, std::size_t* n) {
  if (::lseek(procFd_, 0, SEEK_SET) < 0) return false;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, procFd_, dirents_, sizeof dirents_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(dirents_ + off);
      off += d->reclen;
      auto pid = ParseU64(d->name);
      if (!pid || *pid == 0 || *pid > UINT32_MAX) continue;
      listed(static_cast<std::uint32_t>(*pid), ids, n);
    }
  }
}

const ProcessFigures* ProcessTable::figures(HANDLE h, const Entry& e) {
  const ProcessFigures* p = snapshot_.Find(static_cast<std::uint32_t>(handles::Id(h)));
  // Gone from a later pass, or another process by now: the handle's process has ended.
  return p && p->start == e.taskStart ? p : nullptr;
}

bool ProcessTable::readTasks() {
  std::span<const char> records;
  std::string why;
  std::optional<std::string> bad;
  if (tasks_->Read(&records, &why) && !(bad = snapshot_.Load(records))) return true;
  log::Printf("Process figures from /proc from now on: the task iterator failed: %s",
              bad ? *bad : why);
  tasks_.reset();
  snapshot_.Load({});
  // Entries it served are read from their files from the next open on.
  for (auto& [pid, e] : entries_) e.fromTasks = false;
  return false;
}

void ProcessTable::setComm(Entry& e, std::string_view comm) {
  if (comm == e.comm) return;
  // A new program in the process (exec): its image is looked up again.
  e.comm.assign(comm);
  e.image.clear();
}

bool ProcessTable::readFile(std::uint32_t pid, Entry& e, File f, std::string_view* text) {
  int& fd = e.fd[f];
  if (fd < 0) {
    const PidPath path(pid, kFileNames[f]);
    fd = ::openat(procFd_, path.buf, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
  }
  // These files are one record each, far shorter than the buffer, so a read that does not
  // fill it has read the whole file; one that fills it is read again in full.
  ssize_t n;
  do {
    n = ::pread(fd, buf_, sizeof buf_, 0);
  } while (n < 0 && errno == EINTR);
  bool ok = n >= 0;
  if (ok && static_cast<std::size_t>(n) < sizeof buf_) {
    *text = std::string_view(buf_, static_cast<std::size_t>(n));
  } else if (ok) {
    ok = PreadAll(fd, long_, true);
    *text = long_;
  }
  if (!ok || f >= e.kept) {
    ::close(fd);
    fd = -1;
  }
  return ok;
}

// Each process keeps only the fields it needs of the text.
bool ProcessTable::readStat(std::uint32_t pid, Entry& e) {
  std::string_view text;
  if (!readFile(pid, e, kStat, &text)) return false;
  auto st = ParsePidStat(text);
  e.statOk = st.has_value();
  const std::string_view comm = st ? st->Comm : commOf(text);
  if (st) {
    e.utime = st->Utime;
    e.stime = st->Stime;
    e.starttime = st->Starttime;
  }
  setComm(e, comm);
  return true;
}

void ProcessTable::rebalance(Entry& e) {
  // While the iterator serves the figures, the files of a process it has not seen yet are
  // not worth the kernel memory they would pin.
  const KeptFiles now{tasks_ ? 0 : fdBudget_, std::max(listed_, entries_.size()), keptFirst_,
                      keptMore_};
  const std::size_t keep = FilesToKeep(now, e.kept, e.ioDenied ? kIo : kFiles);
  if (keep == e.kept) return;
  for (std::size_t f = keep; f < e.kept; ++f) {
    if (e.fd[f] < 0) continue;
    ::close(e.fd[f]);
    e.fd[f] = -1;
  }
  keptFirst_ = keptFirst_ - (e.kept > 0) + (keep > 0);
  keptMore_ = keptMore_ - (e.kept > 1 ? e.kept - 1u : 0u) + (keep > 1 ? keep - 1 : 0);
  e.kept = static_cast<std::uint8_t>(keep);
}

void ProcessTable::closeFiles(Entry& e) {
  for (int& fd : e.fd) {
    if (fd < 0) continue;
    ::close(fd);
    fd = -1;
  }
  if (e.kept > 0) --keptFirst_;
  if (e.kept > 1) keptMore_ -= e.kept - 1u;
  e.kept = 0;
}

void ProcessTable::drop(std::uint32_t pid) {
  auto it = entries_.find(pid);
  if (it == entries_.end()) return;
  closeFiles(it->second);
  entries_.erase(it);
}

}  // namespace px::w32::proc
