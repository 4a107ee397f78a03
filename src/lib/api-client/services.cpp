// The operations of the API, each one request through Client::Do.

#include "api-client/client.h"
#include "api-client/decode.h"
#include "base/base64.h"
#include "base/format.h"

namespace px::api_client {
namespace {

// The body refers to the record without copying it, so the record must outlive the body. Callers
// pass a parameter or a local that lives until the request returns.
template <class T>
JsonBody recordBody(const T& record) {
  return [&record](JsonWriter& w) { WriteJson(w, record); };
}

const std::map<std::string, std::string> kNoQuery;

MapReply doDecoding(Client& c, std::string_view method, std::string_view path,
                    const std::map<std::string, std::string>& query, const JsonBody& body,
                    std::size_t maxAnswerBytes) {
  MapReply out;
  Client::Decoder decode = [&out](std::string_view text, bool announced) {
    return DecodeTextMap(text, announced, out.Value);
  };
  static_cast<Reply&>(out) = c.Do(method, path, query, &body, &decode, maxAnswerBytes);
  return out;
}

}  // namespace

Reply AgentsService::CheckIn(std::uint64_t host, std::string_view agent,
                             const AgentStatus& status) {
  JsonBody body = recordBody(status);
  return client_.Do("POST", Sprintf("/hosts/%d/agents/%s/checkin", host, agent), kNoQuery, &body,
                    nullptr);
}

MapReply AgentsService::GetConfig(std::uint64_t host, std::string_view agent) {
  JsonBody body = [](JsonWriter& w) {
    w.BeginObject();
    w.EndObject();
  };
  return doDecoding(client_, "GET", Sprintf("/hosts/%d/agents/%s/config", host, agent), kNoQuery,
                    body, kConfigAnswerBytes);
}

MapReply AgentsService::ReportConfig(std::uint64_t host, std::string_view agent,
                                     const ConfigData& config) {
  ConfigData sent = config;
  for (auto& [name, elem] : sent.Elems) {
    if (name.starts_with("secret-") && !elem.Value.empty()) elem.Value = "secret";
  }
  return doDecoding(client_, "PUT", Sprintf("/hosts/%d/agents/%s/config/current", host, agent),
                    {{"version", "1"}}, recordBody(sent), kSmallAnswerBytes);
}

Reply AgentsService::SendProfile(std::uint64_t host, std::string_view agent, std::string_view kind,
                                 std::string_view bytes) {
  JsonBody body = [encoded = Base64(bytes)](JsonWriter& w) { w.String(encoded); };
  return client_.Do("POST", Sprintf("/hosts/%d/agents/%s/profiles/%s", host, agent, kind), kNoQuery,
                    &body, nullptr);
}

Reply EventsService::Create(const Event& event) {
  Event sent = event;
  // An event without a group is sent under "system"; the caller's event stays as it was.
  if (sent.Group.empty()) sent.Group = "system";
  JsonBody body = recordBody(sent);
  return client_.Do("POST", "/events", kNoQuery, &body, nullptr);
}

Reply HostsService::ModifyProperties(std::uint64_t host, const JsonBody& record) {
  return client_.Do("PUT", Sprintf("/hosts/%d", host), kNoQuery, &record, nullptr);
}

Reply HostsService::ReportVariables(std::uint64_t host,
                                    const std::map<std::string, std::string>& variables) {
  // Written straight from the map, in ascending order of name; an empty map gives {}.
  JsonBody body = [&variables](JsonWriter& w) {
    w.BeginObject();
    for (const auto& [name, value] : variables) {
      w.Key(name);
      w.String(value);
    }
    w.EndObject();
  };
  return client_.Do("PUT", Sprintf("/hosts/%d/variables", host), kNoQuery, &body, nullptr);
}

Reply HostsService::ModifyTags(std::uint64_t host, std::optional<std::vector<Tag>> additions,
                               std::optional<std::vector<std::string>> removals) {
  // Unset lists are sent as null and empty ones as []. The payload is a named local because the
  // body refers to it during the request.
  TagsPayload payload{std::move(additions), std::move(removals)};
  JsonBody body = recordBody(payload);
  return client_.Do("PUT", Sprintf("/hosts/%d/tags", host), kNoQuery, &body, nullptr);
}

}  // namespace px::api_client
