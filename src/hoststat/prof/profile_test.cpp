#include "hoststat/prof/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/chan/chan.h"
#include "core/waitrec/waitrec.h"
#include "hoststat/prof/option.h"
#include "log/log.h"
#include "platform/heap_sampler.h"
#include "platform/threads.h"
#include "testing/base/log_capture.h"

namespace px::prof {
namespace {

// Records what the loop asks of the profiler, in order.
class FakeProfiler : public Profiler {
 public:
  void Apply(std::string_view kind) override { calls.push_back("apply " + std::string(kind)); }
  void Undo(std::string_view kind) override { calls.push_back("undo " + std::string(kind)); }
  Error StartCpu() override {
    calls.push_back("start");
    return startError;
  }
  std::string StopCpu() override {
    calls.push_back("stop");
    // Write shares this counter, so the number in an upload tells which profile of the run it
    // carries.
    return "cpu-bytes-" + std::to_string(++profiles);
  }
  std::string Write(std::string_view kind) override {
    calls.push_back("write " + std::string(kind));
    return std::string(kind) + "-bytes-" + std::to_string(++profiles);
  }
  std::vector<std::string> calls;
  Error startError;
  int profiles = 0;
};

struct Harness {
  FakeProfiler profiler;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::vector<std::string> uploads;
  int intervals = 3;
  Error uploadError;
  testing::LogCapture sink;

