// The built agent's disk collectors end to end: on this machine's own disks (direct writes
// raise a disk's write rate; a tmpfs mounted for the test is a drive of its size) and on a
// fixture tree given as a host's trees, whose files change between ticks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/telemetry/telemetry.h"
#include "support/devsink.h"
#include "support/host_tree.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A tmpfs mounted for the life of a test.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
    fs::create_directories(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

TEST(DiskE2E, AMountedTmpfsIsADriveOfItsSize) {
  TempDir dir;
  TmpfsMount tmpfs(dir.Path() + "/scratch", "size=8m");
  if (!tmpfs.Mounted()) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << tmpfs.Error()
                 << "): run as root, or with CAP_SYS_ADMIN, to check drives end to end";
  }
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), CleanAgentEnv());
  const std::string drive =
      "os.disk." + telemetry::ScrubMetricNameComponent(dir.Path() + "/scratch");
  auto ts = sink.FirstTs(drive + ".bytes_total=", 30s);
  ASSERT_TRUE(ts) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_EQ(sink.PointAt(*ts, drive + ".bytes_total", 5s), 8.0 * 1024 * 1024);
  EXPECT_EQ(sink.PointAt(*ts, drive + ".bytes_used", 5s), 0);
  EXPECT_EQ(sink.PointAt(*ts, drive + ".percent_free", 5s), 100);
  // The totals cover it too.
  auto total = sink.PointAt(*ts, "os.disk.bytes_total", 5s);
  ASSERT_TRUE(total);
  EXPECT_GE(*total, 8.0 * 1024 * 1024);
  StopAgent(agent);
}

// The whole disk (not partition) that holds path, as the kernel names it; empty when the
// path is not on a disk backed by a device.
std::string wholeDiskOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  const std::string dev =
      "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::error_code ec;
  fs::path real = fs::canonical(dev, ec);
  if (ec) return "";
  if (fs::exists(real / "partition")) real = real.parent_path();
  const std::string disk = real.filename().string();
  return fs::exists("/sys/block/" + disk + "/device") ? disk : "";
}

TEST(DiskE2E, DirectWritesRaiseTheDisksWriteRate) {
  TempDir dir;
  // The build tree sits on a real disk more surely than the temporary directory.
  const std::string file = BinaryDir() + "/e2e-direct-io-" + std::to_string(::getpid());
  const std::string disk = wholeDiskOf(BinaryDir());
  if (disk.empty()) GTEST_SKIP() << "the build tree is not on a whole disk with a device";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_DSYNC, 0600);
  if (fd < 0) GTEST_SKIP() << "direct I/O is not available here: " << std::strerror(errno);
  void* block = nullptr;
  ASSERT_EQ(::posix_memalign(&block, 4096, 4096), 0);
  std::memset(block, 'x', 4096);

  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), CleanAgentEnv());
  const std::string metric = "os.disk." + disk + ".write_tput";
  auto ts = sink.FirstTs(metric + "=", 30s);
  ASSERT_TRUE(ts) << sink.proc->Transcript() << agent.Transcript();
  // The rate before: the highest of three ticks.
  double before = 0;
  for (std::uint32_t t = *ts; t < *ts + 3; ++t) {
    if (auto v = sink.PointAt(t, metric, 3s)) before = std::max(before, *v);
  }

  std::atomic<bool> writing{true};
  std::atomic<long> writes{0};
  std::thread writer([&] {
    while (writing) {
      if (::pwrite(fd, block, 4096, 0) != 4096) break;
      ++writes;
    }
  });
  double highest = 0;
  for (std::uint32_t t = *ts + 3; t < *ts + 40 && highest < before + 100; ++t) {
    if (auto v = sink.PointAt(t, metric, 3s)) highest = std::max(highest, *v);
  }
  writing = false;
  writer.join();
  ::close(fd);
  std::free(block);
  fs::remove(file);
  EXPECT_GE(highest, before + 100) << writes.load() << " writes; before " << before;
  StopAgent(agent);
}

