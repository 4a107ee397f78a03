#include "hoststat/options/listen_value.h"

#include "xnet/conn/addr.h"

namespace px::options {

namespace {

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Error ListenValue::Set(const std::string& text) {
  if (text.empty()) {
    text_.clear();
    return Error();
  }
  Result<xnet::conn::HostPort> hp = xnet::conn::SplitHostPort(text);
  if (!hp.ok()) return Error(ErrorCode::kInvalidArgument, "not HOST:PORT: " + hp.error().Text());
  if (hp->host.empty()) {
    return Error(ErrorCode::kInvalidArgument,
                 "the host is missing: 127.0.0.1:" + hp->port +
                     " listens on this host only, 0.0.0.0:" + hp->port + " on every address");
  }
  if (!xnet::conn::DecimalPort(hp->port)) {
    return Error(ErrorCode::kInvalidArgument, "the port must be a number from 1 to 65535");
  }
  if (!xnet::conn::IP::Parse(hp->host)) {
    for (char c : hp->host) {
      if (!nameChar(c)) {
        return Error(ErrorCode::kInvalidArgument, "the host is neither an IP address nor a name");
      }
    }
  }
  text_ = text;
  return Error();
}

}  // namespace px::options
