/*
 * Runs two detached tasks that exchange faults with other agents through files in NotifyDir. One
 * takes events from an inbound channel, drops those too old against the latest tick and writes the
 * rest under a temporary name before renaming them. The other lists the directory at each tick,
 * reads fault files it has not examined yet, offers their events to the outbound channel and later
 * removes the files. The tasks are tied through their tick subscriptions: when either loop
 * returns, it cuts off the other's.
 */
#include "hoststat/afd/tracker/tracker.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/directories.h"
#include "hoststat/afd/tracker/fault_file.h"
#include "hoststat/checkin/checkin.h"
#include "log/log.h"
#include "platform/file.h"
#include "robustly/robustly.h"

namespace px::tracker {

namespace fs = std::filesystem;

namespace {

constexpr char kFaultSuffix[] = ".fault";
constexpr char kTempSuffix[] = ".tmp";

bool endsWith(const std::string& s, std::string_view suffix) {
  // The size test comes first because the subtraction below would wrap around for a name shorter
  // than the suffix.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return JoinPath(dir, name);
}

// The names in dir, in ascending order.
Result<std::vector<std::string>> listDir(const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator it(dir, ec);
  // increment(ec) reports a failure through ec where ++ would throw. A listing that breaks off
  // midway must be an error, not a shorter list, because scan forgets remembered names that are
  // not listed.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Errorf("open %s: %s", dir, ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `loop` over the ticks of `own` on a detached thread, under the robust runner and with
// a check-in status named `statusName`. When the loop returns, `other` is nuked, so that the
// tracker's other task ends too, and `own` unsubscribed.
void startTask(const char* statusName, std::shared_ptr<polytick::Subscriber> own,
               std::shared_ptr<polytick::Subscriber> other,
               std::function<void(chan::Chan<polytick::Tick>&, checkin::State&)> loop) {
  // The thread outlives this call, so it takes its own shares of both subscriptions.
  std::thread([statusName, own = std::move(own), other = std::move(other), loop = std::move(loop)] {
    robustly::Run([&] {
      auto st = checkin::Start(statusName);
      checkin::ExitOnLeave exitGuard(st);
      loop(own->C(), *st);
      other->Nuke();
      own->Unsubscribe();
    });
  }).detach();
}

}  // namespace

std::string GoString(const api_client::Event& e) {
  return Sprintf(
      "api_client.Event{Start:%d, UUID:%q, Host:%d, Type:%q, Category:%q, Group:%q, Metric:%q, "
      "Duration:%v, Level:%q, Score:%v, Digest:%d, Message:%q, Meta:%q, Action:%q, Alert:%d, "
      "Internal:%v, Resolved:%v}",
      e.Start, e.UUID, e.Host, e.Type, e.Category, e.Group, e.Metric, e.Duration, e.Level, e.Score,
      e.Digest, e.Message, e.Meta, e.Action, e.Alert, e.Internal, e.Resolved);
}

void Tracker::Start(std::shared_ptr<polytick::Subscriber> first,
                    std::shared_ptr<polytick::Subscriber> second,
                    std::shared_ptr<chan::Chan<api_client::Event>> inbound,
                    std::shared_ptr<chan::Chan<api_client::Event>> outbound) {
  // Kept for Stop: nuking the second subscription ends detectFaults, whose wrapper then nukes the
  // first and so ends recordFaults.
  subs_ = second;
  // Both loops use this from detached threads, so the Tracker must outlive them.
  startTask("tracker.recordFaults", first, second,
            [this, inbound](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
              recordFaults(ticks, *inbound, st);
            });
  startTask("tracker.detectFaults", second, first,
            [this, outbound](chan::Chan<polytick::Tick>& ticks, checkin::State& st) {
              detectFaults(ticks, *outbound, st);
            });
}

void Tracker::Stop() {
  if (subs_) subs_->Nuke();
}

void Tracker::recordFaults(chan::Chan<polytick::Tick>& ticks,
                           chan::Chan<api_client::Event>& inbound, checkin::State& st) {
  // Until the first tick arrives no fault counts as too old, since nothing lies before the
  // minimum.
  Instant lastTick = Instant::min();
  for (bool open = true; open;) {
    chan::Select sel;
    sel.Recv(ticks,
             [&](std::optional<polytick::Tick> t) {
               if (!t) {
                 open = false;
                 return;
               }
               lastTick = *t;
               st.Ok();
             })
        .Recv(inbound, [&](std::optional<api_client::Event> e) {
          if (!e) {
            open = false;
            return;
          }
          recordFault(*e, lastTick);
        });
    sel.Wait();
  }
}

void Tracker::recordFault(const api_client::Event& e, Instant lastTick) {
  const Instant start{std::chrono::seconds(e.Start)};
  // With an Interlude of 60 s and the last tick at 1000, a fault started at 940 is still written
  // and one from 939 is dropped.
  if (start + std::chrono::duration_cast<Instant::duration>(Interlude) < lastTick) {
    log::Debugf("fault is too old, ignoring: %s", GoString(e));
    return;
  }
  const std::string path = joinPath(NotifyDir, Sprintf(FaultFileName, e.UUID));
  // With this suffix the name no longer ends in .fault, so scan passes over it. It stays in the
  // same directory, so the rename puts the complete file in place in one step.
  const std::string temp = path + kTempSuffix;
  auto content = EncodeFaultFile(e);
  if (!content.ok()) {
    log::Warnln(content.error().Text());
    return;
  }
  if (Error err = platform::WriteNewFile(temp, *content); !err.ok()) {
    log::Warnln(err.Text());
    return;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) log::Warnf("rename %s %s: %s", temp, path, ec.message());
}

void Tracker::detectFaults(chan::Chan<polytick::Tick>& ticks,
                           chan::Chan<api_client::Event>& outbound, checkin::State& st) {
  while (auto t = ticks.Recv()) scan(*t, Clock->Monotonic(), outbound, st);
}

void Tracker::scan(Instant cur, Steady steady, chan::Chan<api_client::Event>& outbound,
                   checkin::State& st) {
  auto names = listDir(NotifyDir);
  if (!names.ok()) {
    // Reported at every tick through the status entry, warned once per outage: a directory
    // that stays unreadable would otherwise fill the log with a line a second.
    st.Error("");
    if (!listingFails_) log::Warnln(names.error().Text());
    listingFails_ = true;
    return;
  }
  listingFails_ = false;
  st.Ok();
  const auto interlude = std::chrono::duration_cast<Instant::duration>(Interlude);
  for (const std::string& name : *names) {
    if (!endsWith(name, kFaultSuffix) || name.find(AgentName) != std::string::npos) continue;
    const std::string path = joinPath(NotifyDir, name);

    auto seen = FaultsSeen.find(name);
    if (seen != FaultsSeen.end()) {
      // Strictly more than the linger: a file first seen at 100 s stays at 105 s and goes at the
      // first tick after that.
      if (steady - seen->second > kFaultFileLinger) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) log::Debugln("removing fault file", name + ":", ec.message());
        FaultsSeen.erase(seen);
      }
      continue;
    }

