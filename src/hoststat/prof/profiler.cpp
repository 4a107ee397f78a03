// The profiler: CPU samples from the platform's sampling profiler, the other kinds from the
// agent's own records (heap sampler, wait records, thread stacks), each written in a form the
// pprof reader opens, followed by the process's memory map.

#include "hoststat/prof/profiler.h"

#include "core/waitrec/waitrec.h"
#include "hoststat/prof/pprof_format.h"
#include "platform/cpu_profiler.h"
#include "platform/heap_sampler.h"
#include "platform/threads.h"

namespace px::prof {
namespace {

// Apply sets the heap and mutex rates from these constants and Write hands the same ones to the
// pprof writers, so the rate given to a writer is the one the samples were recorded at.
constexpr std::int64_t kHeapRate = 4096;     // bytes per sample
constexpr std::int64_t kBlockRate = 10;      // nanoseconds blocked per sample
constexpr std::int64_t kMutexFraction = 10;  // one contention event in so many

// Converts one for one and in order. The casts are explicit because brace initialization rejects
// an implicit signed-to-unsigned narrowing.
std::vector<WaitRecord> waits(const std::vector<waitrec::Sample>& samples) {
  std::vector<WaitRecord> out;
  for (const auto& s : samples) {
    out.push_back(WaitRecord{s.stack, static_cast<std::uint64_t>(s.count),
                             static_cast<std::uint64_t>(s.nanos)});
  }
  return out;
}

class platformProfiler : public Profiler {
 public:
  void Apply(std::string_view kind) override {
    // The setter's return value is kept for Undo, so a second heap Apply before Undo would replace
    // the rate saved first.
    if (kind == "heap") previousHeapRate_ = platform::SetHeapSampleRate(kHeapRate);
    if (kind == "block") waitrec::SetBlockRate(kBlockRate);
    if (kind == "mutex") waitrec::SetMutexFraction(kMutexFraction);
    if (kind == "threadcreate") platform::RecordThreadCreations(true);
  }
  void Undo(std::string_view kind) override {
    if (kind == "heap") platform::SetHeapSampleRate(previousHeapRate_);
    // Only the heap rate comes back from a saved value; block and mutex recording go to 0 and
    // creation recording to false, whatever was set before Apply.
    if (kind == "block") waitrec::SetBlockRate(0);
    if (kind == "mutex") waitrec::SetMutexFraction(0);
    if (kind == "threadcreate") platform::RecordThreadCreations(false);
  }

  Error StartCpu() override { return platform::StartCpuSampling(); }
  std::string StopCpu() override { return platform::StopCpuSampling(); }

  std::string Write(std::string_view kind) override {
    using platform::ProcessMemoryMap;
    if (kind == "heap")
      return WriteHeapProfile(platform::HeapSampleRecords(), kHeapRate, ProcessMemoryMap());
    if (kind == "block") {
      return WriteContentionProfile(waits(waitrec::Blocks()), 1, ProcessMemoryMap());
    }
    if (kind == "mutex") {
      return WriteContentionProfile(waits(waitrec::Contentions()), kMutexFraction,
                                    ProcessMemoryMap());
    }
    if (kind == "threads") {
      std::vector<StackCount> samples;
      // Each thread enters as its own sample of count 1, so two threads with the same stack give
      // two entries here, not one of count 2.
      for (auto& s : platform::CurrentThreadStacks()) samples.push_back({std::move(s), 1});
      return WriteSampleProfile(samples, 1, ProcessMemoryMap());
    }
    if (kind == "threadcreate") {
      return WriteSampleProfile(platform::ThreadCreationStacks(), 1, ProcessMemoryMap());
    }
    // Reached for "cpu", whose bytes come from StopCpu, and for unknown kinds.
    return "";
  }

 private:
  std::int64_t previousHeapRate_ = 0;
};

}  // namespace

Result<std::unique_ptr<Profiler>> NewPlatformProfiler() {
  if (!platform::ProfilingAvailable()) {
    return Error("profiling is not available on this platform");
  }
  return std::unique_ptr<Profiler>(std::make_unique<platformProfiler>());
}

}  // namespace px::prof
