#include "support/tls_front.h"

#include <cstdlib>

#include "api-client/gzip.h"

namespace px::testing {

TLSFront::TLSFront(const TempDir& dir, const std::string& sinkUri)
    : cert(dir.Path() + "/front.pem"), key(dir.Path() + "/front.key") {
  // The exit status of openssl decides `made`. -nodes leaves the key without a passphrase, so the
  // server can load it unattended.
  made = std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                      key + " -out " + cert + " >/dev/null 2>&1")
                         .c_str()) == 0;
  if (made) serve(sinkUri);
}

TLSFront::TLSFront(const std::string& sinkUri, const std::string& certFile,
                   const std::string& keyFile)
    : cert(certFile), key(keyFile) {
  made = true;
  serve(sinkUri);
}

void TLSFront::serve(const std::string& sinkUri) {
  server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server->is_valid()) {
    made = false;
    return;
  }
  const std::string rest = sinkUri.substr(sinkUri.find("://") + 3);  // 127.0.0.1:port/api
  const std::string hostPort = rest.substr(0, rest.find('/'));
  const int sinkPort = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  auto pass = [sinkPort](const httplib::Request& req, httplib::Response& res) {
    // The server has taken the body apart (length, chunks, gzip): it goes on compressed
    // again, as the sink wants it.
    httplib::Request out = req;
    // The target still carries the query string, which `path` lacks.
    out.path = req.target;
    out.body = api_client::Gzip(req.body, api_client::kDefaultCompression).value();
    // These headers describe the body as it arrived; left in place they would contradict the newly
    // compressed one.
    out.headers.erase("Content-Length");
    out.headers.erase("Transfer-Encoding");
    out.headers.erase("Content-Encoding");
    out.headers.emplace("Content-Encoding", "gzip");
    auto answer = httplib::Client("127.0.0.1", sinkPort).send(out);
    if (!answer) {
      res.status = 502;
      return;
    }
    res.status = answer->status;
    res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
  };
  server->Get(".*", pass);
  server->Post(".*", pass);
  server->Put(".*", pass);
  port = server->bind_to_any_port("127.0.0.1");
  loop.Start(*server);
}

}  // namespace px::testing
