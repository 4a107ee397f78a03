// Reading an Event back from its JSON text (fault files of other agents).

#include <charconv>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "api-client/records.h"
#include "base/format.h"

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
  if (!v.is_boolean())
    return Errorf("event member %q: want a boolean, got %s", name, v.type_name());
  out = v.get<bool>();
  return {};
}

Error readFloat(const json& v, std::string_view name, double& out) {
  if (v.is_null()) return {};
  // Integers pass as well, so a duration written as 2 is read as 2.0.
  if (!v.is_number()) return Errorf("event member %q: want a number, got %s", name, v.type_name());
  out = v.get<double>();
  return {};
}

// The parser stores -1 as a signed number and 1.5 as a float, so both fail the first test. The
// range is checked on 64 bits before narrowing: 4294967296 for a 32-bit field is an error instead
// of wrapping to 0.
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
    // The end pointer must reach the end of the text, which rejects "12x", and the error code
    // rejects 18446744073709551616, one more than 64 bits hold. A sign or a leading space is no
    // digit and fails as well.
    if (!s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size()) {
      out = n;
      return {};
    }
  }
  return Errorf("event member \"digest\": want a text holding an unsigned number, got %s",
                v.dump());
}

using Member = std::variant<std::string Event::*, std::uint32_t Event::*, std::uint64_t Event::*,
                            double Event::*, bool Event::*>;

// The type of the member pointer selects the reader, so a new plain field needs just an entry
// here. The digest has no entry: it shares its type with host and would be read as a bare number.
const std::map<std::string_view, Member> kMembers = {
    {"start", &Event::Start},       {"uuid", &Event::UUID},         {"host", &Event::Host},
    {"type", &Event::Type},         {"category", &Event::Category}, {"group", &Event::Group},
    {"metric", &Event::Metric},     {"duration", &Event::Duration}, {"level", &Event::Level},
    {"score", &Event::Score},       {"message", &Event::Message},   {"meta", &Event::Meta},
    {"action", &Event::Action},     {"alert", &Event::Alert},       {"internal", &Event::Internal},
    {"resolved", &Event::Resolved},
};

Error readMember(const json& v, const std::string& name, Event& ev) {
  if (name == "digest") return readDigest(v, ev.Digest);
  auto it = kMembers.find(name);
  if (it == kMembers.end()) return {};
  // The lambda is instantiated once per pointer type in Member. The branches must be "if
  // constexpr", since a reader for one type does not compile with a field of another.
  return std::visit(
      [&](auto member) -> Error {
        auto& field = ev.*member;
        using T = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return readText(v, name, field);
        } else if constexpr (std::is_same_v<T, double>) {
          return readFloat(v, name, field);
        } else if constexpr (std::is_same_v<T, bool>) {
          return readBool(v, name, field);
        } else {
          // What remains are the 32-bit and 64-bit fields, and the field's own type sets the
          // limit.
          return readUnsigned(v, name, field);
        }
      },
      it->second);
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
    if (Error err = readMember(v, key, ev); !err.ok()) return err;
  }
  return ev;
}

}  // namespace px::api_client
