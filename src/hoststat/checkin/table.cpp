// The task-status table and the status handles.

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "api-client/records.h"
#include "base/panic.h"
#include "core/ts/ts.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/checkin/internal.h"
#include "log/log.h"
#include "platform/process.h"

namespace px::checkin {

// The object is never deleted, so detached watchdog threads can still reach the table while static
// objects are being destroyed at process end.
Registry& registry() {
  static Registry* r = new Registry;  // lives as long as the process
  return *r;
}

namespace {

// Folds the last status into the final one: "Started" or "OK" gives "ExitedOK", "Warn" gives
// "ExitedWarn", and others such as "Error", "Timeout" or "Unfinished" give plain "Exited". A
// status that is already an exited one maps to itself.
std::string exitedVariant(const std::string& before) {
  if (before.empty() || before == "OK" || before == "Started" || before == "ExitedOK") {
    return "ExitedOK";
  }
  if (before == "Warn" || before == "ExitedWarn") return "ExitedWarn";
  return "Exited";
}

using Clock = std::chrono::steady_clock;

// One run of one task. Lock order: mu_ first, then the registry's mutex, which Update takes while
// mu_ is held. Once exited_ is set the handle accepts no further status, so a new run needs a new
// handle from Start.
class checkinState : public State, public std::enable_shared_from_this<checkinState> {
 public:
  explicit checkinState(std::string name) : name_(std::move(name)) {}

  void Ok() override { store("OK", ""); }
  void Warn(const std::string& text) override { store("Warn", text); }
  void Error(const std::string& text) override { store("Error", text); }
  void Unfinished(const std::string& text) override { store("Unfinished", text); }
  void CondOk(bool ok) override { ok ? Ok() : Error(""); }
  void Exit() override {
    if (std::uncaught_exceptions() > 0) {
      // Leaving through an unexpected failure: record it, and never raise while unwinding.
      std::lock_guard<std::mutex> l(mu_);
      if (exited_) return;
      // Storing "Error" first makes exitedVariant see it, so the entry ends as "Exited" and not
      // "ExitedOK" even if the last status was "OK".
      storeLocked("Error", "");
      storeLocked("Exited", "");
      return;
    }
    store("Exited", "");
  }
  std::string Get() override {
    auto& r = registry();
    std::lock_guard<std::mutex> l(r.mu);
    auto it = r.table.find(name_);
    return it == r.table.end() ? "" : it->second.Status;
  }
  std::string Name() const override { return name_; }
  void Subscribe(std::function<void(const std::string&)> callback) override {
    std::lock_guard<std::mutex> l(mu_);
    callback_ = std::move(callback);
  }

  // The handle must already be owned by a shared_ptr, or shared_from_this throws. lastChange_ is
  // set before the thread starts because watch dereferences it.
  void startWatchdog(std::chrono::milliseconds timeout) {
    {
      std::lock_guard<std::mutex> l(mu_);
      lastChange_ = Clock::now();
    }
    // The thread's own reference keeps the handle alive until Exit, even when the task has dropped
    // its own.
    std::thread([self = shared_from_this(), timeout] { self->watch(timeout); }).detach();
  }

 private:
  void store(const std::string& status, const std::string& text) {
    std::lock_guard<std::mutex> l(mu_);
    // Also catches a second Exit outside unwinding, which throws Panic here.
    if (exited_) throw Panic("checkin " + status + " for exited " + name_);
    storeLocked(status, text);
  }

  // The caller holds mu_.
  void storeLocked(const std::string& status, const std::string& text) {
    std::string stored = Update(name_, status, text);
    if (lastChange_) lastChange_ = Clock::now();
    if (status == "Exited") {
      exited_ = true;
      // Wakes the watchdog at once, so its thread does not sleep out the rest of its wait.
      exitedCv_.notify_all();
    }
    // Runs with mu_ held, so the callback must not store a status through this handle or subscribe
    // on it. Get is possible, since Update has released the registry by now.
    if (callback_) callback_(stored);
  }

