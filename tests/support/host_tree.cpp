/*
 * Builds a small fake proc and sys tree under a root directory and changes its counters while an
 * agent reads them. The constructor writes the files that stay fixed; Disks and Swap rewrite
 * theirs in place, so those two must keep the text's length from one call to the next.
 * AdvanceDisks joins a rewrite with a DevSink to learn in which second the new counters were
 * sampled.
 */
#include "support/host_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/devsink.h"

namespace px::testing {

namespace fs = std::filesystem;

HostTree::HostTree(const std::string& root, const std::string& mountinfo,
                   const std::vector<std::string>& disks)
    : root_(root) {
  write("proc/1/mountinfo", mountinfo);
  write("proc/stat", "cpu  100 0 100 1000 0 0 0 0 0 0\nbtime 1700000000\n");
  write("proc/meminfo",
        "MemTotal: 1024 kB\nMemFree: 512 kB\nMemAvailable: 512 kB\nSwapTotal: 0 kB\n"
        "SwapFree: 0 kB\n");
  write("proc/1/net/dev", "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n");
  for (const std::string& disk : disks)
    fs::create_directories(root + "/sys/block/" + disk + "/device");
}

std::map<std::string, std::string> HostTree::Env() const {
  return {
      {"HOST_PROC", root_ + "/proc"}, {"HOST_SYS", root_ + "/sys"}, {"HOST_MOUNT_PREFIX", root_}};
}

std::map<std::string, std::string> HostTree::AgentEnv() const {
  std::map<std::string, std::string> env = CleanAgentEnv();
  // merge keeps an entry already in env if both maps have the key, so CleanAgentEnv would win; the
  // keys do not overlap now.
  env.merge(Env());
  return env;
}

void HostTree::Disks(const std::vector<DiskCounters>& disks) {
  std::string text;
  for (const DiskCounters& d : disks) {
    char line[256];
    // The padded columns hold the length steady: 7 and 12 operations in flight both fill 8
    // characters. That lasts while each number fits its width and the disks, with their names,
    // stay the same.
    std::snprintf(
        line, sizeof line, "%4d %2d %s %14llu 0 0 0 %14llu 0 0 0 %8llu %14llu %14llu 0 0 0 0\n",
        d.major, d.minor, d.name.c_str(), static_cast<unsigned long long>(d.reads),
        static_cast<unsigned long long>(d.writes), static_cast<unsigned long long>(d.inProgress),
        static_cast<unsigned long long>(d.ioMs), static_cast<unsigned long long>(d.weightedMs));
    text += line;
  }
  overwrite("proc/diskstats", text);
}

void HostTree::Swap(std::uint64_t in, std::uint64_t out) {
  char text[96];
  std::snprintf(text, sizeof text, "pswpin %14llu\npswpout %14llu\n",
                static_cast<unsigned long long>(in), static_cast<unsigned long long>(out));
  overwrite("proc/vmstat", text);
}

void HostTree::write(const std::string& rel, const std::string& text) {
  fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
  std::ofstream(root_ + "/" + rel) << text;
}

void HostTree::overwrite(const std::string& rel, const std::string& text) {
  // There is no O_TRUNC, as a reader could then find the file empty. In return, a shorter text
  // would leave the tail of the older one behind.
  const int fd = ::open((root_ + "/" + rel).c_str(), O_WRONLY | O_CREAT, 0644);
  // A failed ASSERT returns from this function only; the caller carries on with the test marked as
  // failed.
  ASSERT_GE(fd, 0) << rel;
  const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(text.size())) << rel;
}

std::optional<std::uint32_t> AdvanceDisks(HostTree& tree, DevSink& sink,
                                          const std::vector<DiskCounters>& disks,
                                          std::chrono::milliseconds timeout) {
  tree.Disks(disks);
  // The closing space ends the number, so a wait for 1 is not met by a line with 12. `disks` must
  // not be empty, since its front entry is the marker.
  return sink.FirstTs("os.disk." + disks.front().name +
                          ".ios_in_progress=" + std::to_string(disks.front().inProgress) + " ",
                      timeout);
}

}  // namespace px::testing
