// psapi wrappers: the process list, image names and memory counters.
#include <algorithm>
#include <cstddef>

#include "w32/windows/platform.h"
#include "w32/windows/proc.h"

namespace px::w32 {
namespace {

using windows::Proc;
using windows::ToPlatform;

// Fetches each psapi.dll entry point on first use and turns its answer into the layer's types.
// Failure comes back as false or a cleared Ok, so a missing function and a refused call look alike
// to the caller.
constexpr const wchar_t* kPsapi = L"psapi.dll";

constinit const Proc<decltype(::EnumProcesses)> enumProcesses{kPsapi, "EnumProcesses"};
constinit const Proc<decltype(::GetProcessImageFileNameA)> getProcessImageFileName{
    kPsapi, "GetProcessImageFileNameA"};
constinit const Proc<decltype(::GetProcessMemoryInfo)> getProcessMemoryInfo{kPsapi,
                                                                            "GetProcessMemoryInfo"};

// GetProcessMemoryInfo lets the platform write straight into the layer's struct through a cast, so
// a layout mismatch would misplace figures.
static_assert(sizeof(::PROCESS_MEMORY_COUNTERS_EX) == sizeof(PROCESS_MEMORY_COUNTERS) &&
              offsetof(::PROCESS_MEMORY_COUNTERS_EX, PrivateUsage) ==
                  offsetof(PROCESS_MEMORY_COUNTERS, PrivateUsage));

constexpr DWORD kImageFileNameLength = 1024;

}  // namespace

bool EnumProcesses(std::span<std::uint32_t> ids, std::uint32_t* bytesReturned) {
  auto* fn = enumProcesses.Get();
  if (fn == nullptr) return false;
  // The platform takes the buffer's size in bytes as a 32-bit number.
  const std::size_t maxIds = 0xFFFFFFFFu / sizeof(DWORD);
  // Clamping the count before multiplying keeps the product within 32 bits: 4096 ids give 16384
  // bytes, and the largest result is 0xFFFFFFFC.
  const DWORD bytes = static_cast<DWORD>(std::min(ids.size(), maxIds) * sizeof(DWORD));
  DWORD returned = 0;
  static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
  bool ok = fn(reinterpret_cast<DWORD*>(ids.data()), bytes, &returned) != 0;
  // Also written when the call fails, but left untouched when the entry point is missing.
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return ok;
}

bool GetProcessImageFileName(HANDLE process, std::string* path) {
  // Cleared first, so every failure leaves an empty string rather than the caller's old text.
  path->clear();
  auto* fn = getProcessImageFileName.Get();
  if (fn == nullptr) return false;
  char buffer[kImageFileNameLength];
  DWORD n = fn(ToPlatform(process), buffer, kImageFileNameLength);
  // Zero means failure; the upper bound keeps assign inside the buffer.
  if (n == 0 || n > kImageFileNameLength) return false;
  path->assign(buffer, n);
  return true;
}

ProcessMemoryInfo GetProcessMemoryInfo(HANDLE process) {
  auto* fn = getProcessMemoryInfo.Get();
  ProcessMemoryInfo out;
  out.Ok = fn != nullptr &&
           fn(ToPlatform(process), reinterpret_cast<::PROCESS_MEMORY_COUNTERS*>(&out.Counters),
              sizeof out.Counters) != 0;
  return out;
}

}  // namespace px::w32