bool sawPoint(DevSink& sink, std::uint32_t ts, const std::string& name) {
  const std::string needle = " ts=" + std::to_string(ts) + " " + name + "=";
  for (const std::string& l : sink.proc->StdoutLines()) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The two disks of the host's trees: sda with the given counters, sdb at rest.
std::vector<DiskCounters> disks(std::uint64_t sdaReads, std::uint64_t sdaWrites,
                                std::uint64_t inProgress, std::uint64_t ioMs,
                                std::uint64_t weightedMs) {
  return {{"sda", 8, 0, sdaReads, sdaWrites, inProgress, ioMs, weightedMs},
          {"sdb", 8, 17, 7, 7, 0, 7, 7}};
}

TEST(DiskE2E, WholeAgentOverAHostsTreesSeesEveryChange) {
  TempDir dir;
  const std::string root = dir.Path() + "/host";
  HostTree tree(root,
                "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                "30 27 8:17 / /data rw - xfs /dev/sdb1 rw\n"
                "31 27 0:21 / /proc rw - proc proc rw\n"
                "32 27 0:60 / /var/lib/docker/overlay2/x rw - overlay overlay rw\n",
                {"sda", "sdb"});
  fs::create_directories(root + "/data");
  tree.Disks(disks(1000, 500, 11, 100, 200));
  tree.Swap(10, 20);
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), tree.AgentEnv());

  // Each version of the disks file carries its own queue length, so that its sample is known.
  auto t1 = sink.FirstTs("os.disk.sda.ios_in_progress=11 ", 30s);
  ASSERT_TRUE(t1) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_EQ(sink.PointAt(*t1, "os.disk.sda.tput", 5s), 1500);
  EXPECT_EQ(sink.PointAt(*t1, "os.disk.sda.total_io_us", 5s), 100'000);
  EXPECT_EQ(sink.PointAt(*t1, "os.disk.sda.weighted_io_us", 5s), 200'000);
  EXPECT_EQ(sink.PointAt(*t1, "os.disk.sdb.tput", 5s), 14);
  EXPECT_TRUE(sink.proc->WaitForStdout(" os.mem.pages_swapped_out=20 type=d", 10s));
  // The host's drives by their mount points, asked under the prefix; no pseudo or container
  // mounts.
  auto drives = sink.FirstTs("os.disk.data.bytes_total=", 30s);
  ASSERT_TRUE(drives) << sink.proc->Transcript();
  EXPECT_TRUE(sink.PointAt(*drives, "os.disk._.bytes_total", 5s));
  EXPECT_TRUE(sink.PointAt(*drives + 1, "os.disk.percent_free", 5s));
  EXPECT_FALSE(sawPoint(sink, *drives, "os.disk.proc.bytes_total"));
  EXPECT_FALSE(sawPoint(sink, *drives, "os.disk.var_lib_docker_overlay2_x.bytes_total"));

  tree.Swap(15, 20);
  auto t2 = AdvanceDisks(tree, sink, disks(1600, 500, 12, 150, 300));
  ASSERT_TRUE(t2) << agent.Transcript();
  EXPECT_EQ(sink.PointAt(*t2, "os.disk.sda.tput", 5s), 2100);
  EXPECT_EQ(sink.PointAt(*t2, "os.disk.sda.total_io_us", 5s), 150'000);
  auto reads = sink.PointAt(*t2, "os.disk.sda.read_tput", 5s);
  ASSERT_TRUE(reads);
  EXPECT_GT(*reads, 0);
  EXPECT_EQ(sink.PointAt(*t2, "os.disk.sda.write_tput", 5s), 0);
  EXPECT_TRUE(sink.proc->WaitForStdout(" os.mem.pages_swapped_in=15 type=d", 10s));

  // The disk is replaced: its counters start again from nothing. That tick leaves it out
  // rather than send a negative rate; then its running totals carry on.
  auto t3 = AdvanceDisks(tree, sink, disks(5, 5, 13, 1, 1));
  ASSERT_TRUE(t3) << agent.Transcript();
  // The next tick's sample is there once this one has been received whole.
  ASSERT_TRUE(sink.PointAt(*t3 + 1, "os.disk.sdb.tput", 10s)) << agent.Transcript();
  EXPECT_TRUE(sawPoint(sink, *t3, "os.disk.sdb.tput"));
  EXPECT_FALSE(sawPoint(sink, *t3, "os.disk.sda.tput"));
  EXPECT_FALSE(sawPoint(sink, *t3, "os.disk.sda.read_tput"));
  EXPECT_FALSE(sawPoint(sink, *t3, "os.disk.sda.write_tput"));

  auto t4 = AdvanceDisks(tree, sink, disks(15, 5, 14, 2, 3));
  ASSERT_TRUE(t4) << agent.Transcript();
  EXPECT_EQ(sink.PointAt(*t4, "os.disk.sda.tput", 5s), 2110);
  EXPECT_EQ(sink.PointAt(*t4, "os.disk.sda.total_io_us", 5s), 151'000);
  StopAgent(agent);
}

// Stall detection on the built agent over a host's trees replayed second by second: a disk
// whose requests hang (in flight, none completing) is a stall at once, warm-up or not; when it
// then leaves the disks file, as a disk does that falls off the bus or that the kernel removes
// after its time-outs, the episode is closed and its event reaches the API three samples later.
TEST(DiskE2E, AHungDiskThatDisappearsHasItsStallEventSent) {
  TempDir dir;
  const std::string root = dir.Path() + "/host";
  HostTree tree(root, "27 1 8:17 / / rw - ext4 /dev/sdb1 rw\n", {"sda", "sdb"});
  // sdb works every second, and its queue length tells each version of the file (AdvanceDisks).
  DiskCounters sdb{
      .name = "sdb", .minor = 16, .reads = 1000, .inProgress = 1, .ioMs = 10, .weightedMs = 20};
  DiskCounters sda{
      .name = "sda", .minor = 0, .reads = 5000, .inProgress = 4, .ioMs = 700, .weightedMs = 9000};
  tree.Disks({sdb, sda});
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), tree.AgentEnv());
  ASSERT_TRUE(sink.FirstTs("os.disk.sdb.ios_in_progress=1 ", 30s))
      << sink.proc->Transcript() << agent.Transcript();
  // The disk gone: its line is taken by a device that is no whole disk, so that the file keeps
  // its length (the agent re-reads it in place).
  auto advance = [&](bool sdaThere) {
    sdb.reads += 100;
    sdb.ioMs += 500;
    sdb.weightedMs += 1000;
    ++sdb.inProgress;
    DiskCounters gone = sda;
    gone.name = "sdx";
    return AdvanceDisks(tree, sink, {sdb, sdaThere ? sda : gone});
  };

  for (int i = 0; i < 3; i++) ASSERT_TRUE(advance(true)) << agent.Transcript();
  ASSERT_TRUE(agent.WaitForStderr("fault in progress", 10s)) << agent.Transcript();
  std::optional<std::uint32_t> last;
  for (int i = 0; i < 3; i++) {
    last = advance(false);
    ASSERT_TRUE(last) << agent.Transcript();
  }
  auto event = sink.proc->WaitForStdout("\"type\":\"Disk Device Stall\"", 10s);
  ASSERT_TRUE(event) << sink.proc->Transcript() << agent.Transcript();
  EXPECT_NE(event->find("\"metric\":\"os.disk.sda.tput\",\"duration\":3,"), std::string::npos)
      << *event;
  EXPECT_NE(
      event->find(R"({\"device\":\"sda\",\"metrics\":[\"os.disk.sda.avg_ios_in_progress\"]})"),
      std::string::npos)
      << *event;
  EXPECT_TRUE(agent.WaitForStderr("disk sda left the disk samples", 5s)) << agent.Transcript();
  EXPECT_EQ(sink.PointAt(*last, "os.disk.sda.pelorix_faults", 5s), 1);
  // Its opening went to the fault tracker, which wrote the fault file for the other agents.
  int faultFiles = 0;
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    const std::string name = e.path().filename().string();
    faultFiles += name.starts_with("px-hoststat-") && name.ends_with(".fault");
  }
  EXPECT_EQ(faultFiles, 1);
  std::printf("stall event at the API: %s\n", event->c_str());
  StopAgent(agent);
}

