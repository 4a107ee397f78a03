#pragma once
// The scrape endpoint's HTTP server: GET (and HEAD) /metrics answer the page, other paths 404,
// other methods on /metrics 405. Connections stay open between requests (HTTP/1.1 keep-alive,
// as scrapers use it) and each has a thread of its own, up to a bound; beyond it a new
// connection is closed at once. No request is read beyond its bounded head, and slow requests
// and slow readers are cut by deadlines.
//
// No authentication: whoever reaches the address can read the page.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/error.h"
#include "hoststat/prom/page.h"
#include "hoststat/prom/request.h"
#include "xnet/conn/listener.h"

namespace px::prom {

struct ServerOptions {
  RequestLimits limits;
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(10);
  int maxConnections = 8;
};

// Appends the page in a format.
using RenderPage = std::function<void(Format, std::string&)>;

class MetricsServer {
 public:
  MetricsServer(std::unique_ptr<xnet::conn::TCPListener> listener, RenderPage render,
                ServerOptions options = {});
  ~MetricsServer();

  // Accepts connections until Close; returns the reason accepting stopped.
  Error Serve();
  // Stops accepting, cuts the open connections and waits until their threads have ended.
  void Close();

  const std::string& Addr() const { return addr_; }
  // Pages served (GET /metrics answered).
  std::uint64_t Scrapes() const { return shared_->scrapes.load(std::memory_order_relaxed); }

 private:
  // What connection threads share with the server; lives until the last of them ends.
  struct shared {
    RenderPage render;
    ServerOptions options;
    std::atomic<std::uint64_t> scrapes{0};
    std::mutex mu;
    std::condition_variable ended;
    std::set<xnet::conn::TCPConn*> open;  // guarded by mu
    bool closing = false;                 // guarded by mu
  };
  static void serveConnection(const std::shared_ptr<shared>& sh, xnet::conn::TCPConn& c);

  std::unique_ptr<xnet::conn::TCPListener> listener_;
  std::string addr_;
  std::shared_ptr<shared> shared_;
};

}  // namespace px::prom