  Error Run(std::string_view option) {
    LoopDeps deps;
    deps.profiler = &profiler;
    deps.sleep = [this](std::chrono::nanoseconds d) {
      sleeps.push_back(d);
      // The current sleep is already counted, so with intervals at 3 the answers are true, true,
      // false. The round that gets false still uploads, which makes the number of profiles equal
      // to intervals.
      return static_cast<int>(sleeps.size()) < intervals;
    };
    deps.upload = [this](std::string_view kind, const std::string& bytes) {
      uploads.push_back(std::string(kind) + ":" + bytes);
      return uploadError;
    };
    return prof::Run(option, deps);
  }
};

TEST(Profile, OptionsThatEndTheTask) {
  struct Case {
    std::string option, error;
  };
  const std::vector<Case> cases = {
      {"cpu", "prof: option 'cpu' isn't type/duration"},
      {"cpu/30s/1", "prof: option 'cpu/30s/1' isn't type/duration"},
      {"", "prof: option '' isn't type/duration"},
      {"cpu/30", "prof: bad duration in option 'cpu/30': time: missing unit in duration \"30\""},
      {"heap/soon", "prof: bad duration in option 'heap/soon': time: invalid duration \"soon\""},
      {"cpu/0s", "prof: bad duration in option 'cpu/0s': an interval must be at least 1s"},
      {"cpu/-1s", "prof: bad duration in option 'cpu/-1s': an interval must be at least 1s"},
      {"heap/1ms", "prof: bad duration in option 'heap/1ms': an interval must be at least 1s"},
      {"block/999ms",
       "prof: bad duration in option 'block/999ms': an interval must be at least 1s"},
      {"memory/30s", "prof: bad profile type in option 'memory/30s'"},
      {"goroutine/1m", "prof: bad profile type in option 'goroutine/1m'"},
  };
  for (const auto& c : cases) {
    Harness h;
    Error err = h.Run(c.option);
    EXPECT_EQ(err.Text(), c.error) << c.option;
    // Nothing was set up, so nothing is left changed, and nothing was profiled or sent.
    EXPECT_TRUE(h.profiler.calls.empty()) << c.option;
    EXPECT_TRUE(h.uploads.empty()) << c.option;
  }
}

TEST(Profile, CpuEveryIntervalCoversThatInterval) {
  Harness h;
  EXPECT_TRUE(h.Run("cpu/30s").ok());
  EXPECT_NE(h.sink->Text().find("will send cpu profile every 30s\n"), std::string::npos);
  EXPECT_EQ(h.profiler.calls, (std::vector<std::string>{"apply cpu", "start", "stop", "start",
                                                        "stop", "start", "stop", "undo cpu"}));
  EXPECT_EQ(h.sleeps, std::vector<std::chrono::nanoseconds>(3, std::chrono::seconds(30)));
  EXPECT_EQ(h.uploads,
            (std::vector<std::string>{"cpu:cpu-bytes-1", "cpu:cpu-bytes-2", "cpu:cpu-bytes-3"}));
  EXPECT_NE(h.sink->Text().find("sent cpu profile\n"), std::string::npos);
}

TEST(Profile, OtherKindsWriteTheCurrentProfileAfterEachInterval) {
  for (std::string kind : {"heap", "block", "mutex", "threads", "threadcreate"}) {
    Harness h;
    h.intervals = 2;
    EXPECT_TRUE(h.Run(kind + "/5m").ok());
    EXPECT_NE(h.sink->Text().find("will send " + kind + " profile every 5m0s\n"),
              std::string::npos);
    EXPECT_EQ(h.sleeps, std::vector<std::chrono::nanoseconds>(2, std::chrono::minutes(5)));
    EXPECT_EQ(h.profiler.calls, (std::vector<std::string>{"apply " + kind, "write " + kind,
                                                          "write " + kind, "undo " + kind}));
    EXPECT_EQ(h.uploads, (std::vector<std::string>{kind + ":" + kind + "-bytes-1",
                                                   kind + ":" + kind + "-bytes-2"}));
  }
}

TEST(Profile, FailedUploadIsLoggedAndTheNextIntervalStarts) {
  Harness h;
  h.uploadError = Error("503 busy");
  EXPECT_TRUE(h.Run("heap/1s").ok());
  EXPECT_EQ(h.uploads.size(), 3u);
  EXPECT_NE(h.sink->Text().find("error sending heap profile: 503 busy\n"), std::string::npos);
}

TEST(Profile, CpuProfilerThatCannotStartEndsTheTaskAndUndoesTheSetUp) {
  Harness h;
  h.profiler.startError = Error("busy");
  EXPECT_EQ(h.Run("cpu/1s").Text(), "prof: error starting CPU profile: busy");
  // There is no stop here, since the loop returns before its sleep, but the set-up is still undone
  // by the destructor in Run.
  EXPECT_EQ(h.profiler.calls, (std::vector<std::string>{"apply cpu", "start", "undo cpu"}));
  EXPECT_TRUE(h.uploads.empty());
}

// The platform profiler's set-up changes process-wide rates and its undo restores them.
TEST(PlatformProfiler, SetUpAndUndoOfTheRates) {
  auto p = NewPlatformProfiler();
  ASSERT_TRUE(p.ok()) << p.error().Text();
  Profiler& prof = **p;

  prof.Apply("block");
  EXPECT_EQ(waitrec::SetBlockRate(10), 10);
  prof.Undo("block");
  EXPECT_EQ(waitrec::SetBlockRate(0), 0);

  prof.Apply("mutex");
  EXPECT_EQ(waitrec::MutexFraction(), 10);
  prof.Undo("mutex");
  EXPECT_EQ(waitrec::MutexFraction(), 0);

  platform::SetHeapSampleRate(123);
  prof.Apply("heap");
  EXPECT_EQ(platform::SetHeapSampleRate(4096), 4096);
  prof.Undo("heap");
  EXPECT_EQ(platform::SetHeapSampleRate(0), 123);
}

TEST(PlatformProfiler, HeapSamplesTheAllocationsMadeWhileOn) {
  auto total = [] {
    std::uint64_t bytes = 0;
    for (const auto& r : platform::HeapSampleRecords()) bytes += r.allocBytes;
    return bytes;
  };
  std::uint64_t before = total();
  auto off = std::make_unique<std::vector<char>>(1 << 20);
  EXPECT_EQ(total(), before);

  platform::SetHeapSampleRate(4096);
  // A megabyte is sampled with probability 1 - exp(-256): certainly.
  auto on = std::make_unique<std::vector<char>>(1 << 20);
  std::uint64_t during = total();
  platform::SetHeapSampleRate(0);
  EXPECT_GE(during, before + (1u << 20));
  std::string text = (*NewPlatformProfiler())->Write("heap");
  EXPECT_EQ(text.rfind("heap profile: ", 0), 0u);
  EXPECT_NE(text.find(" @ heap_v2/4096\n"), std::string::npos);
  EXPECT_NE(text.find("\nMAPPED_LIBRARIES:\n"), std::string::npos);
}

TEST(PlatformProfiler, CreationStacksAreRecordedWhileThreadcreateIsSetUp) {
  auto started = [] {
    std::uint64_t n = 0;
    for (const auto& s : platform::ThreadCreationStacks()) n += s.count;
    return n;
  };
  std::uint64_t before = started();
  std::thread([] {}).join();
  EXPECT_EQ(started(), before);

  auto p = NewPlatformProfiler();
  (*p)->Apply("threadcreate");
  std::thread([] {}).join();
  std::thread([] {}).join();
  (*p)->Undo("threadcreate");
  EXPECT_EQ(started(), before + 2);
  std::thread([] {}).join();
  EXPECT_EQ(started(), before + 2);
}

TEST(PlatformProfiler, ThreadStacksHaveOneSamplePerThread) {
  // Three more threads parked on a queue, so that their stacks are there to be taken.
  auto gate = std::make_shared<chan::Chan<chan::Unit>>(1);
  std::vector<std::thread> parked;
  for (int i = 0; i < 3; i++) parked.emplace_back([gate] { gate->Recv(); });
  std::string bytes = (*NewPlatformProfiler())->Write("threads");
  gate->Close();
  for (auto& t : parked) t.join();

  // Header of the binary sample form, then records of count 1 with their depth and addresses.
  auto word = [&](std::size_t i) {
    std::uint64_t w = 0;
    // Words are little-endian: byte 7 goes in first and ends up highest, so the bytes 3, 0, 0, 0,
    // 0, 0, 0, 0 read as 3.
    for (int b = 7; b >= 0; b--) w = (w << 8) | static_cast<unsigned char>(bytes[i * 8 + b]);
    return w;
  };
  ASSERT_GT(bytes.size(), 8u * 5);
  EXPECT_EQ(word(0), 0u);
  // The number of header words that follow this one. With the two already read that makes five,
  // which is why the records start at word 5.
  EXPECT_EQ(word(1), 3u);
  std::size_t i = 5, records = 0;
  while (word(i) != 0) {
    EXPECT_EQ(word(i), 1u);
    // Steps over the count, the depth and as many addresses as the depth says: a record at word 5
    // with depth 12 is followed by one at word 19.
    i += 2 + word(i + 1);
    records++;
  }
  EXPECT_GE(records, 4u);  // this thread and the three parked ones
  // The loop stopped at the trailer, whose count is 0 and whose depth is 1.
  EXPECT_EQ(word(i + 1), 1u);
}

}  // namespace
}  // namespace px::prof