  // Marks the task "Timeout" once per hang and warns at most once a minute.
  void watch(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu_);
    auto wait = timeout;
    bool alarmed = false;
    std::optional<Clock::time_point> lastWarning;
    while (!exited_) {
      // The wait releases mu_, so the task can store statuses meanwhile.
      if (exitedCv_.wait_for(l, wait, [&] { return exited_; })) return;
      auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *lastChange_);
      if (elapsed < timeout) {
        // Sleeps only for what is left: with a 10 s timeout and a status stored at 4 s, the wake
        // at 10 s finds 6 s elapsed and waits 4 s more.
        wait = timeout - elapsed;
        alarmed = false;
        continue;
      }
      if (!alarmed) {
        // Calls Update directly and not storeLocked, which would move lastChange_ and make the
        // hang look like progress by the task.
        std::string stored = Update(name_, "Timeout", "");
        if (callback_) callback_(stored);
      }
      if (!lastWarning || Clock::now() - *lastWarning >= std::chrono::seconds(60)) {
        log::Warnln("checkin timeout for", name_);
        lastWarning = Clock::now();
      }
      wait = timeout;
      alarmed = true;
    }
  }

  const std::string name_;
  std::mutex mu_;
  std::condition_variable exitedCv_;
  std::optional<Clock::time_point> lastChange_;       // guarded by mu_; set with a watchdog
  std::function<void(const std::string&)> callback_;  // guarded by mu_
  bool exited_ = false;                               // guarded by mu_
};

}  // namespace

std::string Update(const std::string& task, const std::string& status, const std::string& event) {
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.mu);
  auto& entry = r.table[task];
  // The previous status has to be read before the entry is overwritten. A task not seen before has
  // an empty one, so its exit is stored as "ExitedOK".
  std::string stored = status == "Exited" ? exitedVariant(entry.Status) : status;
  entry.Name = task;
  entry.Status = stored;
  entry.Event = event;
  entry.Ts = ts::Now();
  return stored;
}

std::shared_ptr<State> Start(const std::string& name) {
  return StartWithTimeout(name, std::chrono::milliseconds(0));
}

std::shared_ptr<State> StartWithTimeout(const std::string& name,
                                        std::chrono::milliseconds timeout) {
  log::Debugln("checkin start for", name);
  auto s = std::make_shared<checkinState>(name);
  Update(name, "Started", "");
  if (timeout.count() > 0) s->startWatchdog(timeout);
  return s;
}

std::vector<api_client::AgentTaskStatus> Table() {
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.mu);
  std::vector<api_client::AgentTaskStatus> out;
  out.reserve(r.table.size());
  for (const auto& [name, entry] : r.table) out.push_back(entry);
  return out;
}

void Setup(const std::string& agentName, const std::string& version,
           const std::string& buildDescription, std::shared_ptr<api_client::Client> client) {
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.mu);
  std::string sha;
  auto space = buildDescription.rfind(' ');
  // Takes the last word: "agent 1.2 abc123" gives "abc123". Without a space, or with only a
  // leading one, sha stays empty.
  if (space != std::string::npos && space != 0) sha = buildDescription.substr(space + 1);
  r.status = api_client::AgentStatus{};
  r.status.Pid = platform::ProcessId();
  r.status.Version = version;
  r.status.Started = ts::Now();
  r.status.Ts = r.status.Started;
  r.status.Sha = sha;
  r.agentName = agentName;
  r.client = std::move(client);
}

// Handles still alive are not touched; their next status creates the table entry afresh.
void ResetForTest() {
  auto& r = registry();
  std::lock_guard<std::mutex> l(r.mu);
  r.table.clear();
  r.status = api_client::AgentStatus{};
  r.client.reset();
  r.agentName.clear();
}

}  // namespace px::checkin
