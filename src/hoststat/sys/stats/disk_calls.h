#pragma once
// The operating-system calls of the disk collectors, as a table that tests fill with fakes:
// the counter calls of their query and their own. By default each entry is the call layer's
// wrapper.

#include <cstdint>
#include <functional>
#include <string>

#include "hoststat/sys/stats/counter_query.h"
#include "w32/w32.h"

namespace px::sys::stats {

struct DiskCalls : PdhCalls {
  std::function<w32::DiskIoTotals(w32::HANDLE query)> GetDiskIoTotals = w32::GetDiskIoTotals;
  std::function<w32::DriveStrings()> GetLogicalDriveStrings = w32::GetLogicalDriveStrings;
  std::function<w32::DiskFreeSpace(const std::string& rootPath)> GetDiskFreeSpaceEx =
      w32::GetDiskFreeSpaceEx;
};

}  // namespace px::sys::stats
