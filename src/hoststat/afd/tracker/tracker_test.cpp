#include "hoststat/afd/tracker/tracker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/polytick/tick_source.h"
#include "hoststat/afd/tracker/fault_file.h"
#include "hoststat/checkin/checkin.h"
#include "testing/base/log_capture.h"
#include "testing/base/read_file.h"
#include "testing/base/temp_dir.h"

namespace px::tracker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api_client::Event;
using Instant = std::chrono::system_clock::time_point;

// A status handle that remembers the last status.
struct LastState : checkin::State {
  void Ok() override { last = "OK"; }
  void Warn(const std::string& t) override { last = "Warn " + t; }
  // The tracker reports a failed listing with an empty text, which is kept here as "Error " with
  // its trailing space; the outage test compares exactly that.
  void Error(const std::string& t) override { last = "Error " + t; }
  void Unfinished(const std::string& t) override { last = "Unfinished " + t; }
  // Goes through the two overrides above, so last reads the same as after a direct call.
  void CondOk(bool ok) override { ok ? Ok() : Error(""); }
  void Exit() override { last = "Exited"; }
  std::string Get() override { return last; }
  std::string Name() const override { return "test"; }
  void Subscribe(std::function<void(const std::string&)>) override {}
  std::string last;
};

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.NotifyDir = dir.string();
    t.Interlude = 2min;
    t.FaultFileName = "px-hoststat-%s.fault";
    t.Host = 4242;
    t.AgentName = "px-hoststat";
  }

  // Writes a file in the shared directory, last modified at `mtime`.
  void put(const std::string& name, const std::string& content, Instant mtime) {
    // The unnamed stream is closed at the end of this statement. The time must be set after that,
    // since a later write would change it again.
    std::ofstream(dir / name, std::ios::binary) << content;
    fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(mtime));
  }
  // Looks at the entry itself, so a link counts as present whatever its target is.
  bool exists(const std::string& name) { return fs::exists(fs::symlink_status(dir / name)); }
  bool logged(const std::string& s) { return capture->Text().find(s) != std::string::npos; }

  // A disk stall that began at 1700000000, and its fault file's text.
  static Event stall(const std::string& uuid) {
    Event e;
    e.Start = 1700000000;
    e.UUID = uuid;
    e.Type = "Disk Device Stall";
    return e;
  }
  static std::string eventJson(const std::string& uuid) { return *EncodeFaultFile(stall(uuid)); }

  px::testing::TempDir tmp;
  fs::path dir{tmp.Path()};
  // The monotonic clock's reading at the wall clock's `cur` of a test.
  const Tracker::Steady mono = Tracker::Steady(std::chrono::hours(100));
  Tracker t;
  LastState st;
  testing::LogCapture capture{log::DEBUG};
};

