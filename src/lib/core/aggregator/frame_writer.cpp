/*
 * Cuts a sample into frames that fit the budget and writes them in order through the client. The
 * unsent rest shrinks each turn by one over-long point or by the points just packed. Warnings
 * share one throttle, while the outcome of each write is noted whether or not a line is logged.
 */
#include "core/aggregator/frame_writer.h"

#include <span>

#include "core/aggregator/frame_encoding.h"

namespace px::aggregator {

frameWriter::frameWriter(Client& client, std::size_t budget, const log::Logger& logger,
                         clock::Clock& clock)
    : client_(client), budget_(budget), logger_(logger), clock_(clock) {
  buf_.reserve(budget_);
}

void frameWriter::Send(const telemetry::Sample& s) {
  std::span<const telemetry::Specimen> rest(s.Points());
  while (!rest.empty()) {
    const telemetry::Specimen& first = rest.front();
    if (first.Name.size() > kMaxNameLength) {
      if (errors_.Allow(clock_.Monotonic())) {
        logger_.Warnf("dropping metric %q...: its name is %d bytes long, more than 255",
                      std::string_view(first.Name).substr(0, 64), first.Name.size());
      }
      rest = rest.subspan(1);
      continue;
    }
    const std::size_t n = encodeFrame(s.Host, s.Timestamp, rest, budget_, buf_);
    // A name of up to 255 bytes needs at most 16 + 10 + 255 = 281 bytes, so only a smaller budget
    // leads here. Returning drops the rest, since trying again would loop forever.
    if (n == 0) {
      if (errors_.Allow(clock_.Monotonic())) logger_.Warnf("encodeObservationsBinbuf returned 0");
      return;
    }
    const WriteResult w = client_.Write(buf_);
    if (!w.err.ok() || w.n < buf_.size()) {
      outcome_.Note(
          !w.err.ok() ? w.err : Errorf("short write: sent %d of %d bytes", w.n, buf_.size()),
          clock_.Monotonic());
      if (errors_.Allow(clock_.Monotonic())) {
        logger_.Warnf("error sending binbuf (%d obs %d bytes) to aggregator: sent %d bytes- %v", n,
                      buf_.size(), w.n, w.err);
      }
      client_.Reset();
    } else {
      outcome_.Note(Error(), clock_.Monotonic());
    }
    rest = rest.subspan(n);
  }
}

}  // namespace px::aggregator
