// CPU samples from the system's libprofiler, loaded only when a CPU profile is asked for; its
// output goes to an anonymous memory file, which keeps the bytes off disk.

#include "platform/cpu_profiler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "platform/file.h"
#include "platform/posix/os_error.h"

namespace px::platform {

namespace {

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

std::mutex gMu;
std::optional<CpuProfilerLib> gLib;  // guarded by gMu; loaded at the first start
int gFd = -1;                        // guarded by gMu; the running profile's memory file

}  // namespace

bool ProfilingAvailable() { return true; }

std::string ProcessMemoryMap() {
  // The map is far below the limit; a read failure leaves the profile without one.
  FileText map = ReadFileText("/proc/self/maps", 64 << 20);
  return map.text;
}

Error StartCpuSampling() {
  std::lock_guard<std::mutex> l(gMu);
  if (gFd >= 0) return Error("a CPU profile is already running");
  if (!gLib) {
    auto lib = loadCpuProfiler();
    if (!lib.ok()) return lib.error();
    gLib = *lib;
  }
  gFd = memfd_create("px-cpu-profile", MFD_CLOEXEC);
  if (gFd < 0) return ErrnoError(errno, "memfd_create");
  if (gLib->start(Sprintf("/proc/self/fd/%d", gFd).c_str()) == 0) {
    close(gFd);
    gFd = -1;
    return Error("the CPU profiler did not start (is another CPU profile running?)");
  }
  return Error();
}

std::string StopCpuSampling() {
  std::lock_guard<std::mutex> l(gMu);
  if (gFd < 0) return "";
  gLib->stop();  // flushes and closes the profiler's own descriptor
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(gFd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  close(gFd);
  gFd = -1;
  return out;
}

}  // namespace px::platform
