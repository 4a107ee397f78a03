#include <dirent.h>
#include <sched.h>

#include <cstdlib>

#include "hoststat/options/options.h"

namespace px::options {

namespace {

// The processor to keep: the one the scheduler runs this thread on now (so that agents do not
// all crowd onto the first processor, which often also serves the interrupts), else the first
// allowed one; -1 when none is known.
int chooseProcessor(const cpu_set_t& allowed) {
  int cpu = sched_getcpu();
  if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed)) return cpu;
  for (cpu = 0; cpu < CPU_SETSIZE; cpu++) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return -1;
}

}  // namespace

// Pins every thread of the process, and so every thread started later, to one processor: at
// most one of the agent's tasks runs its own code at any instant.
void LimitToOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  const int chosen = chooseProcessor(allowed);
  if (chosen < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(chosen, &one);
  sched_setaffinity(0, sizeof one, &one);
  // The affinity is per thread: threads that already exist are pinned one by one.
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return;
  while (dirent* e = readdir(tasks)) {
    const int tid = std::atoi(e->d_name);
    if (tid > 0) sched_setaffinity(tid, sizeof one, &one);
  }
  closedir(tasks);
}

}  // namespace px::options
