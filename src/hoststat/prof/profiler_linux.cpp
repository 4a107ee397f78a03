// The Linux profiler: CPU samples from the system's libprofiler, loaded only when a CPU
// profile is asked for, so that an agent that does not profile maps none of it; the other
// kinds from the agent's own records.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/gofmt.h"
#include "core/waitrec/waitrec.h"
#include "hoststat/prof/heap_sampler.h"
#include "hoststat/prof/pprof_format.h"
#include "hoststat/prof/profiler.h"
#include "hoststat/prof/threads.h"

namespace px::prof {
namespace {

constexpr std::int64_t kHeapRate = 4096;      // bytes per sample
constexpr std::int64_t kBlockRate = 10;       // nanoseconds blocked per sample
constexpr std::int64_t kMutexFraction = 10;   // one contention event in so many

std::string memoryMap() {
  std::ifstream f("/proc/self/maps");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<WaitRecord> waits(const std::vector<waitrec::Sample>& samples) {
  std::vector<WaitRecord> out;
  for (const auto& s : samples) {
    out.push_back(WaitRecord{s.stack, static_cast<std::uint64_t>(s.count),
                             static_cast<std::uint64_t>(s.nanos)});
  }
  return out;
}

// libprofiler's C interface, looked up at run time.
struct CpuProfilerLib {
  int (*start)(const char*) = nullptr;
  void (*stop)() = nullptr;
};

Result<CpuProfilerLib> loadCpuProfiler() {
  void* lib = dlopen("libprofiler.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return Errorf("cannot load libprofiler: %s", dlerror());
  CpuProfilerLib p;
  p.start = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "ProfilerStart"));
  p.stop = reinterpret_cast<void (*)()>(dlsym(lib, "ProfilerStop"));
  if (p.start == nullptr || p.stop == nullptr) return Error("libprofiler lacks ProfilerStart");
  return p;
}

class LinuxProfiler : public Profiler {
 public:
  void Apply(std::string_view kind) override {
    if (kind == "heap") previousHeapRate_ = heap::SetRate(kHeapRate);
    if (kind == "block") waitrec::SetBlockRate(kBlockRate);
    if (kind == "mutex") waitrec::SetMutexFraction(kMutexFraction);
    if (kind == "threadcreate") threads::RecordCreations(true);
  }
  void Undo(std::string_view kind) override {
    if (kind == "heap") heap::SetRate(previousHeapRate_);
    if (kind == "block") waitrec::SetBlockRate(0);
    if (kind == "mutex") waitrec::SetMutexFraction(0);
    if (kind == "threadcreate") threads::RecordCreations(false);
  }

  Error StartCpu() override {
    if (fd_ >= 0) return Error("a CPU profile is already running");
    if (!lib_) {
      auto lib = loadCpuProfiler();
      if (!lib.ok()) return lib.error();
      lib_ = *lib;
    }
    // The profiler writes to a file name; an anonymous memory file keeps the bytes off disk.
    fd_ = memfd_create("px-cpu-profile", MFD_CLOEXEC);
    if (fd_ < 0) return Errorf("memfd_create: %s", std::strerror(errno));
    if (lib_->start(Sprintf("/proc/self/fd/%d", fd_).c_str()) == 0) {
      close(fd_);
      fd_ = -1;
      return Error("the CPU profiler did not start (is another CPU profile running?)");
    }
    return Error();
  }

  std::string StopCpu() override {
    if (fd_ < 0) return "";
    lib_->stop();  // flushes and closes the profiler's own descriptor
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    close(fd_);
    fd_ = -1;
    return out;
  }

  std::string Write(std::string_view kind) override {
    if (kind == "heap") return WriteHeapProfile(heap::Records(), kHeapRate, memoryMap());
    if (kind == "block") return WriteContentionProfile(waits(waitrec::Blocks()), 1, memoryMap());
    if (kind == "mutex") {
      return WriteContentionProfile(waits(waitrec::Contentions()), kMutexFraction, memoryMap());
    }
    if (kind == "threads") {
      std::vector<StackCount> samples;
      for (auto& s : threads::CurrentStacks()) samples.push_back(StackCount{std::move(s), 1});
      return WriteSampleProfile(samples, 1, memoryMap());
    }
    if (kind == "threadcreate") {
      return WriteSampleProfile(threads::CreationStacks(), 1, memoryMap());
    }
    return "";
  }

 private:
  std::int64_t previousHeapRate_ = 0;
  std::optional<CpuProfilerLib> lib_;
  int fd_ = -1;
};

}  // namespace

Result<std::unique_ptr<Profiler>> NewPlatformProfiler() {
  return std::unique_ptr<Profiler>(std::make_unique<LinuxProfiler>());
}

}  // namespace px::prof