    // Remembered before the checks below, so a stale, unreadable or malformed file is not tried
    // again at each tick, yet is still removed after the linger.
    FaultsSeen[name] = steady;
    if (auto mtime = platform::ModTime(path); mtime.ok() && *mtime < cur - interlude)
      continue;  // stale
    auto content = platform::ReadRegularFile(path, kMaxFaultFileBytes);
    if (!content.ok()) {
      log::Warnln(content.error().Text());
      continue;
    }
    auto e = ParseFaultFile(*content);
    if (!e.ok()) {
      log::Warnf("Couldn't unmarshall JSON for fault file %v: %v", name, e.error());
      continue;
    }
    if (outbound.TrySend(std::move(*e))) {
      log::Println("acknowledged fault", name);
    } else {
      log::Debugln("couldn't send fault notification to channel");
      // Forgetting the name makes the next scan treat the file as new: the event is offered again,
      // unless the file has become stale by then, and the linger starts over.
      FaultsSeen.erase(name);
    }
  }
  // Files that someone else removed are forgotten: the map stays as small as the directory,
  // and a new file under a remembered name is read as the new file it is.
  std::erase_if(FaultsSeen, [&](const auto& entry) {
    // binary_search relies on the ascending order that listDir gives.
    return !std::binary_search(names->begin(), names->end(), entry.first);
  });
}

}  // namespace px::tracker
