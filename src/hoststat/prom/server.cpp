/*
 * Serves the metrics page over HTTP with one detached thread for each connection. Serve accepts
 * connections, enters them in the shared set and starts threads that run serveConnection, which
 * reads a request, builds an answer and writes it until either side ends the connection. Close
 * sets the closing flag, closes the listener and the connections in the set, and waits for the set
 * to be empty. The threads hold the shared state by shared_ptr and do not touch the server object
 * itself.
 */
#include "hoststat/prom/server.h"

#include <thread>

namespace px::prom {

namespace {

// The views are not owned: the text they point at must last until writeAnswer has returned.
struct answer {
  int status = 200;
  std::string_view reason = "OK";
  std::string_view contentType = "text/plain; charset=utf-8";
  std::string body;
  bool headOnly = false;
  bool close = false;
  std::string_view allow;
};

std::string_view reasonOf(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

Error writeAnswer(xnet::conn::Conn& c, const answer& a) {
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " ";
  head += a.reason;
  head += "\r\nContent-Type: ";
  head += a.contentType;
  // The full body size goes out for HEAD too, although no body follows it.
  head += "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n";
  if (!a.allow.empty()) {
    head += "Allow: ";
    head += a.allow;
    head += "\r\n";
  }
  if (a.close) head += "Connection: close\r\n";
  head += "\r\n";
  // A short answer goes in one write; the page after its head, so that it is never copied.
  if (!a.headOnly && a.body.size() <= 4096) {
    head += a.body;
    Result<std::size_t> n = c.Write(head);
    return n.ok() ? Error() : n.error();
  }
  Result<std::size_t> n = c.Write(head);
  if (!n.ok()) return n.error();
  if (a.headOnly) return Error();
  n = c.Write(a.body);
  return n.ok() ? Error() : n.error();
}

answer failure(int status, std::string text) {
  answer a;
  a.status = status;
  a.reason = reasonOf(status);
  // The text gets a line end, which Content-Length counts: "404 page not found" makes 19 bytes.
  a.body = std::move(text) + "\n";
  return a;
}

}  // namespace

MetricsServer::MetricsServer(std::unique_ptr<xnet::conn::TCPListener> listener, RenderPage render,
                             ServerOptions options)
    : listener_(std::move(listener)),
      addr_(listener_->Addr()),
      shared_(std::make_shared<shared>()) {
  shared_->render = std::move(render);
  shared_->options = options;
}

// Close does not wait for Serve, which uses this object's members, so the thread running Serve
// must be done before the server is destroyed.
MetricsServer::~MetricsServer() { Close(); }

void MetricsServer::serveConnection(const std::shared_ptr<shared>& sh, xnet::conn::TCPConn& c) {
  RequestReader reader(c, sh->options.limits);
  for (;;) {
    RequestOutcome got = reader.Next();
    answer a;
    if (!got.request) {
      if (got.status == 0) break;  // closed, silent or failed: nothing to answer
      a = failure(got.status, got.why);
      a.close = true;
    } else {
      const HttpRequest& r = *got.request;
      a.close = !r.keepAlive;
      if (r.path != "/metrics") {
        a = failure(404, "404 page not found");
        // failure returns a fresh answer, so the close flag set above has to be set again.
        a.close = !r.keepAlive;
      } else if (r.method != "GET" && r.method != "HEAD") {
        a = failure(405, "method not allowed");
        a.allow = "GET, HEAD";
        a.close = !r.keepAlive;
      } else {
        const Format f = NegotiateFormat(r.accept);
        a.contentType = ContentType(f);
        // Connection threads call this without a lock, so render must cope with calls at the same
        // time. HEAD renders as well, for the length.
        sh->render(f, a.body);
        a.headOnly = r.method == "HEAD";
        // Counted before the write, so an answer that then fails to go out is counted too.
        if (!a.headOnly) sh->scrapes.fetch_add(1, std::memory_order_relaxed);
      }
    }
    (void)c.SetWriteDeadline(xnet::conn::Clock::now() + sh->options.writeTimeout);
    if (!writeAnswer(c, a).ok() || a.close) break;
  }
}

Error MetricsServer::Serve() {
  for (;;) {
    Result<std::unique_ptr<xnet::conn::TCPConn>> got = listener_->Accept();
    if (!got.ok()) {
      {
        std::lock_guard<std::mutex> lock(shared_->mu);
        // Closing the listener makes Accept fail; the flag tells that planned end from a real
        // error.
        if (shared_->closing) return Error();
      }
      if (got.error().code() == ErrorCode::kUnavailable) {
        // Out of descriptors or memory for a moment: wait instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return got.error();
    }
    std::unique_ptr<xnet::conn::TCPConn> c = std::move(*got);
    xnet::conn::TCPConn* raw = c.get();
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      // Checked under the same lock as the insert: either Close finds this connection in the set,
      // or it is seen here that closing has begun and the connection is dropped.
      if (shared_->closing) return Error();
      // Beyond the bound a connection is closed unanswered: a scraper opens one or two.
      if (static_cast<int>(shared_->open.size()) >= shared_->options.maxConnections) continue;
      shared_->open.insert(raw);
    }
    auto sh = shared_;
    std::thread([sh, c = std::move(c)]() mutable {
      // An exception that left the thread's function would end the whole process.
      try {
        serveConnection(sh, *c);
      } catch (...) {
        // An unexpected failure costs this connection only.
      }
      {
        // Out of the set before it goes, so that Close never reaches a connection freed.
        std::lock_guard<std::mutex> lock(sh->mu);
        sh->open.erase(c.get());
      }
      // Done without the lock, so that freeing a connection does not hold up the others.
      c.reset();
      std::lock_guard<std::mutex> lock(sh->mu);
      sh->ended.notify_all();
    }).detach();
  }
}

void MetricsServer::Close() {
  std::unique_lock<std::mutex> lock(shared_->mu);
  // Set before the listener is closed, so that Serve finds it when Accept fails.
  shared_->closing = true;
  listener_->Close();
  // The set does not own these; they stay valid because a thread must take mu to remove its
  // connection before freeing it.
  for (xnet::conn::TCPConn* c : shared_->open) (void)c->Close();
  // The wait releases mu, which the threads need to take themselves out of the set.
  shared_->ended.wait(lock, [&] { return shared_->open.empty(); });
}

}  // namespace px::prom
