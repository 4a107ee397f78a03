#pragma once
// The bytes of request bodies.

#include <string>

#include "api-client/json_writer.h"
#include "base/error.h"

namespace px::api_client {

// The body's JSON text compressed with gzip at `level` (see Gzip), or, without gzip, the JSON
// text followed by a line break. Fails when the body cannot be written or compressed.
Result<std::string> EncodeBody(const JsonBody& body, bool gzip, int level);

}  // namespace px::api_client
