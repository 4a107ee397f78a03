/*
 * Gathers sets of variables from a queue into one pending map and reports the whole map to the API
 * when the ticker subscription fires. The subscription's period is the send timer: off while
 * nothing is pending, restarted by up to ten new sets, and left at a long random value while sends
 * fail. The loop ends once the queue is closed with nothing left to send, or when the tick stream
 * ends.
 */
#include "hoststat/common/sendstuff/sendstuff.h"

#include <optional>

#include "api-client/client.h"
#include "core/chan/beside.h"
#include "hoststat/checkin/checkin.h"
#include "log/log.h"

namespace px::common::sendstuff {

std::mt19937& Random() {
  static thread_local std::mt19937 rng(std::random_device{}());
  return rng;
}

void SendVarsToAPI(chan::Chan<Variables>& queue, std::shared_ptr<api_client::Client> client,
                   std::uint64_t hostId, polytick::Ticker& ticker, bool onlyChangedValues,
                   const std::function<void()>& handled) {
  auto state = checkin::Start("SendVarsToAPI");
  checkin::ExitOnLeave exitGuard(state);
  auto sub = ticker.Subscribe("SendVarsToAPI");
  // Declared after exitGuard and so destroyed before it: the subscription is gone by the time the
  // guard runs.
  struct Unsubscribe {
    polytick::Subscriber& s;
    ~Unsubscribe() { s.Unsubscribe(); }
  } unsubscribe{*sub};
  sub->SetPeriod(0, 0);
  auto& ticks = sub->C();

  Variables pending;
  Variables lastQueued;
  int postponements = 0;
  bool warned = false;
  bool inputOpen = true;

  for (;;) {
    bool ticksEnded = false;
    bool done = false;
    chan::Select sel;
    if (inputOpen) {
      sel.Recv(queue, [&](std::optional<Variables> set) {
        if (!set) {
          if (pending.empty()) {
            done = true;
          } else {
            // A closed queue would be ready at once in every later Select; leaving it out makes
            // the loop wait for ticks until the rest is sent.
            inputOpen = false;
          }
          return;
        }
        bool added = false;
        for (const auto& [name, value] : *set) {
          if (onlyChangedValues) {
            // Compares with the last value queued, not sent; a failed send loses nothing, since
            // pending keeps the value.
            auto it = lastQueued.find(name);
            if (it != lastQueued.end() && it->second == value) continue;
            lastQueued[name] = value;
          }
          pending[name] = value;
          added = true;
        }
        // The eleventh set in a row still joins pending but leaves the timer alone, so constant
        // changes cannot put off the send for ever.
        if (!added || postponements >= 10) return;
        if (postponements == 9 && !warned) {
          if (pending.size() < 50) {
            log::Printf("SendVarsToAPI hammered by %v", pending);
          } else {
            log::Printf("SendVarsToAPI hammered by %d vars", pending.size());
          }
          warned = true;
        }
        // r is 0 to 599, so the period is 300 to 899 and the second argument is always 5 less: r =
        // 100 gives 400 and 395. The first send thus comes on the fifth one-second tick, and
        // retries follow at the long period.
        int r = std::uniform_int_distribution<int>(0, 599)(Random());
        sub->SetPeriod(300 + r, 295 + r);
        postponements++;
      });
    }
    sel.Recv(ticks, [&](std::optional<polytick::Tick> tick) {
      if (!tick) {
        ticksEnded = true;
        return;
      }
      if (!pending.empty()) {
        log::Printf("sending %d variables to API", pending.size());
        // The request runs beside the task: an API that holds it must not hold up the
        // agent's stop, which waits for this task to leave the ticker.
        std::optional<api_client::Reply> answered = chan::CallUnlessClosed<api_client::Reply>(
            [client, hostId, vars = pending] {
              return client->Hosts.ReportVariables(hostId, vars);
            },
            ticks);
        if (!answered) {
          ticksEnded = true;
          return;
        }
        const api_client::Reply& reply = *answered;
        if (!reply.ok()) {
          state->Error(reply.Err.Text());
          log::Warnln("error sending variables:", reply.Err);
          // Lets the next set move the timer again, which brings the retry forward.
          postponements = 0;
          return;
        }
        if (reply.Response && reply.Response->StatusCode != 200) {
          state->Error(reply.Response->Status);
          log::Warnln("error sending variables:", reply.Response->StatusCode,
                      reply.Response->Status);
          postponements = 0;
          return;
        }
      }
      sub->SetPeriod(0, 0);
      state->Ok();
      pending.clear();
      postponements = 0;
      if (!inputOpen) done = true;
    });
    sel.Wait();
    if (handled) handled();
    if (done) return;
    if (ticksEnded) {
      if (!pending.empty()) {
        log::Warnln("exiting SendVarsToAPI with", pending.size(), "unsent variables");
      }
      return;
    }
  }
}

}  // namespace px::common::sendstuff
