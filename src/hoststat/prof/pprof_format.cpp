#include "hoststat/prof/pprof_format.h"

#include <cstdio>

namespace px::prof {
namespace {

void appendWord(std::string& out, std::uint64_t w) {
  // Native 64-bit words, little-endian on every host this runs on.
  for (int i = 0; i < 8; i++) out.push_back(static_cast<char>((w >> (8 * i)) & 0xff));
}

std::string addresses(const Stack& s) {
  std::string out;
  char buf[24];
  for (auto pc : s) {
    std::snprintf(buf, sizeof buf, " 0x%llx", static_cast<unsigned long long>(pc));
    out += buf;
  }
  return out;
}

// "inuse objects: inuse bytes [alloc objects: alloc bytes]"
std::string counts(const HeapRecord& r) {
  return std::to_string(r.inuseObjects) + ": " + std::to_string(r.inuseBytes) + " [" +
         std::to_string(r.allocObjects) + ": " + std::to_string(r.allocBytes) + "]";
}

}  // namespace

std::string WriteSampleProfile(const std::vector<StackCount>& samples, std::uint64_t periodMicros,
                               const std::string& memoryMap) {
  std::string out;
  for (std::uint64_t w : {0ull, 3ull, 0ull, static_cast<unsigned long long>(periodMicros), 0ull}) {
    appendWord(out, w);
  }
  for (const auto& s : samples) {
    if (s.stack.empty() || s.count == 0) continue;
    appendWord(out, s.count);
    appendWord(out, s.stack.size());
    for (auto pc : s.stack) appendWord(out, pc);
  }
  for (std::uint64_t w : {0ull, 1ull, 0ull}) appendWord(out, w);
  return out + memoryMap;
}

std::string WriteHeapProfile(const std::vector<HeapRecord>& records, std::uint64_t rate,
                             const std::string& memoryMap) {
  HeapRecord total;
  std::string body;
  for (const auto& r : records) {
    if (r.stack.empty()) continue;
    total.inuseObjects += r.inuseObjects;
    total.inuseBytes += r.inuseBytes;
    total.allocObjects += r.allocObjects;
    total.allocBytes += r.allocBytes;
    body += counts(r) + " @" + addresses(r.stack) + "\n";
  }
  return "heap profile: " + counts(total) + " @ heap_v2/" + std::to_string(rate) + "\n" + body +
         "\nMAPPED_LIBRARIES:\n" + memoryMap;
}

std::string WriteContentionProfile(const std::vector<WaitRecord>& records,
                                   std::uint64_t samplingPeriod, const std::string& memoryMap) {
  std::string out = "--- contention\ncycles/second=1000000000\nsampling period=" +
                    std::to_string(samplingPeriod) + "\n";
  for (const auto& r : records) {
    if (r.stack.empty() || r.count == 0) continue;
    out +=
        std::to_string(r.nanos) + " " + std::to_string(r.count) + " @" + addresses(r.stack) + "\n";
  }
  return out + memoryMap;
}

}  // namespace px::prof
