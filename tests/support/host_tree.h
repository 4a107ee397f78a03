#pragma once
// A host's proc and sys trees, as a container sees them under HOST_PROC, HOST_SYS and
// HOST_MOUNT_PREFIX, written by the test: an agent run over them reads the disks' and swap
// counters the test gives, and the test replays a series by writing each next version once the
// sink has the sample of the one before.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/devsink.h"

namespace px::testing {

// One whole disk's line of the disks file.
struct DiskCounters {
  std::string name;  // as the kernel names it: sda
  int major = 8, minor = 0;
  std::uint64_t reads = 0, writes = 0;  // completed operations
  std::uint64_t inProgress = 0;         // operations in flight now
  std::uint64_t ioMs = 0, weightedMs = 0;
};

class HostTree {
 public:
  // One processor line, memory without swap and no network interface; `mountinfo` as the
  // mount table, and each of `disks` a whole disk with a device.
  HostTree(const std::string& root, const std::string& mountinfo,
           const std::vector<std::string>& disks);

  // The environment that points the agent at these trees.
  std::map<std::string, std::string> Env() const;
  // The agent's whole environment for these trees: CleanAgentEnv with Env.
  std::map<std::string, std::string> AgentEnv() const;

  // Same-length rewrites in one write, in place: the agent keeps these files open and
  // re-reads them, and must never see one half-written.
  void Disks(const std::vector<DiskCounters>& disks);
  void Swap(std::uint64_t in, std::uint64_t out);

 private:
  void write(const std::string& rel, const std::string& text);
  void overwrite(const std::string& rel, const std::string& text);
  std::string root_;
};

// Writes the next version of the disks file and waits until the sink has its sample, known by
// the first disk's operations in flight: each version must carry a value of its own there. The
// second of that sample; nothing when it did not come within the time.
std::optional<std::uint32_t> AdvanceDisks(
    HostTree& tree, DevSink& sink, const std::vector<DiskCounters>& disks,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace px::testing
