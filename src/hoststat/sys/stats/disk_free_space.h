#pragma once
// Free-space calls off the collector's thread. A volume that hangs (a network file system
// whose server is gone, a dying disk) blocks the call that asks it, possibly for minutes; the
// collector must go on ticking. So a worker thread asks every root of a pass in turn, and the
// collector waits for each answer only up to a deadline. A worker stuck in a call is left
// behind (it ends by itself once the call returns) and a new one takes over the rest of the
// pass; the stuck root is not asked again until its call has returned, so a hung volume costs
// one deadline once, not one per tick, and never more than one thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "w32/w32.h"

namespace px::sys::stats {

class FreeSpacePass {
 public:
  using Call = std::function<w32::DiskFreeSpace(const std::string& rootPath)>;

  // How long one root may take before it counts as not answering.
  static constexpr std::chrono::milliseconds kDefaultDeadline{500};

  explicit FreeSpacePass(Call call, std::chrono::milliseconds deadline = kDefaultDeadline);
  ~FreeSpacePass();
  FreeSpacePass(const FreeSpacePass&) = delete;
  FreeSpacePass& operator=(const FreeSpacePass&) = delete;

  struct Answer {
    bool answered = false;  // false: the call did not return in time, or is still out
    w32::DiskFreeSpace space;
  };
  // One answer per root, in the roots' order. One hand-off to the worker per pass.
  std::vector<Answer> Run(const std::vector<std::string>& roots);

  // Waits until no call is left out (for tests and orderly ends); false when time ran out.
  bool WaitNoneOut(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  struct Worker;
  std::shared_ptr<Worker> startWorker();

  const std::chrono::milliseconds deadline_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Worker> worker_;  // the worker of the next pass; used by the collector only
};

}  // namespace px::sys::stats
