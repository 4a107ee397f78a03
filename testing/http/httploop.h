#pragma once
// Runs the accept loop of an HTTP server (cpp-httplib) on a thread of its own, over a socket
// already bound, and stops it. The library's stop() does nothing to a loop that has not
// started yet, which would leave the loop, and a join on its thread, running for ever; Start
// therefore returns only once the loop runs.

#include <httplib.h>

#include <chrono>
#include <thread>

namespace px::httploop {

class Loop {
 public:
  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop() { Stop(); }

  // Serves `server` (bound with bind_to_port or bind_to_any_port) until Stop. Connections that
  // arrive before the loop runs wait in the socket's backlog.
  void Start(httplib::Server& server) {
    server_ = &server;
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Ends the loop and waits for its thread. Idempotent.
  void Stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
};

}  // namespace px::httploop
