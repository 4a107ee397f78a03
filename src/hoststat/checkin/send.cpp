// Check-ins and the agent's startup and shutdown events.

#include <ctime>
#include <memory>

#include "api-client/client.h"
#include "core/chan/beside.h"
#include "core/ts/ts.h"
#include "core/uuid/uuid.h"
#include "hoststat/checkin/checkin.h"
#include "hoststat/checkin/internal.h"
#include "log/log.h"
#include "platform/local_time.h"

namespace px::checkin {

void Send(std::uint64_t hostId) {
  api_client::AgentStatus status;
  std::shared_ptr<api_client::Client> client;
  std::string agentName;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> l(r.mu);
    r.status.Ts = ts::Now();
    status = r.status;
    status.Tasks.emplace();
    for (const auto& [name, entry] : r.table) status.Tasks->push_back(entry);
    client = r.client;
    agentName = r.agentName;
  }
  if (!client) {
    log::Warnln("checkin failed:", "check-in is not set up");
    return;
  }
  api_client::Reply reply = client->Agents.CheckIn(hostId, agentName, status);
  if (!reply.ok()) {
    log::Warnln("checkin failed:", reply.Err);
  } else if (reply.Response && reply.Response->StatusCode != 200) {
    log::Println("checkin failed with http status", reply.Response->StatusCode,
                 reply.Response->Status);
  } else {
    log::Println("checkin OK");
  }
}

std::uint32_t NextCheckin(std::uint32_t now, std::uint64_t hostId) {
  return ts::RandomlyWithin(ts::Ceil(now, 60), 60, static_cast<std::uint32_t>(hostId));
}

namespace {

// Sends one check-in and waits for its end, or for `stop`, whichever comes first. The request
// runs on a thread of its own, so a stop does not wait for an API that holds it unanswered
// (until the client's time-out): the loop can leave at once and the shutdown drain go on.
// False when stop came first. An unexpected failure of the check-in is raised here, in the
// loop's task, where the robust runner sees it.
bool sendUnlessStopped(std::uint64_t hostId, chan::Chan<chan::Unit>* stop) {
  if (stop == nullptr) {
    Send(hostId);
    return true;
  }
  return chan::CallUnlessClosed<chan::Unit>(
             [hostId] {
               Send(hostId);
               return chan::Unit{};
             },
             *stop)
      .has_value();
}

}  // namespace

void SendLoop(std::uint64_t hostId, chan::Chan<polytick::Tick>& ticks, chan::Chan<chan::Unit>* stop,
              clock::Clock& clock) {
  // NextCheckin lies less than two minutes after the second it was computed from. A tick
  // further than that before the computed second means the wall clock was set back: waiting
  // for that second would stop check-ins for as long as the clock went back.
  constexpr std::uint32_t kLongestWait = 2 * 60;
  std::uint32_t next = 0;
  while (auto tick = ticks.Recv()) {
    auto secs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(tick->time_since_epoch()).count());
    const bool steppedBack = next > kLongestWait && secs < next - kLongestWait;
    if (next != 0 && secs < next && !steppedBack) continue;
    if (!sendUnlessStopped(hostId, stop)) return;
    next = NextCheckin(ts::Now(clock), hostId);
    if (log::Level() >= log::DEBUG) {
      std::time_t t = next;
      const std::tm tm = platform::LocalTime(t);
      char buf[64];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
      log::Debugln("\tCheckin done! Go again at", std::string(buf));
    }
  }
}

namespace {
api_client::Event agentEvent(std::uint64_t hostId, const std::string& type,
                             const std::string& message) {
  api_client::Event e;
  e.Start = ts::Now();
  e.UUID = uuid::Rand();
  e.Host = hostId;
  e.Type = type;
  e.Level = "info";
  e.Message = message;
  return e;
}
}  // namespace

void SendStartupEvent(api_client::Client& client, std::uint64_t hostId,
                      const std::string& agentName, const std::string& version) {
  auto e =
      agentEvent(hostId, "Agent Startup", Sprintf("%s starting version %s", agentName, version));
  if (!client.Events.Create(e).ok()) {
    log::Println("could not send agent startup event to API");
  } else {
    log::Println("sent agent startup event to API");
  }
}

void SendShutdownEvent(api_client::Client& client, std::uint64_t hostId,
                       const std::string& message) {
  log::Println("sending shutdown event");
  auto reply = client.Events.Create(agentEvent(hostId, "Agent Shutdown", message));
  if (!reply.ok()) log::Println("could not send shutdown event:", reply.Err);
}

}  // namespace px::checkin
