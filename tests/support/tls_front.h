#pragma once
// An HTTPS front for the dev sink's API: every request is passed on to it and its answer
// handed back, over TLS. Its certificate is either one it makes itself (self-signed, for
// 127.0.0.1) or one it is given.

#include <httplib.h>

#include <memory>
#include <string>

#include "support/process.h"
#include "testing/http/httploop.h"

namespace px::testing {

class TLSFront {
 public:
  // With a self-signed certificate for 127.0.0.1 made in dir by openssl.
  TLSFront(const TempDir& dir, const std::string& sinkUri);
  // With the given certificate (PEM, the chain as the server hands it out) and key files.
  TLSFront(const std::string& sinkUri, const std::string& certFile, const std::string& keyFile);
  std::string URI() const { return "https://127.0.0.1:" + std::to_string(port) + "/api"; }

  std::string cert, key;
  bool made = false;  // the certificate could be made, and the front serves
  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  httploop::Loop loop;

 private:
  void serve(const std::string& sinkUri);
};

}  // namespace px::testing
