#include "api-client/decode.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/gofmt.h"

namespace px::api_client {

Error DecodeTextMap(std::string_view body, bool lengthAnnounced,
                    std::map<std::string, std::string>& out) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    if (lengthAnnounced) return Error("decoding answer: unexpected end of JSON input");
    return {};
  }
  nlohmann::json doc;
  try {
    // Reading from a stream takes the first value and leaves whatever follows it.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return Errorf("decoding answer: %s", e.what());
  }
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return Errorf("decoding answer: want an object of texts, got %s", doc.type_name());
  }
  std::map<std::string, std::string> values;
  for (const auto& [key, v] : doc.items()) {
    if (!v.is_string()) {
      return Errorf("decoding answer: value of %q is %s, not a text", key, v.type_name());
    }
    values[key] = v.get<std::string>();
  }
  out = std::move(values);
  return {};
}

}  // namespace px::api_client