TEST_F(TrackerTest, RecordsAFaultAsAFileOfGroupReadablePermissionsWithNoTempLeft) {
  Event e = stall("0123456789abcdef0123456789abcdef");
  e.Host = 4242;
  e.Duration = 1;
  e.Score = 7;
  // A link planted under the temporary name is replaced, not written through.
  std::ofstream(dir / "victim") << "keep";
  fs::create_symlink(dir / "victim",
                     dir / "px-hoststat-0123456789abcdef0123456789abcdef.fault.tmp");

  t.recordFault(e, Instant(std::chrono::seconds(e.Start + 60)));

  const fs::path file = dir / "px-hoststat-0123456789abcdef0123456789abcdef.fault";
  EXPECT_EQ(testing::ReadFile(file), *api_client::ToJson(e) + "\n");
  struct stat sb {};
  ASSERT_EQ(::stat(file.string().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
  EXPECT_FALSE(exists("px-hoststat-0123456789abcdef0123456789abcdef.fault.tmp"));
  std::ifstream victim(dir / "victim");
  std::string v;
  victim >> v;
  EXPECT_EQ(v, "keep");
}

TEST_F(TrackerTest, AFaultOlderThanTheInterludeIsNotRecorded) {
  Event e;
  e.Start = 1700000000;
  e.UUID = "old";
  // 180 seconds after the start, past the 120 that Interlude allows.
  t.recordFault(e, Instant(std::chrono::seconds(e.Start + 180)));
  EXPECT_FALSE(exists("px-hoststat-old.fault"));
  EXPECT_TRUE(logged("fault is too old, ignoring: api_client.Event{Start:1700000000, UUID:\"old\""))
      << capture->Text();
  t.recordFault(e, Instant(std::chrono::seconds(e.Start + 120)));  // at the limit: still counts
  EXPECT_TRUE(exists("px-hoststat-old.fault"));
}

TEST_F(TrackerTest, OtherAgentsFilesAreReadOnceAcknowledgedAndRemovedAfterFiveSeconds) {
  const Instant cur = std::chrono::system_clock::now();
  put("vu-vavudidave-fresh.fault", eventJson("fresh"), cur - 10s);
  put("vu-vavudidave-stale.fault", eventJson("stale"), cur - 10min);
  put("vu-vavudidave-bad.fault", "{\"start\":", cur);
  put("vu-vavudidave-binary.fault", std::string("\x00\x01\xff", 3), cur);
  put("vu-vavudidave-huge.fault", std::string(kMaxFaultFileBytes + 1, ' '), cur);
  fs::create_symlink("/etc/hostname", dir / "vu-vavudidave-link.fault");
  put("px-hoststat-mine.fault", eventJson("mine"), cur);
  put("vu-vavudidave-x.fault.tmp", eventJson("tmp"), cur);
  put("notes.txt", "hello", cur);
  chan::Chan<Event> outbound(5);

  t.scan(cur, mono, outbound, st);
  EXPECT_EQ(st.last, "OK");
  ASSERT_EQ(outbound.Len(), 1u);
  EXPECT_EQ(outbound.TryRecv()->UUID, "fresh");
  EXPECT_TRUE(logged("] acknowledged fault vu-vavudidave-fresh.fault\n")) << capture->Text();
  EXPECT_TRUE(logged(
      "Couldn't unmarshall JSON for fault file vu-vavudidave-bad.fault: invalid event JSON"));
  EXPECT_TRUE(logged("Couldn't unmarshall JSON for fault file vu-vavudidave-binary.fault"));
  EXPECT_TRUE(logged("vu-vavudidave-huge.fault: larger than 65536 bytes"));
  EXPECT_FALSE(logged("acknowledged fault vu-vavudidave-stale.fault"));

  capture->Clear();
  t.scan(cur + 5s, mono + 5s, outbound, st);  // seen again, nothing read twice, nothing removed yet
  EXPECT_EQ(outbound.Len(), 0u);
  EXPECT_FALSE(logged("acknowledged")) << capture->Text();
  EXPECT_TRUE(exists("vu-vavudidave-fresh.fault"));

  t.scan(cur + 6s, mono + 6s, outbound, st);
  for (const char* gone :
       {"vu-vavudidave-fresh.fault", "vu-vavudidave-stale.fault", "vu-vavudidave-bad.fault",
        "vu-vavudidave-binary.fault", "vu-vavudidave-huge.fault", "vu-vavudidave-link.fault"}) {
    EXPECT_FALSE(exists(gone)) << gone;
  }
  for (const char* kept : {"px-hoststat-mine.fault", "vu-vavudidave-x.fault.tmp", "notes.txt"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::exists("/etc/hostname"));
}

TEST_F(TrackerTest, AFreshFileThatCannotBeHandedOnIsOfferedEachTickUntilStale) {
  const Instant cur = std::chrono::system_clock::now();
  for (int i = 1; i <= 6; i++) {
    put("agent-" + std::to_string(i) + ".fault", eventJson(std::to_string(i)), cur - 30s);
  }
  chan::Chan<Event> outbound(5);  // nobody reads it
  t.scan(cur, mono, outbound, st);
  EXPECT_EQ(outbound.Len(), 5u);
  for (int s = 1; s <= 90; s++) {  // still fresh: offered again each second
    capture->Clear();
    t.scan(cur + std::chrono::seconds(s), mono + std::chrono::seconds(s), outbound, st);
    EXPECT_TRUE(logged("couldn't send fault notification to channel")) << s;
  }
  EXPECT_TRUE(exists("agent-6.fault"));
  capture->Clear();
  t.scan(cur + 91s, mono + 91s, outbound, st);  // now older than the interlude: seen, not offered
  EXPECT_FALSE(logged("couldn't send"));
  t.scan(cur + 96s, mono + 96s, outbound, st);
  EXPECT_TRUE(exists("agent-6.fault"));
  t.scan(cur + 97s, mono + 97s, outbound, st);
  EXPECT_FALSE(exists("agent-6.fault"));
}

// The five seconds are measured on the monotonic clock: the wall clock set back an hour does
// not keep the file an hour longer, set ahead an hour it does not remove the file at once.
TEST_F(TrackerTest, AWallClockStepNeitherKeepsAFileNorRemovesItEarly) {
  for (auto step : {-1h, 1h}) {
    SCOPED_TRACE(step.count());
    const Instant cur = std::chrono::system_clock::now();
    put("vu-vavudidave-a.fault", eventJson("a"), cur - 10s);
    chan::Chan<Event> outbound(5);
    t.scan(cur, mono, outbound, st);
    ASSERT_EQ(outbound.Len(), 1u);
    t.scan(cur + step + 1s, mono + 1s, outbound, st);
    EXPECT_TRUE(exists("vu-vavudidave-a.fault"));
    t.scan(cur + step + 6s, mono + 6s, outbound, st);
    EXPECT_FALSE(exists("vu-vavudidave-a.fault"));
  }
}

// A file that someone else removed leaves the memory at the next listing: a new file under the
// same name is read, and the memory does not grow with every file ever seen.
TEST_F(TrackerTest, NamesOfFilesRemovedByOthersAreForgotten) {
  const Instant cur = std::chrono::system_clock::now();
  chan::Chan<Event> outbound(5);
  for (int i = 0; i < 3; i++) {
    put("vu-vavudidave-" + std::to_string(i) + ".fault", eventJson("first"), cur);
  }
  put("notes.txt", "hello", cur);
  t.scan(cur, mono, outbound, st);
  EXPECT_EQ(outbound.Len(), 3u);
  EXPECT_EQ(t.FaultsSeenCount(), 3u);
  while (outbound.TryRecv()) {
  }

  for (int i = 0; i < 3; i++) fs::remove(dir / ("vu-vavudidave-" + std::to_string(i) + ".fault"));
  t.scan(cur + 1s, mono + 1s, outbound, st);
  EXPECT_EQ(t.FaultsSeenCount(), 0u);

  put("vu-vavudidave-1.fault", eventJson("second"), cur + 2s);
  t.scan(cur + 2s, mono + 2s, outbound, st);
  ASSERT_EQ(outbound.Len(), 1u);
  EXPECT_EQ(outbound.TryRecv()->UUID, "second");
  EXPECT_EQ(t.FaultsSeenCount(), 1u);
}

// An unlistable directory is an error at every tick but one warning per outage, not one a
// second; a listing that works again ends the outage.
TEST_F(TrackerTest, AMissingDirectoryIsAnErrorEachTickAndOneWarningPerOutage) {
  const fs::path gone = dir / "gone";
  t.NotifyDir = gone.string();
  chan::Chan<Event> outbound(5);
  auto scanned = [&] {
    capture->Clear();
    t.scan(std::chrono::system_clock::now(), std::chrono::steady_clock::now(), outbound, st);
    return capture->Text();
  };
  for (int outage = 0; outage < 2; outage++) {
    std::string first = scanned();
    EXPECT_EQ(st.last, "Error ");
    EXPECT_NE(first.find("[WARN]"), std::string::npos) << first;
    EXPECT_NE(first.find("gone"), std::string::npos) << first;
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(scanned(), "");
      EXPECT_EQ(st.last, "Error ");
    }
    fs::create_directories(gone);
    scanned();
    EXPECT_EQ(st.last, "OK");
    fs::remove_all(gone);
  }
}

TEST_F(TrackerTest, StartedOnATickerItRecordsWatchesAndEndsWhenTheTickerStops) {
  checkin::ResetForTest();
  auto source = std::make_shared<polytick::ManualTickSource>();
  auto ticker = polytick::NewWithSource(source);
  auto inbound = std::make_shared<chan::Chan<Event>>(5);
  auto outbound = std::make_shared<chan::Chan<Event>>(5);
  t.Start(ticker->Subscribe("faultTracker1"), ticker->Subscribe("faultTracker2"), inbound,
          outbound);

  const Instant now = std::chrono::system_clock::now();
  put("other-1.fault", eventJson("other"), now);
  Event mine;
  mine.Start = static_cast<std::uint32_t>(std::chrono::system_clock::to_time_t(now));
  mine.UUID = "abc";
  ASSERT_TRUE(inbound->Send(mine));
  // A tick reaches a task only once it has taken its queue, which it does on its own thread:
  // tick until the watching task has looked (bounded).
  Event got;
  chan::RecvStatus status = chan::RecvStatus::kEmpty;
  for (int i = 0; i < 300 && status == chan::RecvStatus::kEmpty; i++) {
    ASSERT_TRUE(source->Fire(now + std::chrono::milliseconds(10 * i)));
    status = outbound->RecvFor(got, 100ms);
  }
  ASSERT_EQ(status, chan::RecvStatus::kOk);
  EXPECT_EQ(got.UUID, "other");
  // The recording task takes the fault whenever it gets to it; wait for the file, bounded.
  for (int i = 0; i < 3000 && !exists("px-hoststat-abc.fault"); i++)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(exists("px-hoststat-abc.fault"));

  ticker->Stop();
  chan::Unit u;
  EXPECT_EQ(ticker->FinishCh().RecvFor(u, 30s), chan::RecvStatus::kClosed);
}

// Stopping the tracker ends its watching task, and that end ends the recording task too: both
// leave the ticker, which runs on.
TEST_F(TrackerTest, AStopEndsBothTasksAndEachLeavesTheTicker) {
  checkin::ResetForTest();
  auto ticker = polytick::NewWithSource(std::make_shared<polytick::ManualTickSource>());
  t.Start(ticker->Subscribe("faultTracker1"), ticker->Subscribe("faultTracker2"),
          std::make_shared<chan::Chan<Event>>(5), std::make_shared<chan::Chan<Event>>(5));
  t.Stop();
  auto subscribed = [&] {
    return ticker->IsSubscribed("faultTracker1") || ticker->IsSubscribed("faultTracker2");
  };
  for (int i = 0; i < 3000 && subscribed(); i++) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(ticker->IsSubscribed("faultTracker1"));
  EXPECT_FALSE(ticker->IsSubscribed("faultTracker2"));
  EXPECT_FALSE(ticker->Stopped());
  ticker->Stop();
}

}  // namespace
}  // namespace px::tracker
