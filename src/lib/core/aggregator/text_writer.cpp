#include "core/aggregator/text_writer.h"

#include "core/aggregator/text_encoding.h"

namespace px::aggregator {

textWriter::textWriter(Client& client, const log::Logger& logger, SteadyNow now)
    : client_(client), logger_(logger), now_(std::move(now)) {
  buf_.reserve(kTextBufferSize);
}

void textWriter::Send(const telemetry::Sample& s) {
  buf_.clear();
  for (const telemetry::Specimen& p : s.Points()) {
    appendTextLine(buf_, s.Host, p.Name, p.Value, p.Type);
    if (buf_.size() >= kTextDatagramThreshold) {
      outcome_.Note(client_.Write(buf_).err, now_());
      buf_.clear();
    } else {
      buf_.push_back('\n');
    }
  }
  if (buf_.empty()) return;
  const WriteResult w = client_.Write(buf_);
  outcome_.Note(w.err, now_());
  if (!w.err.ok() && errors_.Allow(now_())) {
    logger_.Warnf("error sending message to aggregator: %s", w.err);
  }
}

}  // namespace px::aggregator
