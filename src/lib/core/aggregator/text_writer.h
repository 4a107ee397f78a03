#pragma once
// Writes samples as text lines in datagrams: a datagram goes out as soon as it holds 508 bytes
// (then without a trailing newline), the rest of the sample in a last one that ends with a
// newline.

#include <string>

#include "core/aggregator/client.h"
#include "core/aggregator/send_support.h"
#include "core/clock/clock.h"
#include "core/telemetry/telemetry.h"
#include "log/log.h"

namespace px::aggregator {

class textWriter {
 public:
  textWriter(Client& client, const log::Logger& logger, clock::Clock& clock = clock::Real());

  // Only a failure of the sample's last datagram is logged (at most once a minute); data of
  // failed datagrams is dropped.
  void Send(const telemetry::Sample& s);
  // Where the outcome of writes is reported (see writeOutcome); none by default.
  void OnWrite(WriteReport report) { outcome_.SetReport(std::move(report)); }

 private:
  Client& client_;
  const log::Logger& logger_;
  clock::Clock& clock_;  // its monotonic time spaces the error lines
  std::string buf_;      // allocated once
  errorThrottle errors_;
  writeOutcome outcome_;
};

}  // namespace px::aggregator
