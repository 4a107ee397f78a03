// Load average from /proc/loadavg; CPU frequency from each processor's
// /sys/devices/system/cpu/cpuN/cpufreq/scaling_cur_freq (in kHz). Files are opened for each
// reading: a few per second, and nothing pinned in the kernel between readings.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "hoststat/sys/stats/load.h"

namespace px::sys::stats {
namespace {

// A small file's text, read in one go; nothing when it cannot be opened or read.
std::optional<std::string> readSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

bool isCpuDir(const char* name) {
  if (std::string_view(name).substr(0, 3) != "cpu" || name[3] == '\0') return false;
  for (const char* c = name + 3; *c; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

}  // namespace

LoadSource PlatformLoadSource(const std::string& root) {
  const std::string base = root.empty() || root.back() != '/' ? root + "/" : root;
  LoadSource s;
  s.measured = true;
  s.ReadLoadavg = [base] { return readSmall(base + "proc/loadavg"); };
  s.ReadCpuFreqs = [base]() -> std::optional<std::vector<std::string>> {
    const std::string cpus = base + "sys/devices/system/cpu/";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(cpus.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> out;
    while (const dirent* e = ::readdir(dir.get())) {
      if (!isCpuDir(e->d_name)) continue;
      // Processors without frequency scaling (or offline) have no such file.
      if (auto text = readSmall(cpus + e->d_name + "/cpufreq/scaling_cur_freq")) {
        out.push_back(std::move(*text));
      }
    }
    return out;
  };
  return s;
}

}  // namespace px::sys::stats
