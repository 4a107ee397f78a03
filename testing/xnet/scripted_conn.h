#pragma once
// A connection whose peer's bytes are given in advance: reads hand them out in pieces of a
// fixed size (as a network may split them) and then report the end of the stream; writes are
// accepted and dropped. For driving the readers of answers (HTTP, SOCKS5) with chosen bytes.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "xnet/conn/conn.h"

namespace px::testing {

class ScriptedConn final : public xnet::conn::Conn {
 public:
  ScriptedConn(std::string_view peerBytes, std::size_t piece)
      : bytes_(peerBytes), piece_(std::max<std::size_t>(piece, 1)) {}

  Result<std::size_t> Read(std::span<char> buf) override {
    if (closed_) return Error("use of closed connection");
    const std::size_t n = std::min({buf.size(), piece_, bytes_.size() - at_});
    if (n > 0) std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<std::size_t> Write(std::span<const char> data) override {
    if (closed_) return Error("use of closed connection");
    return data.size();
  }
  Error Close() override {
    closed_ = true;
    return Error();
  }
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "127.0.0.1:2"; }
  Error SetDeadline(xnet::conn::Clock::time_point) override { return Error(); }
  Error SetReadDeadline(xnet::conn::Clock::time_point) override { return Error(); }
  Error SetWriteDeadline(xnet::conn::Clock::time_point) override { return Error(); }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  bool closed_ = false;
};

}  // namespace px::testing
