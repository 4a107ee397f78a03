#pragma once
// The JSON records of the API. Each is written by WriteJson with its members in the order
// declared here; a list left unset (std::nullopt) is written as null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/json_writer.h"
#include "base/error.h"

namespace px::api_client {

// The state of one task at check-in.
struct AgentTaskStatus {
  std::string Name;
  std::string Status;
  std::string Event;
  std::uint32_t Ts = 0;  // seconds since 1970
};

// The agent's check-in.
struct AgentStatus {
  std::int64_t Pid = 0;
  std::string Version;
  std::uint32_t Started = 0;  // seconds since 1970
  std::string Sha;
  std::uint32_t Ts = 0;  // time of this check-in, seconds since 1970
  std::optional<std::vector<AgentTaskStatus>> Tasks;
};

// Something that happened on the host. Also the content of fault files.
struct Event {
  std::uint32_t Start = 0;  // seconds since 1970
  std::string UUID;
  std::uint64_t Host = 0;
  std::string Type;
  std::string Category;  // left out when empty
  std::string Group;
  std::string Metric;
  double Duration = 0;
  std::string Level;
  double Score = 0;
  std::uint64_t Digest = 0;  // written as a text holding the decimal number
  std::string Message;
  std::string Meta;
  std::string Action;       // left out when empty
  std::uint32_t Alert = 0;  // left out when 0
  bool Internal = false;    // left out when false
  bool Resolved = false;    // left out when false

  bool operator==(const Event&) const = default;
};

// One option's effective value as reported to the API.
struct ConfigElem {
  std::string Value;
  std::string Source;      // left out when empty
  bool Sensitive = false;  // left out when false
};

// The agent's effective configuration, by option name.
struct ConfigData {
  std::map<std::string, ConfigElem> Elems;
};

struct Tag {
  std::string Key;
  std::string Value;
};

// Tags to add to and remove from a host.
struct TagsPayload {
  std::optional<std::vector<Tag>> Additions;
  std::optional<std::vector<std::string>> Removals;
};

void WriteJson(JsonWriter& w, const AgentTaskStatus& v);
void WriteJson(JsonWriter& w, const AgentStatus& v);
void WriteJson(JsonWriter& w, const Event& v);
void WriteJson(JsonWriter& w, const ConfigElem& v);
void WriteJson(JsonWriter& w, const ConfigData& v);
void WriteJson(JsonWriter& w, const Tag& v);
void WriteJson(JsonWriter& w, const TagsPayload& v);

// A record as a JSON text, without line break.
template <class T>
Result<std::string> ToJson(const T& v) {
  JsonWriter w;
  WriteJson(w, v);
  return std::move(w).Finish();
}

// Reads one Event from a JSON object, as ToJson writes it. Unknown members are ignored and
// missing ones keep their zero values; a member of the wrong type is an error.
Result<Event> ParseEvent(std::string_view json);

}  // namespace px::api_client
