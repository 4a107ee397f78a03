#pragma once
// Gathers the points of one send interval and turns them into request bodies: per series its
// samples in time order (a second reading of the same instant replaces the first), each
// request a compressed WriteRequest of whole series.
//
// The series seen recently are kept with their labels already encoded, so a point costs a
// lookup and 24 bytes until its interval is sent; a series unseen for `forget` is dropped from
// the table (programs and interfaces come and go).

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hoststat/prom/series.h"
#include "hoststat/remotewrite/wire.h"

namespace px::remotewrite {

// One request body, ready to send.
struct Body {
  std::string bytes;          // the compressed WriteRequest
  std::uint32_t samples = 0;  // samples in it
};

// Requests above this many samples are split between series. Far below the receivers' own
// limits of tens of MiB, and small enough that a retry does not resend much.
inline constexpr std::size_t kMaxSamplesPerRequest = 10000;

class Batcher {
 public:
  explicit Batcher(std::chrono::milliseconds forget = std::chrono::minutes(10),
                   std::size_t maxSamplesPerRequest = kMaxSamplesPerRequest);

  // One reading of the series that `key` names (any text unique to the family and labels).
  void Add(const std::string& key, std::string_view family, std::span<const prom::Label> labels,
           std::int64_t timestampMs, double value);
  void Add(const prom::Point& p);
  // Samples added since the last Flush.
  std::size_t Pending() const { return pending_.size(); }
  // Bodies of what was added since the last Flush (none when nothing was), oldest series
  // first.
  std::vector<Body> Flush();
  // Series in the table.
  std::size_t Series() const { return series_.size(); }

 private:
  struct seriesInfo {
    std::string labels;       // the encoded Label fields
    std::uint64_t order = 0;  // when it was first seen, so requests list series stably
    std::int64_t lastMs = 0;  // newest sample time
  };
  using seriesMap = std::unordered_map<std::string, seriesInfo>;
  struct entry {
    const seriesMap::value_type* series;
    SampleValue sample;
  };
  Body finish(std::size_t samples);
  void forgetOld();

  std::chrono::milliseconds forget_;
  std::size_t maxSamples_;
  seriesMap series_;
  std::vector<entry> pending_;
  std::uint64_t nextOrder_ = 0;
  std::int64_t newestMs_ = 0;
  std::string key_;               // the labels of a Point being added
  std::string request_;           // the uncompressed request being built
  std::vector<SampleValue> run_;  // one series' samples being written
};

}  // namespace px::remotewrite
