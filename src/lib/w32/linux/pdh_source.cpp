/*
 * Answers performance-counter queries on disks and network interfaces from two kernel text files.
 * Add resolves a counter path to a measure and an instance, Collect reads the files that the
 * query's counters need and moves the current reading to the previous one, and Get computes levels
 * or per-second rates from those two readings without reading anything itself. A level therefore
 * needs one successful Collect and a rate two. One mutex covers the queries, the kept descriptors,
 * the text buffer and the cache of disk names.
 */
#include "w32/linux/pdh_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "w32/linux/handles.h"
#include "w32/linux/proc_text.h"

namespace px::w32::proc {
namespace {

// Lines of /proc/diskstats and /proc/net/dev are a few hundred bytes at most (names of at most
// 32 bytes and up to 20 numbers of 20 digits).
constexpr std::size_t kMaxRecord = 512;

// Counter indexes live in the low 16 bits of a counter handle, the query ID above them.
constexpr std::uint64_t kCounterBits = 16;

// The sizes are compared first because std::equal is given no end for the second range. The casts
// keep bytes above 127 from reaching std::tolower as negative values, which would be undefined.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct Known {
  std::string_view object;
  std::string_view counter;
  PdhSource::Measure measure;
};
// The names are matched without regard to case. A new measure needs a row here and a case in the
// matching value() below, or its default branch would answer with another field.
constexpr Known kKnown[] = {
    {"PhysicalDisk", "Disk Reads/sec", PdhSource::Measure::kDiskReads},
    {"PhysicalDisk", "Disk Writes/sec", PdhSource::Measure::kDiskWrites},
    {"PhysicalDisk", "Current Disk Queue Length", PdhSource::Measure::kDiskQueue},
    {"Network Interface", "Packets Received/sec", PdhSource::Measure::kNetRxPackets},
    {"Network Interface", "Packets Sent/sec", PdhSource::Measure::kNetTxPackets},
    {"Network Interface", "Bytes Received/sec", PdhSource::Measure::kNetRxBytes},
    {"Network Interface", "Bytes Sent/sec", PdhSource::Measure::kNetTxBytes},
};

// This relies on the order of the enum: the disk measures come first and kDiskQueue is the last of
// them.
bool isDisk(PdhSource::Measure m) { return m <= PdhSource::Measure::kDiskQueue; }
bool isRate(PdhSource::Measure m) { return m != PdhSource::Measure::kDiskQueue; }

std::uint64_t value(const DiskStat& d, PdhSource::Measure m) {
  switch (m) {
    case PdhSource::Measure::kDiskReads:
      return d.ReadsCompleted;
    case PdhSource::Measure::kDiskWrites:
      return d.WritesCompleted;
    // Stands for kDiskQueue, the one disk measure without a case of its own.
    default:
      return d.IosInProgress;
  }
}

std::uint64_t value(const NetDevStat& n, PdhSource::Measure m) {
  switch (m) {
    case PdhSource::Measure::kNetRxPackets:
      return n.RxPackets;
    case PdhSource::Measure::kNetTxPackets:
      return n.TxPackets;
    case PdhSource::Measure::kNetRxBytes:
      return n.RxBytes;
    default:
      return n.TxBytes;
  }
}

template <class Stat>
std::unordered_map<std::string, std::size_t> indexByName(const std::vector<Stat>& list) {
  std::unordered_map<std::string, std::size_t> at;
  at.reserve(list.size());
  // Should a name occur twice, emplace keeps the index of its first entry.
  for (std::size_t i = 0; i < list.size(); ++i) at.emplace(list[i].Name, i);
  return at;
}

// Items of one counter over one kind of device: a level from the current reading, or the rate
// between the previous and the current reading (`prevAt` indexes `prev` by name). Instances
// keep the order of the source file.
template <class Stat>
PdhCounterArray items(const std::vector<Stat>& prev,
                      const std::unordered_map<std::string, std::size_t>& prevAt,
                      const std::vector<Stat>& cur, std::chrono::steady_clock::duration interval,
                      PdhSource::Measure m, const std::string& instance) {
  PdhCounterArray out;
  const double seconds = std::chrono::duration<double>(interval).count();
  double total = 0;
  for (const Stat& s : cur) {
    // Unlike the object and counter names, an instance has to match in case as well.
    if (instance != "*" && instance != "_Total" && s.Name != instance) continue;
    PDH_FMT_COUNTERVALUE_ITEM item;
    item.Name = s.Name;
    if (!isRate(m)) {
      item.Item.Value = static_cast<double>(value(s, m));
    } else {
      const auto at = prevAt.find(s.Name);
      // No rate, or a negative or infinite one: the instance sits this read out.
      if (at == prevAt.end() || seconds <= 0) continue;
      const Stat& before = prev[at->second];
      // The counters are unsigned, so a drop from 100 to 40, as after a device was replaced, would
      // wrap to an enormous difference.
      if (value(before, m) > value(s, m)) continue;
      // With 1000 reads before, 1500 now and 2 seconds between them, the rate is 250.
      item.Item.Value = static_cast<double>(value(s, m) - value(before, m)) / seconds;
    }
    total += item.Item.Value;
    if (instance != "_Total") out.Items.push_back(std::move(item));
  }
  // The sum covers just the instances that had a value in this read, and it is 0 when none had. A
  // named instance that is not found gives an empty list instead, with no error status.
  if (instance == "*" || instance == "_Total") {
    PDH_FMT_COUNTERVALUE_ITEM sum;
    sum.Name = "_Total";
    sum.Item.Value = total;
    out.Items.push_back(std::move(sum));
  }
  out.ItemCount = static_cast<std::uint32_t>(out.Items.size());
  return out;
}

PdhCounterArray failed(std::uint32_t status) {
  PdhCounterArray out;
  out.Status = status;
  return out;
}

// Splits "\Object(instance)\Counter".
bool splitPath(std::string_view path, std::string_view* object, std::string_view* instance,
               std::string_view* counter) {
  if (path.size() < 2 || path[0] != '\\') return false;
  const std::size_t open = path.find('(');
  // Looking for the parenthesis together with the backslash lets an instance name hold parentheses
  // of its own.
  const std::size_t close = path.find(")\\");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  *object = path.substr(1, open - 1);
  *instance = path.substr(open + 1, close - open - 1);
  *counter = path.substr(close + 2);
  // A backslash inside the object means that something, such as a machine name, stands before it,
  // and such paths are refused. The three views point into the caller's path and are valid as long
  // as it is.
  return !object->empty() && !instance->empty() && !counter->empty() &&
         object->find('\\') == std::string_view::npos;
}

// Reads a file through a descriptor that stays open between calls, with -1 meaning not open. A
// failed read closes it and resets it to -1, so the next call opens the file anew instead of
// failing on the same descriptor forever.
bool keptRead(int dirFd, const char* path, int* fd, std::string& out) {
  if (*fd < 0) {
    *fd = dirFd < 0 ? -1 : ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return false;
  }
  if (PreadRecords(*fd, out, kMaxRecord)) return true;
  ::close(*fd);
  *fd = -1;
  return false;
}

}  // namespace

