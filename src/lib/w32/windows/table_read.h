#pragma once
// The two-call read of a connection table, repeated when the table outgrew the margin between
// the size query and the read: a busy server opens connections faster than the margin allows
// for, and reporting it as having no connections would be a plainly wrong result.

#include <cstdint>

#include "w32/windows/sized_buffer.h"

namespace px::w32::windows {

// Reads of the whole protocol before the growth counts as a failure.
inline constexpr int kTableReadAttempts = 4;

// CallWithSizedBuffer, run again with a fresh size query while its second call reports the
// protocol's size status, at most kTableReadAttempts times. The status of the last run.
template <class Call, class Use>
std::uint32_t ReadGrowingTable(const SizedBufferProtocol& p, Call&& call, Use&& use) {
  std::uint32_t status = p.sizeStatus;
  for (int i = 0; i < kTableReadAttempts && status == p.sizeStatus; ++i) {
    status = CallWithSizedBuffer(p, call, use);
  }
  return status;
}

}  // namespace px::w32::windows
