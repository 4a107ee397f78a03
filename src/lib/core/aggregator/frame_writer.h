#pragma once
// Writes samples as binary frames through a client, with the error logging and recovery both
// binary senders share.

#include <cstddef>
#include <string>

#include "core/aggregator/client.h"
#include "core/aggregator/send_support.h"
#include "core/clock/clock.h"
#include "core/telemetry/telemetry.h"
#include "log/log.h"

namespace px::aggregator {

class frameWriter {
 public:
  // budget: the largest frame to build (kStreamFrameBudget or kPacketFrameBudget).
  frameWriter(Client& client, std::size_t budget, const log::Logger& logger,
              clock::Clock& clock = clock::Real());

  // Writes the sample in as many frames as it takes. A frame that fails is dropped, not resent,
  // and the client is Reset. A point whose name does not fit a record (over 255 bytes) is
  // dropped alone; the rest of the sample still goes out.
  void Send(const telemetry::Sample& s);
  // Where the outcome of writes is reported (see writeOutcome); none by default.
  void OnWrite(WriteReport report) { outcome_.SetReport(std::move(report)); }

 private:
  Client& client_;
  std::size_t budget_;
  const log::Logger& logger_;
  clock::Clock& clock_;  // its monotonic time spaces the error lines
  std::string buf_;      // one frame; allocated once
  errorThrottle errors_;
  writeOutcome outcome_;
};

}  // namespace px::aggregator
