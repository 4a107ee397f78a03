/*
 * Turns single readings into compressed request bodies. Add finds or creates the series in series_
 * and queues a sample pointing at it; Flush sorts the queue, merges equal instants, packs whole
 * series into requests and then forgets stale series. The scratch buffers are members and are
 * reused between calls, so a Batcher does no locking and needs one caller at a time.
 */
#include "hoststat/remotewrite/batch.h"

#include <algorithm>

#include "hoststat/remotewrite/compress.h"

namespace px::remotewrite {

Batcher::Batcher(std::chrono::milliseconds forget, std::size_t maxSamplesPerRequest)
    : forget_(forget), maxSamples_(std::max<std::size_t>(maxSamplesPerRequest, 1)) {}

void Batcher::Add(const std::string& key, std::string_view family,
                  std::span<const prom::Label> labels, std::int64_t timestampMs, double value) {
  auto it = series_.find(key);
  if (it == series_.end()) {
    seriesInfo info;
    EncodeLabels(family, labels, info.labels);
    info.order = nextOrder_++;
    it = series_.emplace(key, std::move(info)).first;
  }
  it->second.lastMs = std::max(it->second.lastMs, timestampMs);
  newestMs_ = std::max(newestMs_, timestampMs);
  // The pointer survives later inserts, since unordered_map keeps its elements in place when it
  // rehashes.
  pending_.push_back({&*it, {timestampMs, value}});
}

void Batcher::Add(const prom::Point& p) {
  // The encoded labels, metric name included, serve as the key.
  EncodeLabels(p.family, p.labels, key_);
  Add(key_, p.family, p.labels, p.timestampMs, p.value);
}

std::vector<Body> Batcher::Flush() {
  std::vector<Body> bodies;
  if (pending_.empty()) return bodies;
  // Series by first appearance, each one's samples by time; arrival order breaks ties so that
  // the later of two readings of one instant is the one kept.
  std::stable_sort(pending_.begin(), pending_.end(), [](const entry& a, const entry& b) {
    if (a.series != b.series) return a.series->second.order < b.series->second.order;
    return a.sample.timestampMs < b.sample.timestampMs;
  });
  request_.clear();
  std::size_t inRequest = 0;
  for (std::size_t i = 0; i < pending_.size();) {
    const auto* series = pending_[i].series;
    run_.clear();
    for (; i < pending_.size() && pending_[i].series == series; ++i) {
      const SampleValue& s = pending_[i].sample;
      if (!run_.empty() && run_.back().timestampMs == s.timestampMs) {
        run_.back() = s;
      } else {
        run_.push_back(s);
      }
    }
    // With a bound of 5 and series of 3 samples, the second would make 6, so the first request
    // closes at 3. Testing inRequest first keeps an overlong series from being preceded by an
    // empty request.
    if (inRequest > 0 && inRequest + run_.size() > maxSamples_) {
      bodies.push_back(finish(inRequest));
      inRequest = 0;
    }
    AppendTimeSeries(request_, series->second.labels, run_);
    inRequest += run_.size();
  }
  bodies.push_back(finish(inRequest));
  pending_.clear();
  // Must follow the clear: pending entries point into series_, and erasing would leave them
  // dangling.
  forgetOld();
  return bodies;
}

Body Batcher::finish(std::size_t samples) {
  Body b;
  CompressBlock(request_, b.bytes);
  b.samples = static_cast<std::uint32_t>(samples);
  request_.clear();
  return b;
}

void Batcher::forgetOld() {
  // Age is measured against the newest sample time seen, not the clock.
  const std::int64_t horizon = newestMs_ - forget_.count();
  std::erase_if(series_, [horizon](const auto& kv) { return kv.second.lastMs < horizon; });
}

}  // namespace px::remotewrite
