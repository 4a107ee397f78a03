#pragma once
// The send loops: drain a sample queue into the aggregator at one address, as text lines
// (SendToAggregator) or binary frames (SendFramesToAggregator). Each adds the self-metric
// "agents.<agent>.metrics_sent.count" to every sample with points (unless the agent name is
// empty), runs until the queue is closed and drained, closes its client and puts one token
// into `done` (when given).
//
// A client that cannot be created ends the process through the fatal log. Failed writes are
// logged at most once a minute and their data dropped; the sender goes on. `report`, when
// given, hears how writes go (see writeOutcome). `tap`, when given, sees every sample as it is
// sent, the self-metric included, and is not closed here.

#include <memory>
#include <string>

#include "core/aggregator/send_support.h"
#include "core/chan/chan.h"
#include "core/sampletap/sample_tap.h"
#include "core/telemetry/telemetry.h"
#include "log/log.h"

namespace px::aggregator {

using SampleQueue = chan::Chan<telemetry::Sample>;
using DoneQueue = chan::Chan<chan::Unit>;

// Text lines in datagrams of about 508 bytes. A stream address is a programming error
// (px::Panic "plain over unix socket not yet supported").
void SendToAggregator(std::shared_ptr<SampleQueue> samples, std::shared_ptr<DoneQueue> done,
                      const std::string& address, const std::string& agentName,
                      const log::Logger& logger, WriteReport report = {},
                      sampletap::Tap* tap = nullptr);

// Binary frames: up to 7735 bytes each on a stream; one datagram of up to 508 bytes each
// otherwise, with each second's samples spread over the first 725 ms of the second.
void SendFramesToAggregator(std::shared_ptr<SampleQueue> samples, std::shared_ptr<DoneQueue> done,
                            const std::string& address, const std::string& agentName,
                            const log::Logger& logger, WriteReport report = {},
                            sampletap::Tap* tap = nullptr);

}  // namespace px::aggregator
