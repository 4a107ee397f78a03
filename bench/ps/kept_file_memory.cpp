// Kernel memory that one /proc file descriptor pins while it is kept open, by kind of file:
// the process table's memory budget is divided by these figures.
//
//   kept_file_memory [processes=2000] [rounds=5]
//
// Holds that many sleeping child processes, then, for each kind (the per-process stat, statm
// and io files read once, and the per-process directory opened without reading), opens the
// kind for every child and samples the kernel's slab memory (/proc/meminfo Slab) and the
// objects of the caches involved (/proc/slabinfo) with the descriptors open and after they are
// closed. The dentries and inodes of the files stay cached after closing, so the difference
// between the two samples is what keeping costs. Other programs allocate meanwhile; a few
// thousand descriptors per round and the median over rounds keep that noise small. Run as root
// (io files of other users' processes are not readable otherwise).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

long meminfoKb(const char* key) {
  std::ifstream f("/proc/meminfo");
  std::string k;
  long v = 0;
  std::string unit;
  while (f >> k >> v) {
    std::getline(f, unit);
    if (k == key) return v;
  }
  return -1;
}

// Bytes held by each slab cache (active objects times object size).
std::map<std::string, long> slabBytes() {
  std::map<std::string, long> out;
  std::ifstream f("/proc/slabinfo");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("slabinfo", 0) == 0) continue;
    std::istringstream in(line);
    std::string name;
    long active = 0, total = 0, size = 0;
    if (in >> name >> active >> total >> size) out[name] = active * size;
  }
  return out;
}

struct Sample {
  long slabKb;
  std::map<std::string, long> caches;
};

Sample sample() { return {meminfoKb("Slab:"), slabBytes()}; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    const pid_t p = ::fork();
    if (p == 0) {
      ::pause();
      ::_exit(0);
    }
    if (p < 0) break;
    kids.push_back(p);
  }
  const char* kinds[] = {"stat", "statm", "io", ""};
  std::printf("kept descriptors per round: %zu\n", kids.size());
  std::printf("| kind | bytes per kept descriptor: meminfo Slab | slabinfo sum | by cache |\n");
  std::printf("|---|---|---|---|\n");
  char buf[4096];
  for (const char* kind : kinds) {
    std::vector<double> perFile;
    std::map<std::string, std::vector<double>> perCache;
    for (int r = 0; r < rounds; ++r) {
      std::vector<int> fds;
      for (pid_t p : kids) {
        const std::string path = "/proc/" + std::to_string(p) + "/" + kind;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (*kind ? 0 : O_DIRECTORY));
        if (fd < 0) continue;
        if (*kind) (void)!::pread(fd, buf, sizeof buf, 0);
        fds.push_back(fd);
      }
      const Sample open = sample();
      for (int fd : fds) ::close(fd);
      // Closing frees file structures after an RCU grace period.
      ::usleep(200'000);
      const Sample closed = sample();
      if (fds.empty()) continue;
      perFile.push_back((open.slabKb - closed.slabKb) * 1024.0 / static_cast<double>(fds.size()));
      for (const auto& [name, bytes] : open.caches) {
        auto c = closed.caches.find(name);
        const long d = bytes - (c == closed.caches.end() ? 0 : c->second);
        perCache[name].push_back(static_cast<double>(d) / static_cast<double>(fds.size()));
      }
    }
    std::string byCache;
    double sum = 0;
    for (const auto& [name, v] : perCache) {
      const double m = median(v);
      if (m < 16) continue;
      byCache += name + " " + std::to_string(static_cast<long>(m)) + ", ";
      sum += m;
    }
    std::printf("| %s | %.0f | %.0f | %s |\n", *kind ? kind : "(directory)", median(perFile), sum,
                byCache.c_str());
  }
  for (pid_t p : kids) ::kill(p, SIGKILL);
  for (pid_t p : kids) ::waitpid(p, nullptr, 0);
  return 0;
}
