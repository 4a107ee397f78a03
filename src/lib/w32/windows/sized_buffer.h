#pragma once
// The two-call protocol of the platform calls that fill a buffer of variable size: a first
// call without a buffer reports the size it needs, a second call fills a buffer of that size.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace px::w32::windows {

struct SizedBufferProtocol {
  // The first call's status that comes with the needed size (a "more data" or "insufficient
  // buffer" status).
  std::uint32_t sizeStatus;
  // Bytes added to the reported size, for data that grows between the two calls.
  std::uint32_t margin;
  // Returned when the buffer cannot be allocated.
  std::uint32_t noMemoryStatus;
};

// Runs the protocol: call(nullptr, &size) with size 0, then call(buffer, &size) with a buffer
// from the C runtime heap of the reported size plus the margin. On success of the second call,
// use(buffer, allocated size) runs; the buffer is freed on every way out. Returns the status
// that ended the protocol: the first call's when it is not sizeStatus (0 then means there was
// nothing to return, and use does not run), otherwise the second call's.
//   call: std::uint32_t(void* buffer, unsigned long* size)
//   use:  void(const void* buffer, std::size_t size)
template <class Call, class Use>
std::uint32_t CallWithSizedBuffer(const SizedBufferProtocol& p, Call&& call, Use&& use) {
  unsigned long size = 0;
  std::uint32_t status = call(nullptr, &size);
  if (status != p.sizeStatus) return status;
  const std::size_t allocated = std::size_t{size} + p.margin;
  if (allocated > 0xFFFFFFFFu) return p.noMemoryStatus;
  std::unique_ptr<void, decltype(&std::free)> buffer(std::malloc(allocated > 0 ? allocated : 1),
                                                     &std::free);
  if (!buffer) return p.noMemoryStatus;
  size = static_cast<unsigned long>(allocated);
  status = call(buffer.get(), &size);
  if (status != 0) return status;
  use(static_cast<const void*>(buffer.get()), allocated);
  return 0;
}

}  // namespace px::w32::windows
