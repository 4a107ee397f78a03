#pragma once
// A stand-in of the Pelorix API on loopback: every endpoint the agent calls, with the bearer
// token, gzip bodies and JSON checked, answering as the API does. Each request is reported as
// one line through the report callback.

#include <functional>
#include <memory>
#include <string>

namespace px::devsink {

struct ApiStubOptions {
  std::string token;       // the bearer token the agent must present
  std::string configJson;  // the JSON object served as the agent's configuration
  // Report bodies exactly as received (after gzip), secrets included: for tests that check
  // what the agent itself sent. Otherwise sensitive configuration values are masked.
  bool rawBodies = false;
  std::function<void(const std::string& line)> report;
  std::string profileDir;  // where uploaded profiles are saved, decoded (empty: the temp dir)
  // A file read before every request whose first word switches the answers, for fault tests:
  // "500" answers 500 Internal Server Error, "garbage" answers 200 with a body that is not
  // JSON, "hang" holds the request unanswered until the word changes; anything else, or no
  // file, answers normally. Empty: no such file.
  std::string faultFile;
};

class ApiStub {
 public:
  explicit ApiStub(ApiStubOptions opts);
  ~ApiStub();
  // Listens on host:port (port 0 picks a free one) and serves from a thread of its own.
  // Returns the port, or -1 when it cannot listen.
  int Start(const std::string& host, int port);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decompresses a gzip body; false when it is not valid gzip.
bool Gunzip(const std::string& in, std::string& out);

// Decodes standard Base64 (with padding); false when the text is not Base64.
bool DecodeBase64(const std::string& in, std::string& out);

// Masks the values of sensitive elements of a configuration report, for printing.
std::string MaskSensitive(const std::string& configReportJson);

}  // namespace px::devsink
