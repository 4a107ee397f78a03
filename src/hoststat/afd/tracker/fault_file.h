#pragma once
// The content of a fault file: one Event as a JSON object and a line break. Files come from
// other agents, so reading one is defensive: no more than kMaxFaultFileBytes, and no nesting
// deeper than an Event could sensibly carry.

#include <cstddef>
#include <string>
#include <string_view>

#include "api-client/records.h"
#include "base/error.h"

namespace px::tracker {

// An Event is a few hundred bytes; anything far beyond that is not one.
inline constexpr std::size_t kMaxFaultFileBytes = 64 * 1024;
// An Event is a flat object; members added by newer agents may nest a little.
inline constexpr int kMaxFaultFileDepth = 16;

// The Event in a fault file's content, or why the content is not one.
Result<api_client::Event> ParseFaultFile(std::string_view content);

// The content of a fault file for e.
Result<std::string> EncodeFaultFile(const api_client::Event& e);

}  // namespace px::tracker
