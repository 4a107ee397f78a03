// Reading an Event back from its JSON text (fault files of other agents).

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "api-client/records.h"
#include "base/gofmt.h"

namespace px::api_client {
namespace {

using nlohmann::json;

// Each reader leaves the target unchanged for null, as a missing member does.
Error readText(const json& v, std::string_view name, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return Errorf("event member %q: want a text, got %s", name, v.type_name());
  out = v.get<std::string>();
  return {};
}

Error readBool(const json& v, std::string_view name, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return Errorf("event member %q: want a boolean, got %s", name, v.type_name());
  out = v.get<bool>();
  return {};
}

Error readFloat(const json& v, std::string_view name, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return Errorf("event member %q: want a number, got %s", name, v.type_name());
  out = v.get<double>();
  return {};
}

template <class U>
Error readUnsigned(const json& v, std::string_view name, U& out) {
  if (v.is_null()) return {};
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
    return Errorf("event member %q: want an unsigned %d-bit integer, got %s", name,
                  static_cast<int>(sizeof(U) * 8), v.dump());
  }
  out = static_cast<U>(v.get<std::uint64_t>());
  return {};
}

// The digest travels as a text holding a decimal number.
Error readDigest(const json& v, std::uint64_t& out) {
  if (v.is_null()) return {};
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::uint64_t n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size()) {
      out = n;
      return {};
    }
  }
  return Errorf("event member \"digest\": want a text holding an unsigned number, got %s",
                v.dump());
}

}  // namespace

Result<Event> ParseEvent(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return Errorf("invalid event JSON: %s", e.what());
  }
  if (!doc.is_object()) return Errorf("event JSON is a %s, not an object", doc.type_name());

  Event ev;
  for (const auto& [key, v] : doc.items()) {
    Error err;
    if (key == "start") err = readUnsigned(v, key, ev.Start);
    else if (key == "uuid") err = readText(v, key, ev.UUID);
    else if (key == "host") err = readUnsigned(v, key, ev.Host);
    else if (key == "type") err = readText(v, key, ev.Type);
    else if (key == "category") err = readText(v, key, ev.Category);
    else if (key == "group") err = readText(v, key, ev.Group);
    else if (key == "metric") err = readText(v, key, ev.Metric);
    else if (key == "duration") err = readFloat(v, key, ev.Duration);
    else if (key == "level") err = readText(v, key, ev.Level);
    else if (key == "score") err = readFloat(v, key, ev.Score);
    else if (key == "digest") err = readDigest(v, ev.Digest);
    else if (key == "message") err = readText(v, key, ev.Message);
    else if (key == "meta") err = readText(v, key, ev.Meta);
    else if (key == "action") err = readText(v, key, ev.Action);
    else if (key == "alert") err = readUnsigned(v, key, ev.Alert);
    else if (key == "internal") err = readBool(v, key, ev.Internal);
    else if (key == "resolved") err = readBool(v, key, ev.Resolved);
    if (err) return err;
  }
  return ev;
}

}  // namespace px::api_client
