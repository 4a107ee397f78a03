#include "hoststat/prof/profile.h"

#include <thread>

#include "api-client/client.h"
#include "base/format.h"
#include "hoststat/prof/option.h"
#include "log/log.h"

namespace px::prof {
namespace {

// Keeps a kind's process-wide set-up for as long as it lives.
class Setup {
 public:
  Setup(Profiler& p, std::string kind) : p_(p), kind_(std::move(kind)) { p_.Apply(kind_); }
  ~Setup() { p_.Undo(kind_); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

 private:
  Profiler& p_;
  std::string kind_;
};

}  // namespace

Error Run(std::string_view option, const LoopDeps& deps) {
  auto req = ParseOption(option);
  if (!req.ok()) return req.error();
  const std::string& kind = req->kind;
  Setup setup(*deps.profiler, kind);
  log::Printf("will send %s profile every %v", kind, req->interval);
  for (;;) {
    if (kind == "cpu") {
      if (Error err = deps.profiler->StartCpu(); !err.ok()) {
        return Errorf("prof: error starting CPU profile: %v", err.Text());
      }
    }
    bool more = deps.sleep(req->interval);
    std::string bytes = kind == "cpu" ? deps.profiler->StopCpu() : deps.profiler->Write(kind);
    if (Error err = deps.upload(kind, bytes); !err.ok()) {
      log::Warnln("error sending", kind, "profile:", err.Text());
    } else {
      log::Println("sent", kind, "profile");
    }
    if (!more) return Error();
  }
}

Error Profile(api_client::Client& client, std::uint64_t host, std::string_view agent,
              std::string_view option) {
  // Option errors come first, so that a bad option reads the same on every platform.
  if (auto req = ParseOption(option); !req.ok()) return req.error();
  auto profiler = NewPlatformProfiler();
  if (!profiler.ok()) return profiler.error();
  LoopDeps deps;
  deps.profiler = profiler->get();
  deps.sleep = [](std::chrono::nanoseconds d) {
    std::this_thread::sleep_for(d);  // restarts after signals with the time left
    return true;
  };
  std::string agentName(agent);
  deps.upload = [&client, host, agentName](std::string_view kind, const std::string& bytes) {
    return client.Agents.SendProfile(host, agentName, kind, bytes).Err;
  };
  return Run(option, deps);
}

}  // namespace px::prof
