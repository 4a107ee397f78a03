#pragma once
// The aggregator side of the dev sink: a UDP socket and a local stream socket on which the
// agent's metrics arrive, in text lines or binary frames, decoded back into observations.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/telemetry/telemetry.h"

namespace px::devsink {

struct Received {
  std::string transport;  // "udp" or "unix"
  std::string form;       // "binary" or "text"
  std::vector<telemetry::Observation> points;
};

struct AggrListenerOptions {
  std::string udpAddress;  // "127.0.0.1:8034"; empty for none
  std::string unixPath;    // local stream socket path; empty for none
  std::function<void(const Received&)> onPoints;
  std::function<void(const std::string&)> onError;
};

class AggrListener {
 public:
  explicit AggrListener(AggrListenerOptions opts);
  ~AggrListener();
  // Binds the sockets and starts the receiving threads; an error text, or empty.
  std::string Start();
  // The UDP port actually bound (useful with port 0).
  int UdpPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace px::devsink
