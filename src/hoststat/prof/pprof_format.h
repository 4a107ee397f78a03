#pragma once
// Writers of the profile forms the pprof reader opens: the binary sample form (one count per
// stack), the heap form and the contention form, each followed by the process's memory map
// so that the reader can find the functions behind the addresses.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/heap_sampler.h"
#include "platform/stack.h"

namespace px::prof {

using platform::Stack;
using platform::StackCount;

// Binary sample form, as CPU profiles are written: counts per stack.
std::string WriteSampleProfile(const std::vector<StackCount>& samples, std::uint64_t periodMicros,
                               const std::string& memoryMap);

using platform::HeapRecord;
// Heap form with Poisson sampling at one sample per `rate` bytes (the reader scales it back).
std::string WriteHeapProfile(const std::vector<HeapRecord>& records, std::uint64_t rate,
                             const std::string& memoryMap);

struct WaitRecord {
  Stack stack;
  std::uint64_t count = 0;
  std::uint64_t nanos = 0;
};
// Contention form: nanoseconds waited and events per stack; each record stands for
// `samplingPeriod` events.
std::string WriteContentionProfile(const std::vector<WaitRecord>& records,
                                   std::uint64_t samplingPeriod, const std::string& memoryMap);

}  // namespace px::prof
