/*
 * Turns each sample into text lines in one reused buffer and hands it to the client, noting the
 * outcome of every write.
 */
#include "core/aggregator/text_writer.h"

#include "core/aggregator/text_encoding.h"

namespace px::aggregator {

textWriter::textWriter(Client& client, const log::Logger& logger, clock::Clock& clock)
    : client_(client), logger_(logger), clock_(clock) {
  buf_.reserve(kTextBufferSize);
}

void textWriter::Send(const telemetry::Sample& s) {
  buf_.clear();
  for (const telemetry::Specimen& p : s.Points()) {
    appendTextLine(buf_, s.Host, p.Name, p.Value, p.Type);
    // Tested before the newline is added: at 507 bytes the newline makes 508, yet the buffer waits
    // for the next line.
    if (buf_.size() >= kTextDatagramThreshold) {
      outcome_.Note(client_.Write(buf_).err, clock_.Monotonic());
      buf_.clear();
    } else {
      buf_.push_back('\n');
    }
  }
  if (buf_.empty()) return;
  const WriteResult w = client_.Write(buf_);
  outcome_.Note(w.err, clock_.Monotonic());
  if (!w.err.ok() && errors_.Allow(clock_.Monotonic())) {
    logger_.Warnf("error sending message to aggregator: %s", w.err);
  }
}

}  // namespace px::aggregator
