#pragma once
// Servers of the transport's tests on loopback, and their certificates.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/xnet/peers.h"

namespace px::testing {

// A raw loopback HTTP server: records each request exactly as it arrived (header and a body
// of Content-Length bytes) and answers it with the next scripted answer. An empty answer
// holds the connection open without a byte until the server goes; "-" closes it at once.
class RecordingServer {
 public:
  explicit RecordingServer(std::vector<std::string> answers);
  ~RecordingServer();
  int Port() const { return listener_.port; }
  std::string URL(const std::string& path = "/") const;
  // The requests received so far; waits (bounded) until at least n arrived.
  std::vector<std::string> Requests(std::size_t n = 0);

 private:
  void serve();

  Listener listener_;
  std::vector<std::string> answers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;  // guarded by mu_
  bool stopping_ = false;              // guarded by mu_
  std::vector<int> held_;              // guarded by mu_
  std::thread thread_;
};

// Certificates made with the openssl command in a scratch directory.
struct Certs {
  std::string dir;
  std::string rootPEM;            // test root CA
  std::string leafCert, leafKey;  // for localhost and 127.0.0.1, signed by the root
  std::string selfCert, selfKey;  // self-signed for wrong.test
  std::string selfPEM;
  bool ok = false;
};
// Made once per test program.
const Certs& TestCerts();

// A real HTTP or HTTPS server (cpp-httplib) on a loopback port answering:
//   /echo: 200, body "<method> <path>\n" and every received header as "name: value" lines;
//   /redirect: 301 to /echo.
class WebServer {
 public:
  // Plain HTTP when certFile is empty.
  explicit WebServer(const std::string& certFile = "", const std::string& keyFile = "");
  ~WebServer();
  int Port() const { return port_; }
  bool Ok() const { return port_ != 0; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The host name of this machine when it resolves to loopback addresses only (a name that is
// neither "localhost" nor an address, for the proxy rules); empty otherwise.
std::string LoopbackHostName();

}  // namespace px::testing
