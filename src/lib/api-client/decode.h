#pragma once
// Decoding of JSON answers.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::api_client {

// The most members an answer object may have: far above any real answer, and low enough that
// the decoded map stays within a few times the answer's size.
inline constexpr std::size_t kMaxAnswerMembers = 10000;

// Reads the first JSON value of body into out: an object of texts, or null (out stays empty).
// Anything after the first value is ignored. A body with no value at all is an empty answer,
// not an error, unless its length was announced. Any other shape (nested values, more than
// kMaxAnswerMembers members) is refused as soon as it shows, without reading further.
Error DecodeTextMap(std::string_view body, bool lengthAnnounced,
                    std::map<std::string, std::string>& out);

}  // namespace px::api_client
