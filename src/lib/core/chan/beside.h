#pragma once
// A blocking call that a task must be able to walk away from: the call runs on a thread of its
// own while the task waits for its result or for a stop, whichever comes first. Used where an
// API request may be held unanswered (until the client's time limit) and the agent's stop must
// not wait for it.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/chan/chan.h"

namespace px::chan {

// Runs `call` on a detached thread and returns its result, or nothing once `until` is closed
// first; values that arrive on `until` meanwhile are dropped. An abandoned call finishes on
// its own and its result is dropped, so it must own what it uses. An exception the call
// throws is raised again here, in the waiting task, where its robust runner sees it.
template <class R, class S>
std::optional<R> CallUnlessClosed(std::function<R()> call, Chan<S>& until) {
  struct Outcome {
    Chan<R> result{1};
    std::exception_ptr failure;  // written before result closes, read after
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([call = std::move(call), outcome] {
    try {
      outcome->result.Send(call());
    } catch (...) {
      outcome->failure = std::current_exception();
      outcome->result.Close();
    }
  }).detach();
  for (;;) {
    std::optional<R> result;
    bool ended = false;
    bool closed = false;
    Select()
        .Recv(outcome->result,
              [&](std::optional<R> r) {
                result = std::move(r);
                ended = true;
              })
        .Recv(until, [&](std::optional<S> v) { closed = !v; })
        .Wait();
    if (ended) {
      if (!result) std::rethrow_exception(outcome->failure);
      return result;
    }
    if (closed) return std::nullopt;
  }
}

}  // namespace px::chan