PdhSource::PdhSource(int procFd, int sysFd, std::string netDev, clock::Clock& clock)
    : procFd_(procFd), sysFd_(sysFd), netDev_(std::move(netDev)), clock_(clock) {}

// The destructor closes the two descriptors that keptRead opened. procFd_ and sysFd_ were handed
// in and are left open.
PdhSource::~PdhSource() {
  if (diskstatsFd_ >= 0) ::close(diskstatsFd_);
  if (netDevFd_ >= 0) ::close(netDevFd_);
}

PdhQuery PdhSource::Open() {
  std::lock_guard<std::mutex> l(mu_);
  // IDs are not reused, so a handle of a closed query finds nothing rather than a newer query.
  const std::uint64_t id = nextQuery_++;
  queries_[id] = std::make_unique<Query>();
  return PdhQuery{0, handles::Make(handles::kPdhQuery, id)};
}

PdhCounter PdhSource::Add(HANDLE query, const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  auto q =
      handles::Is(query, handles::kPdhQuery) ? queries_.find(handles::Id(query)) : queries_.end();
  if (q == queries_.end()) return PdhCounter{kPdhInvalidHandle, 0};
  std::string_view object, instance, counter;
  if (!splitPath(path, &object, &instance, &counter)) {
    return PdhCounter{kPdhCstatusBadCountername, 0};
  }
  // Tells the two errors at the end apart: an unknown object, or a known object without that
  // counter.
  bool objectKnown = false;
  for (const Known& k : kKnown) {
    if (!equalFold(k.object, object)) continue;
    objectKnown = true;
    if (!equalFold(k.counter, counter)) continue;
    Query& qr = *q->second;
    // The index has to fit the low 16 bits of the handle, so a query takes at most 65,536
    // counters; one more ends as kPdhCstatusNoCounter.
    if (qr.counters.size() >= (std::uint64_t{1} << kCounterBits)) break;
    qr.counters.push_back(Counter{k.measure, std::string(instance)});
    (isDisk(k.measure) ? qr.wantsDisks : qr.wantsNets) = true;
    // The second counter of query 3 gets (3 << 16) | 1 = 196609, which Get takes apart again.
    // Counters are only ever appended, so an index stays valid until the query is closed.
    const std::uint64_t id = (q->first << kCounterBits) | (qr.counters.size() - 1);
    return PdhCounter{0, handles::Make(handles::kPdhCounter, id)};
  }
  return PdhCounter{objectKnown ? kPdhCstatusNoCounter : kPdhCstatusNoObject, 0};
}