namespace px::prof {
namespace {

// Spins for about `ms` of processor time, in a function the profile should name.
__attribute__((noinline)) double BurnCpuForProfile(int ms) {
  // Volatile keeps the compiler from dropping the arithmetic, which would leave little but clock
  // calls to sample.
  volatile double x = 1;
  // std::clock counts processor time of the whole process, so waiting for a processor doesn't
  // shorten the burn. For 500 ms at 1000000 ticks a second this adds 500000.
  auto until = std::clock() + static_cast<std::clock_t>(ms) * CLOCKS_PER_SEC / 1000;
  while (std::clock() < until) {
    for (int i = 0; i < 10000; i++) x = x * 1.0000001 + 0.5;
  }
  return x;
}

TEST(PlatformProfiler, CpuProfileNamesTheFunctionThatBurnedTheTime) {
  auto p = NewPlatformProfiler();
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE((*p)->StartCpu().ok());
  // A second CPU profile cannot start while one runs.
  EXPECT_FALSE((*p)->StartCpu().ok());
  BurnCpuForProfile(500);
  std::string bytes = (*p)->StopCpu();
  ASSERT_FALSE(bytes.empty());

  char path[] = "/tmp/px-cpu-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string cmd = std::string("google-pprof --text '") + self + "' '" + path + "' 2>&1";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t k = std::fread(buf, 1, sizeof buf, f)) out.append(buf, k);
    pclose(f);
  }
  unlink(path);
  EXPECT_NE(out.find("BurnCpuForProfile"), std::string::npos) << out;
}

}  // namespace
}  // namespace px::prof
