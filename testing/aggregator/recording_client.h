#pragma once
// An aggregator client for tests: records every write as one packet and answers with scripted
// results.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/aggregator/client.h"

namespace px::testing {

class RecordingClient : public aggregator::Client {
 public:
  explicit RecordingClient(bool packets = true) : packets_(packets) {}
  Error Close() override {
    closed++;
    return Error();
  }
  bool IsPacketOriented() const override { return packets_; }
  void Reset() override { resets++; }
  aggregator::WriteResult Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    if (failWith) return {0, *failWith};
    if (shortBy > 0) return {bytes.size() - std::min(bytes.size(), shortBy), Error()};
    return {bytes.size(), Error()};
  }

  std::vector<std::string> writes;
  std::optional<Error> failWith;  // every write fails with this error
  std::size_t shortBy = 0;        // every write reports this many bytes fewer
  int resets = 0;
  int closed = 0;

 private:
  bool packets_;
};

}  // namespace px::testing
