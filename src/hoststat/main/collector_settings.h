#pragma once
// What each collector takes from the agent's options, built once when its task starts. A
// collector that needs nothing beyond the host ID takes HostSettings; one that needs more gets
// a struct of its own here, with a FromOptions beside the others.

#include <cstdint>

#include "hoststat/options/options.h"
#include "hoststat/sys/ps/collector.h"
#include "hoststat/sys/stats/mount_filter.h"

namespace px::hoststat {

struct HostSettings {
  std::uint64_t host = 0;
  static HostSettings FromOptions(const options::Options& o);
};

struct DiskUsageSettings {
  std::uint64_t host = 0;
  sys::stats::MountFilter ignore;  // ignore-mounts
  static DiskUsageSettings FromOptions(const options::Options& o);
};

struct ProcessSettings {
  sys::ps::Options ps;
  static ProcessSettings FromOptions(const options::Options& o);
};

}  // namespace px::hoststat
