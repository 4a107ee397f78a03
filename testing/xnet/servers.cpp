/*
 * Runs two kinds of loopback server for client tests, makes their certificates, and looks for a
 * host name that resolves to loopback. The raw server takes connections one at a time on its own
 * thread: it reads a request, stores it under the mutex, wakes waiting readers, then acts on the
 * scripted answer. Its destructor has to unblock that thread before joining it. The httplib server
 * registers its handlers, binds a port and only then starts its loop; an invalid server or failed
 * bind leaves the port at 0.
 */
#include "testing/xnet/servers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/base/temp_dir.h"
#include "testing/http/httploop.h"
#include "xnet/conn/addr.h"

namespace px::testing {

using namespace std::chrono_literals;

RecordingServer::RecordingServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
  // Started in the body, once the listener, mutex and other members that serve() uses are
  // constructed.
  thread_ = std::thread([this] { serve(); });
}

RecordingServer::~RecordingServer() {
  {
    // Set under the mutex so that a held connection's wait cannot miss it. The held sockets are
    // shut down, not closed, because serve() closes them itself.
    std::lock_guard l(mu_);
    stopping_ = true;
    for (int c : held_) ::shutdown(c, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listener_.fd, SHUT_RDWR);
  thread_.join();
}

std::string RecordingServer::URL(const std::string& path) const {
  return "http://" + listener_.Address() + path;
}

std::vector<std::string> RecordingServer::Requests(std::size_t n) {
  std::unique_lock l(mu_);
  // After a time-out the result may hold fewer than n requests.
  cv_.wait_for(l, 10s, [&] { return requests_.size() >= n; });
  return requests_;
}

void RecordingServer::serve() {
  for (std::size_t i = 0;; ++i) {
    int c = ::accept(listener_.fd, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Answers go by order of connection: with two answers, a third connection gets "-".
    std::string answer = i < answers_.size() ? answers_[i] : "-";
    // Read the header, then the body by its Content-Length.
    std::string req;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (req.size() < need) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // A closed peer or 10 s of silence ends the read; what came so far is still recorded.
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
      auto end = req.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        std::size_t body = 0;
        std::string lower = req.substr(0, end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos) body = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
        // A header ending at offset 60 with a Content-Length of 5 needs 60 + 4 + 5 = 69 bytes;
        // without a length the body counts as 0.
        need = end + 4 + body;
      }
    }
    {
      // Recorded before the answer goes out, so a client that has its answer finds its request
      // here.
      std::lock_guard l(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();
    if (answer.empty()) {
      std::unique_lock l(mu_);
      held_.push_back(c);
      // Waiting frees the mutex, so Requests() still works, but no other connection is accepted
      // meanwhile.
      cv_.wait_for(l, 30s, [&] { return stopping_; });
    } else if (answer != "-") {
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }
}

namespace {

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

const Certs& TestCerts() {
  static const Certs certs = [] {
    Certs c;
    static const TempDir dir;  // removed as the program ends
    c.dir = dir.Path();
    const std::string d = c.dir + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The temporary stream closes with this statement, so the file is complete before openssl
    // reads it.
    std::ofstream(d + "leaf.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                     "basicConstraints=CA:FALSE\n";
    // The root must exist before it signs the leaf; the first failure skips the rest and leaves ok
    // false.
    c.ok =
        run("openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + d +
            "ca.pem -days 2 -subj '/CN=px test root'") &&
        run("openssl req" + ec + " -keyout " + d + "leaf.key -out " + d +
            "leaf.csr -subj /CN=localhost") &&
        run("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -out " + d + "leaf.pem -days 2 -extfile " + d + "leaf.ext") &&
        run("openssl req -x509" + ec + " -keyout " + d + "self.key -out " + d +
            "self.pem -days 2 -subj /CN=wrong.test -addext subjectAltName=DNS:wrong.test");
    c.rootPEM = slurp(d + "ca.pem");
    c.leafCert = d + "leaf.pem";
    c.leafKey = d + "leaf.key";
    c.selfCert = d + "self.pem";
    c.selfKey = d + "self.key";
    c.selfPEM = slurp(c.selfCert);
    return c;
  }();
  return certs;
}

struct WebServer::Impl {
  std::unique_ptr<httplib::Server> server;
  // Declared after the server, so it is destroyed first.
  httploop::Loop loop;
};

WebServer::WebServer(const std::string& certFile, const std::string& keyFile)
    : impl_(std::make_unique<Impl>()) {
  if (certFile.empty()) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
    impl_->server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  }
  auto& s = *impl_->server;
  s.set_tcp_nodelay(true);
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    std::string body = req.method + " " + req.path + "\n";
    for (const auto& [k, v] : req.headers) {
      // httplib adds these four entries itself; the client did not send them.
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
        body += k + ": " + v + "\n";
      }
    }
    body += req.body;
    res.set_content(body, "text/plain");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/echo");
  });
  if (!s.is_valid()) return;
  int port = s.bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  port_ = port;
  impl_->loop.Start(s);
}

WebServer::~WebServer() { impl_->loop.Stop(); }

std::string LoopbackHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || std::string(name) == "localhost") return "";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, "80", &hints, &list) != 0) return "";
  // One address outside loopback, or one that does not parse, is enough to clear this.
  bool loopbackOnly = list != nullptr;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    char host[NI_MAXHOST];
    getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    auto ip = xnet::conn::IP::Parse(host);
    if (!ip || !ip->IsLoopback()) loopbackOnly = false;
  }
  freeaddrinfo(list);
  return loopbackOnly ? name : "";
}

}  // namespace px::testing
