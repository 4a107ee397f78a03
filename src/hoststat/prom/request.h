#pragma once
// The scrape endpoint's reader of HTTP/1 requests. It takes the request line and the header
// fields and nothing else: a request that announces a body is refused, so the endpoint never
// reads more than one bounded head per request. A connection may carry several requests in
// turn (keep-alive); bytes that follow a head are kept for the next one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "xnet/conn/conn.h"

namespace px::prom {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target without its query
  int minorVersion = 1;
  std::string accept;  // every Accept field, joined by ","
  bool keepAlive = true;
};

struct RequestLimits {
  std::size_t maxHeadBytes = 8192;  // request line and fields, with their line ends
  std::size_t maxFields = 64;
  // How long a connection may stay silent before a request, and how long a head may take once
  // its first byte has come.
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);
  std::chrono::steady_clock::duration head = std::chrono::seconds(10);
};

// What reading one request came to: a request, or the status to answer before closing
// (0: close without an answer: the peer closed, went silent or the connection failed).
struct RequestOutcome {
  std::optional<HttpRequest> request;
  int status = 0;
  std::string why;  // for the log, when there is no request
};

// Parses one head (everything before the blank line, without it).
RequestOutcome ParseRequestHead(std::string_view head, const RequestLimits& limits);

class RequestReader {
 public:
  RequestReader(xnet::conn::Conn& c, RequestLimits limits) : c_(c), limits_(limits) {}
  // Reads the next request's head within the limits.
  RequestOutcome Next();

 private:
  xnet::conn::Conn& c_;
  RequestLimits limits_;
  std::string buffer_;  // bytes read and not yet used
};

}  // namespace px::prom
