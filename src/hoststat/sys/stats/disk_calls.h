#pragma once
// The operating-system calls of the disk collectors, as a table that tests fill with fakes.
// By default each entry is the call layer's wrapper.

#include <cstdint>
#include <functional>
#include <string>

#include "w32/w32.h"

namespace px::sys::stats {

struct DiskCalls {
  std::function<w32::PdhQuery()> PdhOpenQuery = w32::PdhOpenQuery;
  std::function<w32::PdhCounter(w32::HANDLE query, const std::string& path)> PdhAddCounter =
      w32::PdhAddCounter;
  std::function<std::uint32_t(w32::HANDLE query)> PdhCollectQueryData = w32::PdhCollectQueryData;
  std::function<w32::PdhCounterArray(w32::HANDLE counter)> PdhGetFormattedCounterArray =
      w32::PdhGetFormattedCounterArray;
  std::function<std::uint32_t(w32::HANDLE query)> PdhCloseQuery = w32::PdhCloseQuery;
  std::function<w32::DiskIoTotals(w32::HANDLE query)> GetDiskIoTotals = w32::GetDiskIoTotals;
  std::function<w32::DriveStrings()> GetLogicalDriveStrings = w32::GetLogicalDriveStrings;
  std::function<w32::DiskFreeSpace(const std::string& rootPath)> GetDiskFreeSpaceEx =
      w32::GetDiskFreeSpaceEx;
};

}  // namespace px::sys::stats
