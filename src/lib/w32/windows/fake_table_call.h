#pragma once
// For the tests of the two-call buffer protocol: a platform call over a table that may grow
// between the size query and the read, as a busy server's connection table does.

#include <cstdint>
#include <cstring>

#include "w32/w32.h"
#include "w32/windows/sized_buffer.h"

namespace px::w32::windows {

// The protocol the tests run the fake under: 400 bytes of margin for growth.
inline constexpr SizedBufferProtocol kFakeTableProtocol{
    .sizeStatus = kErrorInsufficientBuffer, .margin = 400, .noMemoryStatus = 8};

// What a read that fits writes into every byte of the table.
inline constexpr unsigned char kFakeTableFill = 0xCD;

// A call of the protocol (the size query with a null buffer, then the read) over a table of
// `bytes` bytes that grows by `growth` bytes before each of its first `growingReads` reads.
// The size query answers sizeQueryStatus, with the table's size when that is
// kErrorInsufficientBuffer; a read into a buffer too small answers kErrorInsufficientBuffer
// with the size now needed. It counts the calls and keeps what it reported and was offered.
struct FakeTableCall {
  unsigned long bytes = 100;
  unsigned long growth = 0;
  int growingReads = 0;
  std::uint32_t sizeQueryStatus = kErrorInsufficientBuffer;

  int sizeQueries = 0;
  int reads = 0;
  unsigned long reportedSize = 0;  // the size the last size query answered
  unsigned long offeredSize = 0;   // the buffer size the last read was given

  std::uint32_t operator()(void* buffer, unsigned long* size) {
    if (buffer == nullptr) {
      ++sizeQueries;
      if (sizeQueryStatus == kErrorInsufficientBuffer) *size = reportedSize = bytes;
      return sizeQueryStatus;
    }
    offeredSize = *size;
    if (reads++ < growingReads) bytes += growth;
    if (*size < bytes) {
      *size = bytes;
      return kErrorInsufficientBuffer;
    }
    std::memset(buffer, kFakeTableFill, bytes);
    return 0;
  }
};

}  // namespace px::w32::windows