// The fault files of the given disk that the agent wrote in dir.
int faultFilesOf(const std::string& dir, const std::string& disk) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("px-hoststat-") || !name.ends_with(".fault")) continue;
    std::ifstream in(e.path());
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    n += content.find("\"metric\":\"os.disk." + disk + ".tput\"") != std::string::npos;
  }
  return n;
}

// A steady disk replayed from the agent's start is judged once its models have learnt it, about
// 70 samples after its first reading: a stall in the 80th second is seen. sdb, first in the
// file, tells each version of it by its queue length; sda has nothing in flight, so that a tick
// the replay is late for is a second without completions and not a hang.
TEST(DiskE2E, AStallEightySecondsAfterStartIsSeen) {
  TempDir dir;
  const std::string root = dir.Path() + "/host";
  HostTree tree(root, "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {"sda", "sdb"});
  DiskCounters sdb{.name = "sdb", .minor = 16, .reads = 10, .inProgress = 1};
  DiskCounters sda{.name = "sda", .minor = 0, .reads = 1000};
  tree.Disks({sdb, sda});
  DevSink sink(dir);
  Process agent(AgentPath(), AgentArgs(sink, dir), tree.AgentEnv());
  auto first = sink.FirstTs("os.disk.sdb.ios_in_progress=1 ", 30s);
  ASSERT_TRUE(first) << sink.proc->Transcript() << agent.Transcript();
  auto advance = [&](std::uint64_t ops, std::uint64_t busyMs, double inFlight) {
    sda.reads += ops;
    sda.ioMs += busyMs;
    sda.weightedMs += static_cast<std::uint64_t>(busyMs * inFlight);
    sdb.reads += 10;
    sdb.ioMs += 10;
    sdb.weightedMs += 10;
    ++sdb.inProgress;
    return AdvanceDisks(tree, sink, {sdb, sda});
  };
  for (int i = 1; i < 80; i++) {
    ASSERT_TRUE(advance(1000 + 20 * (i % 3), 900, 20 + (i % 2))) << "step " << i << "\n"
                                                                 << agent.Transcript();
  }
  EXPECT_EQ(faultFilesOf(dir.Path(), "sda"), 0) << "a steady disk stalled";
  auto stalled = advance(10, 1000, 300);
  ASSERT_TRUE(stalled) << agent.Transcript();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (faultFilesOf(dir.Path(), "sda") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);  // the fault file is written by another task
  }
  EXPECT_EQ(faultFilesOf(dir.Path(), "sda"), 1) << agent.Transcript();
  std::printf("stall in sample %u after the first reading seen\n", *stalled - *first);
  StopAgent(agent);
}

}  // namespace
}  // namespace px::testing
