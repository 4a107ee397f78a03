#pragma once
// An option holding the address a server of the agent listens on, "HOST:PORT", checked when
// it is set: a host (an IP address or a name; 0.0.0.0 or [::] for every address, given
// explicitly) and a decimal port 1-65535. Empty: no server.

#include <string>

#include "config/value.h"

namespace px::options {

class ListenValue : public config::Value {
 public:
  Error Set(const std::string& text) override;
  std::string String() const override { return text_; }
  const std::string& Address() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace px::options
