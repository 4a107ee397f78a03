// The built agent's event detection and fault tracker against the dev sink on loopback: fault
// files of other agents in the log directory, and disk-full events from a filesystem the test
// mounts and fills.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/telemetry/telemetry.h"
#include "support/devsink.h"
#include "support/eventually.h"
#include "support/host_tree.h"
#include "support/process.h"

namespace px::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The agent with its log on standard error and `logDir` as the shared fault directory.
std::unique_ptr<Process> startAgent(const DevSink& sink, const TempDir& lockDir,
                                    const std::string& logDir,
                                    const std::map<std::string, std::string>& env = {}) {
  auto args = AgentArgs(sink, lockDir);
  SetFlag(args, "log-dir", logDir);
  auto merged = CleanAgentEnv();
  for (const auto& [k, v] : env) merged[k] = v;
  return std::make_unique<Process>(AgentPath(), args, merged);
}

TEST(Events, OtherAgentsFaultFilesAreAcknowledgedAndRemovedOwnAndTempFilesStay) {
  TempDir dir, logDir;
  DevSink sink(dir);
  const fs::path shared = logDir.Path();
  auto agent = startAgent(sink, dir, logDir.Path());
  ASSERT_TRUE(agent->WaitForStderr("checkin OK", 30s)) << agent->Transcript();

  std::ofstream(shared / "vu-vavudidave-0123456789abcdef0123456789abcdef.fault")
      << R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef","host":4242,)"
      << R"("type":"Disk Device Stall","group":"","metric":"os.disk.sda.tput","duration":1,)"
      << R"("level":"warn","score":7,"digest":"0","message":"m","meta":""})"
      << "\n";
  std::ofstream(shared / "vu-vavudidave-broken.fault") << "{\"start\":17";
  std::ofstream(shared / "px-hoststat-0123.fault") << "{}\n";
  std::ofstream(shared / "vu-vavudidave-half.fault.tmp") << "{";

  auto ack = agent->WaitForStderr(
      "acknowledged fault vu-vavudidave-0123456789abcdef0123456789abcdef.fault", 30s);
  ASSERT_TRUE(ack) << agent->Transcript();
  const auto ackedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(agent->WaitForStderr(
      "Couldn't unmarshall JSON for fault file vu-vavudidave-broken.fault", 5s))
      << agent->Transcript();
  ASSERT_TRUE(Eventually(
      [&] { return !fs::exists(shared / "vu-vavudidave-0123456789abcdef0123456789abcdef.fault"); },
      30s))
      << agent->Transcript();
  std::printf("fault file removed %.1f s after it was acknowledged\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - ackedAt).count());
  EXPECT_TRUE(Eventually([&] { return !fs::exists(shared / "vu-vavudidave-broken.fault"); }, 30s));
  EXPECT_TRUE(fs::exists(shared / "px-hoststat-0123.fault"));
  EXPECT_TRUE(fs::exists(shared / "vu-vavudidave-half.fault.tmp"));
  StopAgent(*agent);
}

// A filesystem of its own, mounted for the test and unmounted after it.
class SmallFilesystem {
 public:
  explicit SmallFilesystem(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("px-e2e", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Adds a file of `bytes` bytes.
  void Fill(const std::string& name, std::size_t bytes) {
    std::ofstream(at_ / name, std::ios::binary) << std::string(bytes, 'x');
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

TEST(Events, AFillingFilesystemGivesAlmostFullThenFullEvents) {
  TempDir dir, logDir;
  const fs::path mountPoint = fs::path(dir.Path()) / "small";
  SmallFilesystem small(mountPoint);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Error() << ")";
  const std::string drive = telemetry::ScrubMetricNameComponent(mountPoint.string());
  const std::string metric = "os.disk." + drive + ".percent_free";

  DevSink sink(dir);
  auto agent = startAgent(sink, dir, logDir.Path());
  if (!sink.proc->WaitForStdout(metric + "=", 30s)) {
    StopAgent(*agent);
    GTEST_SKIP() << "the agent reports no free space for " << mountPoint
                 << ": the disk-space collector is not in this build";
  }

  small.Fill("a", 1024 * 1024 * 92 / 100);  // about 8 % left
  auto warn = sink.proc->WaitForStdout(
      "\"type\":\"Disk Device Almost Full\",\"group\":\"system\",\"metric\":\"" + metric + "\"",
      30s);
  ASSERT_TRUE(warn) << sink.proc->Transcript() << agent->Transcript();
  EXPECT_NE(warn->find("\"level\":\"warn\""), std::string::npos) << *warn;
  EXPECT_NE(warn->find("percent space remaining"), std::string::npos) << *warn;

  small.Fill("b", 1024 * 1024 * 5 / 100);  // about 3 % left
  auto crit = sink.proc->WaitForStdout(
      "\"type\":\"Disk Device Full\",\"group\":\"system\",\"metric\":\"" + metric + "\"", 30s);
  ASSERT_TRUE(crit) << sink.proc->Transcript() << agent->Transcript();
  EXPECT_NE(crit->find("\"level\":\"crit\""), std::string::npos) << *crit;
  EXPECT_TRUE(agent->WaitForStderr("sent to API", 10s)) << agent->Transcript();
  StopAgent(*agent);
}

// The disk's counters replayed second by second through the real pipeline: a steady disk that
// the models learn (they judge about 70 samples after the disk's first reading), then a
// one-second stall: one fault file when it opens,
// one stall event at the API and pelorix_faults=1 when it ends. Swap traffic starts at the same
// time and gives one swap event.
TEST(Events, AReplayedDiskSeriesDrivesTheDetectionIntoOneStallEpisode) {
  TempDir dir, logDir;
  const std::string root = dir.Path() + "/host";
  HostTree tree(root, "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {"sda"});
  // Each version of the disk file carries its own queue length (step), so that its sample is
  // known; the next version is written only once the sink has that sample.
  DiskCounters sda{.name = "sda", .reads = 1000, .inProgress = 1};
  tree.Disks({sda});
  tree.Swap(100, 100);
  DevSink sink(dir);
  auto agent = startAgent(sink, dir, logDir.Path(), tree.Env());
  if (!sink.FirstTs("os.disk.sda.ios_in_progress=1 ", 30s)) {
    StopAgent(*agent);
    GTEST_SKIP() << "the agent reports no disk counters from HOST_PROC: the disk-I/O collector "
                    "with host trees is not in this build";
  }
  auto advance = [&](std::uint64_t ops, std::uint64_t busyMs, double inFlight) {
    sda.reads += ops;
    sda.ioMs += busyMs;
    sda.weightedMs += static_cast<std::uint64_t>(busyMs * inFlight);
    ++sda.inProgress;
    ASSERT_TRUE(AdvanceDisks(tree, sink, {sda})) << "step " << sda.inProgress << "\n"
                                                 << agent->Transcript();
  };

  for (int i = 0; i < 100; i++) {
    ASSERT_NO_FATAL_FAILURE(advance(1000 + 20 * (i % 3), 900, 20 + (i % 2)));
    if (i < 4) tree.Swap(100 + 500 * (i + 1), 100);  // 500 pages/s swapped in for a while
  }
  EXPECT_TRUE(sink.proc->WaitForStdout("\"type\":\"High Swap Activity\"", 10s));
  EXPECT_EQ(agent->Transcript().find("fault in progress"), std::string::npos)
      << "a steady disk stalled";

  ASSERT_NO_FATAL_FAILURE(advance(10, 1000, 300));  // the stall
  EXPECT_TRUE(agent->WaitForStderr("fault in progress", 10s)) << agent->Transcript();
  ASSERT_NO_FATAL_FAILURE(advance(1000, 900, 20));  // back to normal: the episode ends
  auto event = sink.proc->WaitForStdout("\"type\":\"Disk Device Stall\"", 30s);
  ASSERT_TRUE(event) << agent->Transcript();
  EXPECT_NE(event->find("\"category\":\"stall:disk\""), std::string::npos) << *event;
  EXPECT_NE(event->find("\"metric\":\"os.disk.sda.tput\""), std::string::npos) << *event;
  EXPECT_NE(event->find("\"duration\":1,"), std::string::npos) << *event;
  EXPECT_NE(event->find(R"(os.disk.sda.avg_ios_in_progress)"), std::string::npos) << *event;
  EXPECT_TRUE(sink.proc->WaitForStdout(" os.disk.sda.pelorix_faults=1 type=c", 10s));

  // The episode's opening went to the fault tracker, which wrote it for the other agents.
  int faultFiles = 0;
  for (const auto& e : fs::directory_iterator(logDir.Path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("px-hoststat-") && name.ends_with(".fault")) faultFiles++;
  }
  EXPECT_EQ(faultFiles, 1);
  int stallEvents = 0;
  for (const auto& l : sink.proc->StdoutLines())
    stallEvents += l.find("Disk Device Stall") != std::string::npos;
  EXPECT_EQ(stallEvents, 1);
  StopAgent(*agent);
}

}  // namespace
}  // namespace px::testing
