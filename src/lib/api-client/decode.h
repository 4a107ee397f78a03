#pragma once
// Decoding of JSON answers.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::api_client {

// Reads the first JSON value of body into out: an object of texts, or null (out stays empty).
// Anything after the first value is ignored. A body with no value at all is an empty answer,
// not an error, unless its length was announced.
Error DecodeTextMap(std::string_view body, bool lengthAnnounced,
                    std::map<std::string, std::string>& out);

}  // namespace px::api_client