std::uint32_t PdhSource::Collect(HANDLE query) {
  std::lock_guard<std::mutex> l(mu_);
  auto q =
      handles::Is(query, handles::kPdhQuery) ? queries_.find(handles::Id(query)) : queries_.end();
  if (q == queries_.end()) return kPdhInvalidHandle;
  Query& qr = *q->second;
  if (qr.counters.empty()) return kPdhNoData;
  // Everything is read into a local first, so a failure of the second file cannot leave a query
  // with new disks and old interfaces.
  Reading next;
  if ((qr.wantsDisks && !readDisks(&next.disks)) || (qr.wantsNets && !readNets(&next.nets))) {
    // The last good reading stays, so the next rates span the whole gap.
    return kPdhInvalidData;
  }
  next.diskAt = indexByName(next.disks);
  next.netAt = indexByName(next.nets);
  // One time serves both files, so disk and network rates are divided by the same interval.
  next.at = clock_.Monotonic();
  qr.prev = std::move(qr.cur);
  qr.cur = std::move(next);
  ++qr.collections;
  return 0;
}

PdhCounterArray PdhSource::Get(HANDLE counter) {
  std::lock_guard<std::mutex> l(mu_);
  if (!handles::Is(counter, handles::kPdhCounter)) return failed(kPdhInvalidHandle);
  const std::uint64_t id = handles::Id(counter);
  auto q = queries_.find(id >> kCounterBits);
  const std::size_t index = id & ((std::uint64_t{1} << kCounterBits) - 1);
  if (q == queries_.end() || index >= q->second->counters.size()) {
    return failed(kPdhInvalidHandle);
  }
  const Query& qr = *q->second;
  const Counter& c = qr.counters[index];
  // Failed collections were not counted, so two means that both readings are filled.
  if (qr.collections < (isRate(c.measure) ? 2 : 1)) return failed(kPdhInvalidData);
  // After one collection the previous reading is still empty and this interval means nothing; only
  // a level gets this far then, and items does not use the interval for it.
  const auto interval = qr.cur.at - qr.prev.at;
  if (isDisk(c.measure)) {
    return items(qr.prev.disks, qr.prev.diskAt, qr.cur.disks, interval, c.measure, c.instance);
  }
  return items(qr.prev.nets, qr.prev.netAt, qr.cur.nets, interval, c.measure, c.instance);
}

std::uint32_t PdhSource::Close(HANDLE query) {
  std::lock_guard<std::mutex> l(mu_);
  // The counters go with their query, so their handles are invalid from here on.
  if (!handles::Is(query, handles::kPdhQuery) || queries_.erase(handles::Id(query)) == 0) {
    return kPdhInvalidHandle;
  }
  return 0;
}

DiskIoTotals PdhSource::DiskTotals(HANDLE query) {
  std::lock_guard<std::mutex> l(mu_);
  DiskIoTotals out;
  auto q =
      handles::Is(query, handles::kPdhQuery) ? queries_.find(handles::Id(query)) : queries_.end();
  if (q == queries_.end()) {
    out.Status = kPdhInvalidHandle;
    return out;
  }
  const Query& qr = *q->second;
  // The totals are cumulative, so one collection is enough. Disks are read only for a query that
  // has a disk counter; without one there is no data however often it was collected.
  if (!qr.wantsDisks || qr.collections == 0) {
    out.Status = kPdhNoData;
    return out;
  }
  out.Disks.reserve(qr.cur.disks.size());
  for (const DiskStat& d : qr.cur.disks) {
    out.Disks.push_back(
        DiskIoTotal{d.Name, d.ReadsCompleted + d.WritesCompleted, d.IoTimeMs, d.WeightedIoTimeMs});
  }
  return out;
}

bool PdhSource::readDisks(std::vector<DiskStat>* out) {
  if (!keptRead(procFd_, "diskstats", &diskstatsFd_, text_)) return false;
  // The buffer is shared with readNets, so it has to be parsed before the next read overwrites it.
  auto all = ParseDiskstats(text_);
  if (!all) return false;
  for (DiskStat& d : *all) {
    if (isWholeDisk(d.Name)) out->push_back(std::move(d));
  }
  return true;
}

bool PdhSource::readNets(std::vector<NetDevStat>* out) {
  if (!keptRead(procFd_, netDev_.c_str(), &netDevFd_, text_)) return false;
  auto all = ParseNetDev(text_);
  if (!all) return false;
  for (NetDevStat& n : *all) {
    // Loopback traffic is dropped at the source, which keeps it out of _Total as well.
    if (n.Name != "lo") out->push_back(std::move(n));
  }
  return true;
}

// A whole disk backed by a device, as opposed to a partition, a loop, RAM, compressed-RAM or
// device-mapper disk: the kernel gives only the first a device link under /sys/block.
bool PdhSource::isWholeDisk(const std::string& name) {
  // Both answers are cached by name, so a disk costs one file system check and not one per
  // collection.
  auto it = wholeDisk_.find(name);
  if (it != wholeDisk_.end()) return it->second;
  // The name becomes part of a path, so a slash or a dot entry is ruled out before the check. A
  // partition such as sda1 has no entry directly under block, so the check fails for it.
  bool whole = name.find('/') == std::string::npos && name != "." && name != ".." &&
               ::faccessat(sysFd_, ("block/" + name + "/device").c_str(), F_OK, 0) == 0;
  wholeDisk_.emplace(name, whole);
  return whole;
}

}  // namespace px::w32::proc
