/*
 * Serves samples from the tap as a Prometheus page, with two robust tasks sharing one endpoint
 * object. The feed task takes samples from the tap and keeps the page current; the serving task
 * renders that page for each scrape and listens again whenever its server ends. They also share
 * the status entry, the listening flag and the scrape count, which the feed task asks for through
 * its settings.
 */
#include "hoststat/main/prometheus_endpoint.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "hoststat/checkin/checkin.h"
#include "hoststat/options/agent.h"
#include "hoststat/prom/feed.h"
#include "hoststat/prom/server.h"
#include "log/log.h"
#include "xnet/conn/addr.h"

namespace px::hoststat {

namespace {

constexpr auto kRetryListen = std::chrono::seconds(30);
// Copies the endpoint may fall behind by before it loses some: a few seconds of samples.
constexpr std::size_t kTapRoom = 400;

// What both tasks share; lives as long as the process.
struct endpoint {
  std::shared_ptr<sampletap::Output> from;
  prom::Mapper mapper;
  prom::Page page;
  std::shared_ptr<checkin::State> state;
  std::atomic<bool> listening{false};
  std::mutex mu;
  std::uint64_t scrapes = 0;                    // of servers before the current one; guarded by mu
  std::shared_ptr<prom::MetricsServer> server;  // guarded by mu

  // The total over all servers: after one that ended with 5 scrapes, a current one at 3 gives 8.
  std::uint64_t Scrapes() {
    std::lock_guard<std::mutex> lock(mu);
    return scrapes + (server ? server->Scrapes() : 0);
  }
};

void logListening(const std::string& configured, const std::string& addr) {
  log::Printf("Serving Prometheus metrics at http://%s/metrics", addr);
  // The address taken, numeric: "localhost" is loopback, a name may not be.
  auto hp = xnet::conn::SplitHostPort(addr);
  auto ip = hp.ok() ? xnet::conn::IP::Parse(hp->host) : std::nullopt;
  // An address that doesn't parse as an IP counts as reachable, so the warning errs towards being
  // shown.
  if (!ip || !ip->IsLoopback()) {
    log::Warnf(
        "prometheus-listen %s can be reached from other hosts and asks for no "
        "authentication: firewall the port or listen on 127.0.0.1",
        configured);
  }
}

void serveForever(endpoint& e, const std::string& address,
                  std::unique_ptr<xnet::conn::TCPListener> listener) {
  for (;;) {
    // Null after a failed first attempt, after a server has ended and on a rerun of the task; each
    // attempt here comes after a 30 s wait.
    while (!listener) {
      std::this_thread::sleep_for(kRetryListen);
      auto l = xnet::conn::TCPListener::Listen(address);
      if (l.ok()) {
        listener = std::move(*l);
        logListening(address, listener->Addr());
      } else {
        e.state->Error(l.error().Text());
      }
    }
    auto server = std::make_shared<prom::MetricsServer>(
        std::move(listener), [&e](prom::Format f, std::string& out) { e.page.Render(f, out); });
    {
      std::lock_guard<std::mutex> lock(e.mu);
      e.server = server;
    }
    e.listening = true;
    e.state->Ok();
    const Error err = server->Serve();
    e.listening = false;
    {
      // Adding the count and dropping the server under one lock keeps Scrapes() from counting it
      // twice or missing it.
      std::lock_guard<std::mutex> lock(e.mu);
      e.scrapes += server->Scrapes();
      e.server.reset();
    }
    if (!err.ok()) {
      log::Warnf("prometheus endpoint: %s", err.Text());
      e.state->Error(err.Text());
    }
  }
}

}  // namespace

void StartPrometheusEndpoint(const options::Options& o, const Pipeline& p, const Launcher& launch) {
  if (o.prometheusListen.Empty()) return;
  const std::string address = o.prometheusListen.Address();
  auto* e = new endpoint;  // lives as long as the process
  e->from = p.tap->Attach("prometheus", kTapRoom);
  e->state = checkin::Start("prom.ServeMetrics");

  std::unique_ptr<xnet::conn::TCPListener> listener;
  auto l = xnet::conn::TCPListener::Listen(address);
  if (l.ok()) {
    listener = std::move(*l);
    logListening(address, listener->Addr());
  } else {
    log::Warnf("prometheus-listen: %s; trying again every %v", l.error().Text(), kRetryListen);
    e->state->Error(l.error().Text());
  }
  // std::function needs copyable captures, hence the shared holder around the unique_ptr. The
  // first run empties it, so a rerun starts with no listener and binds afresh.
  launch.Robust([e, address,
                 l = std::make_shared<std::unique_ptr<xnet::conn::TCPListener>>(
                     std::move(listener))] { serveForever(*e, address, std::move(*l)); });

  prom::FeedSettings settings;
  settings.host = o.hostId;
  settings.agentName = options::kAgentName;
  settings.scrapes = [e] { return e->Scrapes(); };
  // `dropped` is a running total: 10 and then 25 reports 15 lost. While nothing listens, `last`
  // stays put, so losses from that time are reported once serving resumes.
  settings.onSecond = [e, last = std::make_shared<std::uint64_t>(0)](std::uint64_t dropped) {
    if (!e->listening) return;
    if (dropped > *last) {
      e->state->Warn("the page fell behind: " + std::to_string(dropped - *last) + " samples lost");
    } else {
      e->state->Ok();
    }
    *last = dropped;
  };
  // The tap output, mapper and page live in the endpoint, so a rerun after a failure carries on
  // with them; only a normal return marks the entry exited.
  launch.Robust([e, settings] {
    prom::FeedPage(*e->from, e->mapper, e->page, settings);
    e->state->Exit();
  });
}

}  // namespace px::hoststat
