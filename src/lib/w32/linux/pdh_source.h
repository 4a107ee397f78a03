#pragma once
// Performance counters on Linux. The disk and network counters of the collectors are computed
// from /proc/diskstats (whole disks only) and /proc/net/dev (loopback left out): per-second
// rates from the difference between the query's last two collections, levels from the last
// one. Every wildcard read ends with a "_Total" instance, the sum over the others. An instance
// without a rate (new since the previous collection, or its counter went backwards because
// the device was removed and added again) is left out of that read, and of the total.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock/clock.h"
#include "w32/linux/device_parse.h"
#include "w32/w32.h"

namespace px::w32::proc {

class PdhSource {
 public:
  // procFd, sysFd: the open proc and sys trees (not owned); netDev: the interface file's path
  // under the proc tree.
  PdhSource(int procFd, int sysFd, std::string netDev, clock::Clock& clock);
  ~PdhSource();
  PdhSource(const PdhSource&) = delete;
  PdhSource& operator=(const PdhSource&) = delete;

  PdhQuery Open();
  PdhCounter Add(HANDLE query, const std::string& path);
  std::uint32_t Collect(HANDLE query);
  PdhCounterArray Get(HANDLE counter);
  std::uint32_t Close(HANDLE query);
  DiskIoTotals DiskTotals(HANDLE query);

  enum class Measure {
    kDiskReads,
    kDiskWrites,
    kDiskQueue,
    kNetRxPackets,
    kNetTxPackets,
    kNetRxBytes,
    kNetTxBytes,
  };

 private:
  struct Counter {
    Measure measure;
    std::string instance;  // "*" for every instance
  };
  // Where each instance of a reading sits in its list, so that a rate finds the instance's
  // previous value by name whatever the number of devices (first of a repeated name).
  using NameIndex = std::unordered_map<std::string, std::size_t>;
  struct Reading {
    std::vector<DiskStat> disks;
    std::vector<NetDevStat> nets;
    NameIndex diskAt, netAt;
    std::chrono::steady_clock::time_point at;
  };
  struct Query {
    std::vector<Counter> counters;
    bool wantsDisks = false;
    bool wantsNets = false;
    int collections = 0;
    Reading prev, cur;
  };

  bool readDisks(std::vector<DiskStat>* out);
  bool readNets(std::vector<NetDevStat>* out);
  bool isWholeDisk(const std::string& name);

  const int procFd_;
  const int sysFd_;
  const std::string netDev_;
  clock::Clock& clock_;
  std::mutex mu_;
  std::uint64_t nextQuery_ = 1;                                        // guarded by mu_
  std::unordered_map<std::uint64_t, std::unique_ptr<Query>> queries_;  // guarded by mu_
  std::map<std::string, bool> wholeDisk_;                              // guarded by mu_
  int diskstatsFd_ = -1;                                               // guarded by mu_
  int netDevFd_ = -1;                                                  // guarded by mu_
  std::string text_;                                                   // guarded by mu_
};

}  // namespace px::w32::proc
