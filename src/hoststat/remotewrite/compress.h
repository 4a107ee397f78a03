#pragma once
// Request bodies are compressed as one snappy block (the raw format remote write requires,
// not snappy's framing format).

#include <string>
#include <string_view>

namespace px::remotewrite {

// Replaces `out` with the compressed form of `in`.
void CompressBlock(std::string_view in, std::string& out);

}  // namespace px::remotewrite
