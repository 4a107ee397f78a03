#pragma once
// Query texts of request URLs, in HTML form encoding.

#include <map>
#include <string>
#include <string_view>

namespace px::api_client {

// Form encoding of one name or value: letters, digits and "-_.~" stay, a space becomes "+",
// every other byte becomes %XX.
std::string QueryEscape(std::string_view s);

// "" without parameters, else "?" and name=value pairs in ascending order of name joined by "&".
std::string EncodeQuery(const std::map<std::string, std::string>& params);

}  // namespace px::api_client
