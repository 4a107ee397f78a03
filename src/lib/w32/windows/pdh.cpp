// pdh wrappers: real-time queries of performance counters, read as arrays of per-instance
// doubles.
#include "w32/windows/convert.h"
#include "w32/windows/platform.h"
#include "w32/windows/proc.h"
#include "w32/windows/sized_buffer.h"

namespace px::w32 {
namespace {

using windows::FromPlatform;
using windows::Proc;
using windows::ToPlatform;

constexpr const wchar_t* kPdh = L"pdh.dll";

constinit const Proc<decltype(::PdhOpenQueryA)> pdhOpenQuery{kPdh, "PdhOpenQueryA"};
// The English form (Windows Vista and later) takes the English object and counter names on a
// system of any display language; PdhAddCounterA takes only the localized ones.
constinit const Proc<decltype(::PdhAddEnglishCounterA)> pdhAddCounter{kPdh,
                                                                      "PdhAddEnglishCounterA"};
constinit const Proc<decltype(::PdhCollectQueryData)> pdhCollectQueryData{kPdh,
                                                                          "PdhCollectQueryData"};
constinit const Proc<decltype(::PdhGetFormattedCounterArrayA)> pdhGetFormattedCounterArray{
    kPdh, "PdhGetFormattedCounterArrayA"};
constinit const Proc<decltype(::PdhCloseQuery)> pdhCloseQuery{kPdh, "PdhCloseQuery"};

// Statuses of this layer for what the platform did not get to answer.
constexpr std::uint32_t kPdhFunctionNotFound = 0xC0000BBE;
constexpr std::uint32_t kPdhMemoryAllocationFailure = 0xC0000BBB;

// Values as doubles, without the counter's default scale factor.
constexpr DWORD kFormat = PDH_FMT_DOUBLE | PDH_FMT_NOSCALE;
static_assert(kFormat == 0x1200);

constexpr windows::SizedBufferProtocol kCounterArrayProtocol{
    .sizeStatus = kPdhMoreData, .margin = 0, .noMemoryStatus = kPdhMemoryAllocationFailure};

std::uint32_t status(PDH_STATUS s) { return static_cast<std::uint32_t>(s); }

}  // namespace

PdhQuery PdhOpenQuery() {
  auto* fn = pdhOpenQuery.Get();
  if (fn == nullptr) return PdhQuery{.Status = kPdhFunctionNotFound};
  ::PDH_HQUERY query = nullptr;
  std::uint32_t s = status(fn(nullptr, 0, &query));
  return PdhQuery{.Status = s, .Query = s == 0 ? FromPlatform(query) : 0};
}

PdhCounter PdhAddCounter(HANDLE query, const std::string& path) {
  auto* fn = pdhAddCounter.Get();
  if (fn == nullptr) return PdhCounter{.Status = kPdhFunctionNotFound};
  // A NUL inside the path would make the platform add another counter than the one named.
  if (path.find('\0') != std::string::npos) return PdhCounter{.Status = kPdhInvalidArgument};
  ::PDH_HCOUNTER counter = nullptr;
  std::uint32_t s = status(fn(ToPlatform(query), path.c_str(), 0, &counter));
  return PdhCounter{.Status = s, .Counter = s == 0 ? FromPlatform(counter) : 0};
}

std::uint32_t PdhCollectQueryData(HANDLE query) {
  auto* fn = pdhCollectQueryData.Get();
  return fn != nullptr ? status(fn(ToPlatform(query))) : kPdhFunctionNotFound;
}

PdhCounterArray PdhGetFormattedCounterArray(HANDLE counter) {
  auto* fn = pdhGetFormattedCounterArray.Get();
  PdhCounterArray out;
  // A counter that could not be added has no handle: answered here, as Windows would, because
  // Wine's stub of this function ends the process whatever it is given.
  if (counter == 0) {
    out.Status = kPdhInvalidHandle;
    return out;
  }
  if (fn == nullptr) {
    out.Status = kPdhFunctionNotFound;
    return out;
  }
  DWORD count = 0;
  out.Status = windows::CallWithSizedBuffer(
      kCounterArrayProtocol,
      [&](void* buffer, unsigned long* size) {
        return status(fn(ToPlatform(counter), kFormat, size, &count,
                         static_cast<::PDH_FMT_COUNTERVALUE_ITEM_A*>(buffer)));
      },
      [&](const void* buffer, std::size_t size) {
        out.Items = windows::ConvertCounterItems(buffer, size, count);
        out.ItemCount = static_cast<std::uint32_t>(out.Items.size());
      });
  return out;
}

std::uint32_t PdhCloseQuery(HANDLE query) {
  auto* fn = pdhCloseQuery.Get();
  return fn != nullptr ? status(fn(ToPlatform(query))) : kPdhFunctionNotFound;
}

// The platform's disk counters are rates and levels only; it keeps no running totals.
DiskIoTotals GetDiskIoTotals(HANDLE) {
  DiskIoTotals out;
  out.Status = kErrorNotSupported;
  return out;
}

}  // namespace px::w32
