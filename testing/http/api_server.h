#pragma once
// A local stand-in for the API in tests: an HTTP server on loopback that records every request
// (gzip bodies already decoded) and answers with whatever the test sets.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/http/httploop.h"

namespace px::testing {

class TestServer {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    httplib::Headers headers;
    std::string body;  // decompressed
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.target, req.headers, req.body});
        h = handler_;
      }
      if (h) h(req, res);
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Put(".*", record);
    server_.Delete(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    loop_.Start(server_);
  }

  int Port() const { return port_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  // How to answer the requests from now on; the default is 200 with an empty body.
  void Answer(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }

  std::vector<Seen> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mu_;
  Handler handler_;         // guarded by mu_
  std::vector<Seen> seen_;  // guarded by mu_
  httploop::Loop loop_;     // last, so that it stops before the members its handler uses go
};

// Takes one request on loopback exactly as it arrives, head and body, whatever the method (the
// server above reads no body of a GET), and answers 200 with an empty body.
class RawOnceServer {
 public:
  RawOnceServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("RawOnceServer: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawOnceServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  // The request head (up to the blank line) and body; waits until the exchange is over.
  std::pair<std::string, std::string> Request() {
    if (thread_.joinable()) thread_.join();
    return {head_, body_};
  }

 private:
  // Everything below waits at most 10 seconds per step, so a missing client cannot hang a test.
  static bool ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
  }

  void serve() {
    if (!ready(listener_)) return;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string data;
    std::size_t want = std::string::npos;
    char buf[4096];
    while (want == std::string::npos || data.size() < want) {
      if (!ready(fd)) break;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      std::size_t end = data.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        head_ = data.substr(0, end);
        std::size_t length = 0;
        std::size_t at = head_.find("\r\nContent-Length: ");
        if (at != std::string::npos) length = std::stoul(head_.substr(at + 18));
        want = end + 4 + length;
      }
    }
    if (want != std::string::npos) body_ = data.substr(head_.size() + 4);
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, answer, sizeof answer - 1);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_, body_;  // written by the serving thread, read after it ends
};

}  // namespace px::testing
