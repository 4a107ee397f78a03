// The JSON answers of SSM.

#include <nlohmann/json.hpp>

#include "awsclient/answers.h"

namespace px::awsclient {

namespace {

// A member that must be a text when present.
Result<std::string> textMember(const nlohmann::json& o, const char* key, const char* what) {
  // A missing member and a null one both give an empty text, so callers need not tell them apart;
  // a number or list in its place is an error naming the operation and the key.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Error(std::string(what) + ": " + key + " is not a text");
  return it->get<std::string>();
}

}  // namespace

Result<SsmParametersPage> ReadGetParametersByPath(std::string_view json) {
  const char* what = "GetParametersByPath";
  // Passing false turns off exceptions: a syntax error comes back as a discarded value, which must
  // be tested before the document is used.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return Error(std::string(what) + ": malformed JSON answer");
  if (!doc.is_object()) return Error(std::string(what) + ": answer is not a JSON object");
  SsmParametersPage page;
  auto token = textMember(doc, "NextToken", what);
  if (!token) return token.error();
  page.NextToken = *token;
  auto params = doc.find("Parameters");
  // No list at all gives an empty page, not a failure, while one bad entry below fails the whole
  // page.
  if (params != doc.end() && !params->is_null()) {
    if (!params->is_array()) return Error(std::string(what) + ": Parameters is not a list");
    for (const nlohmann::json& p : *params) {
      if (!p.is_object()) return Error(std::string(what) + ": a parameter is not an object");
      auto name = textMember(p, "Name", what);
      if (!name) return name.error();
      auto value = textMember(p, "Value", what);
      if (!value) return value.error();
      page.Parameters.push_back({*name, *value});
    }
  }
  return page;
}

std::optional<ServiceError> ReadJsonError(std::string_view json, std::string_view typeHeader) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  ServiceError e;
  std::string type(typeHeader);
  // An unreadable body is not fatal here, because the type from the header alone can still give a
  // code.
  if (!doc.is_discarded() && doc.is_object()) {
    // A type from the header wins; the body fills it only while it is empty, with "__type" ahead
    // of "code".
    for (const char* key : {"__type", "code"}) {
      auto it = doc.find(key);
      if (it != doc.end() && it->is_string() && type.empty()) type = it->get<std::string>();
    }
    for (const char* key : {"message", "Message"}) {
      auto it = doc.find(key);
      if (it != doc.end() && it->is_string() && e.Message.empty()) e.Message = it->get<std::string>();
    }
  }
  // "aws.protocoltests#Name:http://..." names the code Name.
  std::size_t hash = type.rfind('#');
  if (hash != std::string::npos) type.erase(0, hash + 1);
  std::size_t colon = type.find(':');
  if (colon != std::string::npos) type.erase(colon);
  // Without a code there is no service error to report, even if a message was found.
  if (type.empty()) return std::nullopt;
  e.Code = type;
  return e;
}

}  // namespace px::awsclient
