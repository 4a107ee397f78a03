/*
 * Writes the API's records by driving a JsonWriter, one overload per record type, with larger
 * records calling the overloads of the records they contain. The order of the calls is the order
 * of the members in the text. Optional members are skipped together with their key, since a key
 * without a value would leave the text malformed. Failures are not seen here; the writer holds
 * them until Finish.
 */
#include "api-client/records.h"

namespace px::api_client {
namespace {

// An unset list becomes null and an empty one becomes [], so the receiver can tell them apart.
template <class T>
void writeList(JsonWriter& w, const std::optional<std::vector<T>>& list) {
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& item : *list) {
    // Plain texts have no WriteJson overload, so the choice must be made at compile time.
    if constexpr (std::is_same_v<T, std::string>) {
      w.String(item);
    } else {
      WriteJson(w, item);
    }
  }
  w.EndArray();
}

}  // namespace

void WriteJson(JsonWriter& w, const AgentTaskStatus& v) {
  w.BeginObject();
  w.Key("name");
  w.String(v.Name);
  w.Key("status");
  w.String(v.Status);
  w.Key("event");
  w.String(v.Event);
  w.Key("ts");
  w.Uint(v.Ts);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const AgentStatus& v) {
  w.BeginObject();
  w.Key("pid");
  w.Int(v.Pid);
  w.Key("version");
  w.String(v.Version);
  w.Key("started");
  w.Uint(v.Started);
  w.Key("sha");
  w.String(v.Sha);
  w.Key("ts");
  w.Uint(v.Ts);
  w.Key("tasks");
  writeList(w, v.Tasks);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Event& v) {
  w.BeginObject();
  w.Key("start");
  w.Uint(v.Start);
  w.Key("uuid");
  w.String(v.UUID);
  w.Key("host");
  w.Uint(v.Host);
  w.Key("type");
  w.String(v.Type);
  if (!v.Category.empty()) {
    w.Key("category");
    w.String(v.Category);
  }
  w.Key("group");
  w.String(v.Group);
  w.Key("metric");
  w.String(v.Metric);
  w.Key("duration");
  w.Float(v.Duration);
  w.Key("level");
  w.String(v.Level);
  w.Key("score");
  w.Float(v.Score);
  w.Key("digest");
  // ParseEvent accepts the digest in this text form and rejects a bare number. Readers that hold
  // numbers as doubles would be exact only up to 2^53.
  w.String(std::to_string(v.Digest));
  w.Key("message");
  w.String(v.Message);
  w.Key("meta");
  w.String(v.Meta);
  if (!v.Action.empty()) {
    w.Key("action");
    w.String(v.Action);
  }
  if (v.Alert != 0) {
    w.Key("alert");
    w.Uint(v.Alert);
  }
  // False is expressed by leaving the member out; ParseEvent then keeps the field's initial false.
  if (v.Internal) {
    w.Key("internal");
    w.Bool(true);
  }
  if (v.Resolved) {
    w.Key("resolved");
    w.Bool(true);
  }
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ConfigElem& v) {
  w.BeginObject();
  w.Key("value");
  w.String(v.Value);
  if (!v.Source.empty()) {
    w.Key("source");
    w.String(v.Source);
  }
  if (v.Sensitive) {
    w.Key("sensitive");
    w.Bool(true);
  }
  w.EndObject();
}

void WriteJson(JsonWriter& w, const ConfigData& v) {
  w.BeginObject();
  w.Key("Elems");
  w.BeginObject();
  // The map iterates in ascending order of name, so equal configurations give identical text.
  for (const auto& [name, elem] : v.Elems) {
    w.Key(name);
    WriteJson(w, elem);
  }
  w.EndObject();
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Tag& v) {
  w.BeginObject();
  w.Key("key");
  w.String(v.Key);
  w.Key("value");
  w.String(v.Value);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const TagsPayload& v) {
  w.BeginObject();
  w.Key("additions");
  writeList(w, v.Additions);
  w.Key("removals");
  writeList(w, v.Removals);
  w.EndObject();
}

}  // namespace px::api_client
