#pragma once
// A connection layered on another one (TLS over TCP, a handle on a shared connection): every
// call the layer does not override goes to the inner connection unchanged.

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "xnet/conn/conn.h"

namespace px::xnet::conn {

// Inner is the owning pointer to the inner connection: ConnPtr or std::shared_ptr<Conn>.
template <class Inner = ConnPtr>
class ForwardingConn : public Conn {
 public:
  explicit ForwardingConn(Inner inner) : inner_(std::move(inner)) {}

  Result<std::size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }
  Result<std::size_t> Write(std::span<const char> data) override { return inner_->Write(data); }
  Error Close() override { return inner_->Close(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  Error SetDeadline(Clock::time_point t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(Clock::time_point t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(Clock::time_point t) override { return inner_->SetWriteDeadline(t); }

 protected:
  Inner inner_;
};

}  // namespace px::xnet::conn
