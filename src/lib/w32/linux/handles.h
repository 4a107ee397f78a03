#pragma once
// How the Linux back-end encodes its handles: the kind of object in the top byte, an
// identifier (a process ID, a descriptor, a table index) below it. 0 stays the null handle
// and all ones is the pseudo-handle of the agent's own process, as on Windows.

#include <cstdint>

#include "w32/w32.h"

namespace px::w32::handles {

static_assert(sizeof(HANDLE) == 8, "the Linux back-end needs 64-bit handles");

enum Kind : std::uint64_t {
  kProcess = 1,
  kFile = 2,
  kToken = 3,
  kPdhQuery = 4,
  kPdhCounter = 5,
};

inline constexpr HANDLE kCurrentProcess = ~HANDLE{0};

inline HANDLE Make(Kind kind, std::uint64_t id) {
  return static_cast<HANDLE>((std::uint64_t{kind} << 56) | (id & ((std::uint64_t{1} << 56) - 1)));
}
inline bool Is(HANDLE h, Kind kind) { return h != kCurrentProcess && (h >> 56) == kind; }
inline std::uint64_t Id(HANDLE h) { return h & ((std::uint64_t{1} << 56) - 1); }

}  // namespace px::w32::handles
