#include "hoststat/sys/ps/collector.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "hoststat/checkin/recording_state.h"
#include "testing/base/log_capture.h"
#include "testing/collector/collector_run.h"

namespace px::sys::ps {
namespace {

using w32::FILETIME;
using w32::HANDLE;

// One process of the fake host: CPU seconds, memory bytes, I/O bytes (none = unreadable).
struct FakeProc {
  std::string image;  // empty: the image name cannot be read
  double userSec = 0, kernelSec = 0;
  // Together with the process ID this tells two processes apart: a new value under the same ID
  // stands for a reused ID.
  std::uint64_t created = 1;
  std::uint64_t privateBytes = 0, workingSet = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> io = std::pair{0, 0};
  // Each flag set to false makes one call fail for this process: the open, the times or the memory
  // read.
  bool opens = true, times = true, memory = true;
};

// A call layer over a table of processes; handles are the process ID plus 1000.
struct FakeHost {
  std::map<std::uint32_t, FakeProc> procs;
  bool enumFails = false;
  std::optional<std::uint32_t> enumBytes;  // forces the byte count returned
  // Only opens that succeed are counted, so equal numbers at the end mean that each handle was
  // closed.
  int opened = 0, closed = 0;

  // Undoes the offset of OpenProcess: handle 1007 finds process 7. An ID passed where a handle is
  // due finds another entry or none.
  const FakeProc* find(HANDLE h) {
    auto it = procs.find(static_cast<std::uint32_t>(h - 1000));
    return it == procs.end() ? nullptr : &it->second;
  }
  // The functions keep a pointer to this FakeHost, so it must outlive any collector made from them
  // and must not be moved.
  Calls calls() {
    Calls c;
    c.EnumProcesses = [this](std::span<std::uint32_t> ids, std::uint32_t* bytes) {
      std::size_t n = 0;
      for (const auto& [pid, p] : procs) {
        // Stopping at a full buffer reports exactly its capacity in bytes, which is the
        // collector's sign to double the buffer and list again.
        if (n == ids.size()) break;
        ids[n++] = pid;
      }
      *bytes = enumBytes ? *enumBytes : static_cast<std::uint32_t>(n * 4);
      return !enumFails;
    };
    c.OpenProcess = [this](std::uint32_t access, bool inherit, std::uint32_t pid) {
      EXPECT_EQ(access, 0x1000u);
      EXPECT_FALSE(inherit);
      auto it = procs.find(pid);
      if (it == procs.end() || !it->second.opens) return w32::ProcessHandle{};
      ++opened;
      return w32::ProcessHandle{pid + 1000u, true};
    };
    c.GetProcessImageFileName = [this](HANDLE h, std::string* path) {
      *path = find(h)->image;
      return !path->empty();
    };
    // File times count units of 100 ns, so a second is 1e7 of them. The collector divides by 10 to
    // get microseconds: 0.5 s becomes 5,000,000 units and then 500,000 us.
    c.GetProcessTimes = [this](HANDLE h, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                               FILETIME* user) {
      const FakeProc* p = find(h);
      if (!p->times) return false;
      *creation = w32::Uint64ToFiletime(p->created);
      *exit = FILETIME{};
      *kernel = w32::Uint64ToFiletime(static_cast<std::uint64_t>(p->kernelSec * 1e7));
      *user = w32::Uint64ToFiletime(static_cast<std::uint64_t>(p->userSec * 1e7));
      return true;
    };
    c.GetProcessMemoryInfo = [this](HANDLE h) {
      const FakeProc* p = find(h);
      w32::ProcessMemoryInfo m;
      // The figures are filled in even when Ok is false, so a collector that did not look at Ok
      // would count them.
      m.Ok = p->memory;
      m.Counters.PrivateUsage = p->privateBytes;
      m.Counters.WorkingSetSize = p->workingSet;
      return m;
    };
    c.GetProcessIoCounters = [this](HANDLE h) {
      const FakeProc* p = find(h);
      w32::ProcessIoCounters io;
      if (!p->io) return io;
      io.Ok = true;
      io.Counters.ReadTransferCount = p->io->first;
      io.Counters.WriteTransferCount = p->io->second;
      return io;
    };
    c.CloseHandle = [this](HANDLE) {
      ++closed;
      return true;
    };
    return c;
  }
};

Options opts(int maxProcesses = 100, bool disabled = false) {
  Options o;
  o.host = 42;
  o.agentExecutables = {"px-supervisor.exe", "vu-vavudidave.exe", "px-hoststat.exe"};
  o.maxProcesses = maxProcesses;
  o.systemMetricsDisabled = disabled;
  return o;
}

// One tick that must yield a sample. Without one the failure is recorded and an empty sample
// returned, so the test goes on to its other checks.
telemetry::Sample tick(ProcessCollector& c, ts::Ts t) {
  checkin::RecordingState st;
  auto s = c.Tick(t, st);
  EXPECT_TRUE(s.has_value());
  return s ? *s : telemetry::Sample{};
}

// The program prefixes present in a sample, "os.totals.ps" included.
std::vector<std::string> prefixes(const telemetry::Sample& s) {
  // A program has one ".count" point among its seven, so each prefix comes out once. The
  // tracked-programs gauge also ends in ".count" and is kept out by its "agents." start.
  std::vector<std::string> out;
  constexpr std::string_view kCount = ".count";
  for (const auto& p : s.Points()) {
    if (p.Name.ends_with(kCount) && !p.Name.starts_with("agents.")) {
      out.push_back(p.Name.substr(0, p.Name.size() - kCount.size()));
    }
  }
  // Sorted, so that the expected lists can be written in alphabetical order whatever order the
  // tracked set has.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProcessName, LastPathElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\Device\\HarddiskVolume2\\Windows\\explorer.exe", "explorer.exe"},
      {"/usr/sbin/sshd", "sshd"},
      {"kthreadd", "kthreadd"},
      {"C:\\dir/mixed\\a b.exe", "a b.exe"},
      {"\\trailing\\", ""},
  };
  for (auto [path, want] : cases) EXPECT_EQ(ProgramName(path), want) << path;
  EXPECT_EQ(BareExecutableName("px-hoststat.exe"), "px-hoststat");
  // The suffix is cut only from a longer name; otherwise ".exe" would become an empty program
  // name.
  EXPECT_EQ(BareExecutableName(".exe"), ".exe");
  EXPECT_EQ(BareExecutableName("plain"), "plain");
}

TEST(GetProcessStatus, RatesFromTheSecondTickCountsAndMemoryAtOnce) {
  FakeHost host;
  host.procs[10] = {.image = "\\Device\\X\\app.exe", .userSec = 1, .workingSet = 1000};
  host.procs[11] = {.image = "\\Device\\X\\app.exe",
                    .userSec = 2,
                    .kernelSec = 1,
                    .workingSet = 3000,
                    .io = std::pair{500, 50}};
  ProcessCollector c(opts(), host.calls());

  telemetry::Sample first = tick(c, 100);
  EXPECT_EQ(first.Host, 42u);
  EXPECT_EQ(first.Timestamp, 100u);
  EXPECT_EQ(prefixes(first), (std::vector<std::string>{"os.ps.app_exe", "os.totals.ps"}));
  for (const char* p : {"os.ps.app_exe", "os.totals.ps"}) {
    SCOPED_TRACE(p);
    const std::string pre = p;
    EXPECT_EQ(first.Get(pre + ".user_us"), 0);
    EXPECT_EQ(first.Get(pre + ".sys_us"), 0);
    EXPECT_EQ(first.Get(pre + ".bytes_read"), 0);
    EXPECT_EQ(first.Get(pre + ".bytes_written"), 0);
    EXPECT_EQ(first.Get(pre + ".bytes_resident_mem"), 4000);
    EXPECT_EQ(first.Get(pre + ".count"), 2);
  }
  EXPECT_EQ(first.Get("agents.px_hoststat.processes.tracked.count"), 1);

  host.procs[10].userSec += 0.5;
  host.procs[11].userSec += 0.5;
  host.procs[11].io = std::pair{800, 60};
  telemetry::Sample second = tick(c, 101);
  EXPECT_EQ(second.Get("os.ps.app_exe.user_us"), 1'000'000);
  EXPECT_EQ(second.Get("os.ps.app_exe.count"), 2);
  EXPECT_EQ(second.Get("os.ps.app_exe.bytes_read"), 300);
  EXPECT_EQ(second.Get("os.totals.ps.bytes_written"), 10);
  EXPECT_EQ(second.GetNumMetrics(), 15);
  for (const auto& p : second.Points()) EXPECT_EQ(p.Type, telemetry::kGauge) << p.Name;
  EXPECT_EQ(host.opened, host.closed);
}

// Without an image name, process 4 is called "System" and the others "unknown", so 9 and 12 merge
// into one program with a count of 2. The one-byte working sets lift the programs above zero, as a
// program with no usage is not ranked.
TEST(GetProcessStatus, NamesOfUnreadableImages) {
  FakeHost host;
  host.procs[4] = {.image = "", .workingSet = 1};
  host.procs[9] = {.image = "", .workingSet = 1};
  host.procs[12] = {.image = "", .workingSet = 1};
  host.procs[13] = {.image = "/usr/bin/px-hoststat", .workingSet = 1};
  ProcessCollector c(opts(), host.calls());
  telemetry::Sample s = tick(c, 1);
  EXPECT_EQ(s.Get("os.ps.system.count"), 1);
  EXPECT_EQ(s.Get("os.ps.unknown.count"), 2);
  EXPECT_EQ(s.Get("os.ps.px_hoststat.count"), 1);
}

TEST(GetProcessStatus, TopListsFillTheTrackedSetAndEvictTheOldest) {
  FakeHost host;
  host.procs[1] = {.image = "a"};
  host.procs[2] = {.image = "b"};
  host.procs[3] = {.image = "c"};
  ProcessCollector c(opts(2), host.calls());
  // Every measure 0: each top list starts at 0 and adds nothing; the totals still go out.
  telemetry::Sample idle = tick(c, 1);
  EXPECT_EQ(prefixes(idle), std::vector<std::string>{"os.totals.ps"});
  EXPECT_EQ(idle.Get("os.totals.ps.count"), 3);
  EXPECT_EQ(idle.Get("agents.px_hoststat.processes.tracked.count"), 0);

  // User time ranks a, b, c: a and b fill the set, c pushes out a.
  host.procs[1].userSec = 3;
  host.procs[2].userSec = 2;
  host.procs[3].userSec = 1;
  telemetry::Sample busy = tick(c, 2);
  EXPECT_EQ(prefixes(busy), (std::vector<std::string>{"os.ps.b", "os.ps.c", "os.totals.ps"}));
  EXPECT_EQ(busy.Get("agents.px_hoststat.processes.tracked.count"), 2);
  // The totals cover a as well, though it was pushed out of the set: 3 + 2 + 1 seconds.
  EXPECT_EQ(busy.Get("os.totals.ps.user_us"), 6'000'000);
}

TEST(GetProcessStatus, AProgramThatExitsLeavesTheSetInTheSameTick) {
  FakeHost host;
  host.procs[1] = {.image = "stays", .workingSet = 10};
  host.procs[2] = {.image = "goes", .workingSet = 20};
  host.procs[3] = {.image = "goes", .workingSet = 20};
  ProcessCollector c(opts(), host.calls());
  EXPECT_EQ(prefixes(tick(c, 1)),
            (std::vector<std::string>{"os.ps.goes", "os.ps.stays", "os.totals.ps"}));
  host.procs.erase(2);
  // One process of the program is left, so the program stays tracked with a lower count.
  EXPECT_EQ(tick(c, 2).Get("os.ps.goes.count"), 1);
  host.procs.erase(3);
  // Tick purges vanished programs from the tracked set before it builds the sample, so no last
  // sample with a count of 0 goes out.
  telemetry::Sample s = tick(c, 3);
  EXPECT_EQ(prefixes(s), (std::vector<std::string>{"os.ps.stays", "os.totals.ps"}));
  EXPECT_EQ(s.Get("agents.px_hoststat.processes.tracked.count"), 1);
  EXPECT_EQ(s.Get("os.totals.ps.count"), 1);
}

// With ranking off only the agent executables are looked up, with or without ".exe", while the
// totals still cover every process.
TEST(GetProcessStatus, SystemMetricsDisabledTracksOnlyTheAgents) {
  FakeHost host;
  host.procs[1] = {.image = "busy", .userSec = 1, .workingSet = 1 << 30};
  host.procs[2] = {.image = "C:\\px\\px-supervisor.exe", .workingSet = 1};
  host.procs[3] = {.image = "/opt/px/px-hoststat", .workingSet = 1};
  host.procs[4] = {.image = "/opt/px/px-hoststat", .workingSet = 1};
  // Names must match in full: this one only begins like an agent's and is not tracked.
  host.procs[5] = {.image = "px-hoststat.exe.old", .workingSet = 1};
  ProcessCollector c(opts(100, true), host.calls());
  tick(c, 1);
  host.procs[1].userSec = 5;
  telemetry::Sample s = tick(c, 2);
  EXPECT_EQ(prefixes(s), (std::vector<std::string>{"os.ps.px_hoststat", "os.ps.px_supervisor_exe",
                                                   "os.totals.ps"}));
  EXPECT_EQ(s.Get("os.ps.px_hoststat.count"), 2);
  EXPECT_EQ(s.Get("os.totals.ps.count"), 5);
  // The untracked program still counts in the totals: 5 - 1 = 4 seconds.
  EXPECT_EQ(s.Get("os.totals.ps.user_us"), 4'000'000);
}

// A limit of zero or below tracks nothing. The agent's own program gets no exemption, though its
// name is looked up apart from the ranking.
TEST(GetProcessStatus, NoRoomForTrackedProgramsStillSendsTheTotals) {
  for (int max : {0, -1}) {
    FakeHost host;
    host.procs[1] = {.image = "a", .workingSet = 5};
    host.procs[2] = {.image = "px-hoststat", .workingSet = 5};
    ProcessCollector c(opts(max), host.calls());
    telemetry::Sample s = tick(c, 1);
    EXPECT_EQ(prefixes(s), std::vector<std::string>{"os.totals.ps"});
    EXPECT_EQ(s.Get("os.totals.ps.count"), 2);
    EXPECT_EQ(s.Get("agents.px_hoststat.processes.tracked.count"), 0);
    // The gauge is added whatever the set holds, so an empty set is reported as 0 and not left
    // out.
    EXPECT_TRUE(s.Has("agents.px_hoststat.processes.tracked.count"));
  }
}

// The 5001 IDs fill buffers of 1024, 2048 and 4096 entries, so the listing is repeated until 8192
// leaves room. A collector that took a full buffer as complete would miss processes.
TEST(GetProcessStatus, ReadsEveryProcessHoweverMany) {
  FakeHost host;
  for (std::uint32_t pid = 1; pid <= 5000; ++pid) host.procs[pid] = {.image = "w"};
  host.procs[0] = {.image = "idle"};  // ID 0 is never read
  ProcessCollector c(opts(), host.calls());
  telemetry::Sample s = tick(c, 1);
  EXPECT_EQ(s.Get("os.totals.ps.count"), 5000);
  // Repeated listings open nothing; only the final one is read, without ID 0.
  EXPECT_EQ(host.opened, 5000);
  // A listing that shrinks below the grown buffer is read as it is.
  for (std::uint32_t pid = 2000; pid <= 5000; ++pid) host.procs.erase(pid);
  EXPECT_EQ(tick(c, 2).Get("os.totals.ps.count"), 1999);
}

TEST(GetProcessStatus, ProcessesThatFailAReadAreLeftOut) {
  FakeHost host;
  host.procs[1] = {.image = "ok", .workingSet = 1};
  host.procs[2] = {.image = "closed", .opens = false};
  host.procs[3] = {.image = "notimes", .times = false};
  host.procs[4] = {.image = "nomem", .memory = false};
  host.procs[5] = {.image = "noio", .userSec = 1, .workingSet = 7, .io = std::nullopt};
  testing::LogCapture sink(log::DEBUG);
  ProcessCollector c(opts(), host.calls());
  tick(c, 1);
  host.procs[5].userSec = 2;
  telemetry::Sample s = tick(c, 2);

  EXPECT_EQ(prefixes(s), (std::vector<std::string>{"os.ps.noio", "os.ps.ok", "os.totals.ps"}));
  EXPECT_EQ(s.Get("os.totals.ps.count"), 2);
  // Counters kept private leave CPU time and memory standing.
  EXPECT_EQ(s.Get("os.ps.noio.user_us"), 1'000'000);
  EXPECT_EQ(s.Get("os.ps.noio.bytes_resident_mem"), 7);
  EXPECT_EQ(s.Get("os.ps.noio.bytes_read"), 0);
  const std::string text = sink->Text();
  EXPECT_NE(text.find("Error Getting process stats: Failed to get ProcessTimes for process id 3"),
            std::string::npos);
  EXPECT_NE(text.find("Error Getting process stats: Failed to get memory info for process id 4"),
            std::string::npos);
  EXPECT_EQ(text.find("process id 2"), std::string::npos);
  EXPECT_EQ(host.opened, host.closed);
}

TEST(GetProcessStatus, ReusedProcessIdGetsNoRateAcrossTheTwoProcesses) {
  FakeHost host;
  host.procs[7] = {.image = "daemon", .userSec = 1, .created = 500};
  ProcessCollector c(opts(), host.calls());
  tick(c, 1);
  // Subtracting across the two processes would give 4 - 1 = 3 seconds of CPU. The new creation
  // time makes this a first reading, so the rate is 0, and the next tick measures from 4: 0.25 s,
  // or 250,000 us.
  host.procs[7] = {.image = "daemon", .userSec = 4, .created = 900};
  EXPECT_EQ(tick(c, 2).Get("os.totals.ps.user_us"), 0);
  host.procs[7].userSec = 4.25;
  EXPECT_EQ(tick(c, 3).Get("os.totals.ps.user_us"), 250'000);
}

TEST(GetProcessStatus, FailedListingSendsNothingAndPurgesNothing) {
  struct Case {
    const char* name;
    bool fails;
    std::optional<std::uint32_t> bytes;
  };
  const Case cases[] = {
      {"call fails", true, std::nullopt},
      {"no bytes", false, 0},
      {"partial ID", false, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeHost host;
    host.procs[1] = {.image = "a", .workingSet = 1};
    host.procs[2] = {.image = "b", .workingSet = 1};
    testing::LogCapture sink(log::Level());
    int call = 0;
    Calls calls = host.calls();
    auto real = calls.EnumProcesses;
    calls.EnumProcesses = [&](std::span<std::uint32_t> ids, std::uint32_t* bytes) {
      // The second listing is broken; the third one misses process 2.
      if (++call == 2) {
        *bytes = k.bytes.value_or(0);
        return !k.fails;
      }
      if (call == 3) host.procs.erase(2);
      return real(ids, bytes);
    };
    const auto run = testing::RunCollector(
        testing::TicksAt({1, 2, 3}),
        [&](auto& out, auto& ticks, auto& st) { GetProcessStatus(out, opts(), ticks, st, calls); });

    EXPECT_EQ(run.history, (testing::History{{"OK", ""}, {"Error", ""}, {"OK", ""}}));
    EXPECT_NE(sink->Text().find("[WARN] "), std::string::npos);
    EXPECT_NE(sink->Text().find("] Cannot get process data: EnumProcesses failed. "
                                "bytesReturned " +
                                std::to_string(k.bytes.value_or(0))),
              std::string::npos)
        << sink->Text();
    ASSERT_EQ(run.samples.size(), 2u);
    const telemetry::Sample* a = &run.samples[0];
    const telemetry::Sample* b = &run.samples[1];
    EXPECT_EQ(a->Timestamp, 1u);
    EXPECT_EQ(b->Timestamp, 3u);
    EXPECT_EQ(b->Get("os.totals.ps.count"), 1);
    EXPECT_FALSE(b->Has("os.ps.b.count"));
  }
}

TEST(GetProcessStatus, AListingThatKeepsFailingIsLoggedWithBackOff) {
  FakeHost host;
  host.enumFails = true;
  testing::LogCapture sink;
  ProcessCollector c(opts(), host.calls());
  checkin::RecordingState st;
  for (ts::Ts t = 100; t < 110; ++t) EXPECT_FALSE(c.Tick(t, st));
  const std::string text = sink->Text();
  const auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_GE(lines, 1);
  EXPECT_LT(lines, 10);
  EXPECT_EQ(st.History().size(), 10u);
}

}  // namespace
}  // namespace px::sys::ps
