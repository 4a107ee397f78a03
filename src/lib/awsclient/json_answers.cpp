// The JSON answers of SSM, read as a stream of events: no document is built, so an answer
// costs little more than its own size whatever its shape, and nesting is bounded.

#include <nlohmann/json.hpp>
#include <vector>

#include "awsclient/answer_path.h"
#include "awsclient/answers.h"

namespace px::awsclient {

namespace {

using json = nlohmann::json;

// Deeper than any answer of the services (an SSM page nests three levels).
constexpr std::size_t kMaxDepth = 32;
// Most parameters one page may hold: a page has 10 at most, and empty ones ("{}" over and
// over) must not cost many times the answer's size.
constexpr std::size_t kMaxParameters = 50;

// What a value is, as the readers below need to know.
enum class Kind { Null, Text, Other, Object, Array };

// Walks a JSON text and reports each value with the member names and list levels above it
// (a list level is ""). Subclasses pick out what they need; returning false stops the walk
// with `failure` set.
class Walker : public nlohmann::json_sax<json> {
 public:
  // Whether the text is well formed JSON (and the walk was not stopped).
  bool Walk(std::string_view text) {
    return json::sax_parse(text.begin(), text.end(), this) && failure.empty();
  }
  std::string failure;

 protected:
  // `path`: the names of the members (or "" for a list element) from the top down to this
  // value; `text` is set for Kind::Text.
  virtual bool value(const std::vector<std::string>& path, Kind kind, std::string* text) = 0;
  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }

 private:
  bool scalar(Kind kind, std::string* text = nullptr) { return value(path_, kind, text); }
  // A container adds a level to the path: "" for list elements, the member's name (set by
  // each key) for objects.
  bool open(Kind kind) {
    if (!value(path_, kind, nullptr)) return false;
    if (path_.size() >= kMaxDepth) return fail("answer nested too deeply");
    path_.push_back("");
    return true;
  }
  bool close() {
    path_.pop_back();
    return true;
  }

 public:
  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& s) override { return scalar(Kind::Text, &s); }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool key(string_t& k) override {
    path_.back() = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::string> path_;
};

// {"Parameters":[{"Name","Value",...}...],"NextToken"}
class ParametersReader final : public Walker {
 public:
  SsmParametersPage page;

 private:
  bool value(const std::vector<std::string>& path, Kind kind, std::string* text) override {
    if (path.empty()) return kind == Kind::Object || fail("answer is not a JSON object");
    if (PathIs(path, {"NextToken"})) return textInto(page.NextToken, kind, text, "NextToken");
    if (PathIs(path, {"Parameters"})) {
      if (kind != Kind::Null && kind != Kind::Array) return fail("Parameters is not a list");
      page.Parameters.clear();  // a repeated member replaces the earlier one
      return true;
    }
    if (PathIs(path, {"Parameters", ""})) {
      if (kind != Kind::Object) return fail("a parameter is not an object");
      if (page.Parameters.size() >= kMaxParameters) {
        return fail("more than " + std::to_string(kMaxParameters) + " parameters in one answer");
      }
      page.Parameters.emplace_back();
      return true;
    }
    if (PathIs(path, {"Parameters", "", "Name"})) {
      return textInto(page.Parameters.back().Name, kind, text, "Name");
    }
    if (PathIs(path, {"Parameters", "", "Value"})) {
      return textInto(page.Parameters.back().Value, kind, text, "Value");
    }
    return true;
  }

  // A member that must be a text when present (null counts as absent).
  bool textInto(std::string& into, Kind kind, std::string* text, const std::string& what) {
    if (kind == Kind::Null) return true;
    if (kind != Kind::Text) return fail(what + " is not a text");
    into = std::move(*text);
    return true;
  }
};

// {"__type"|"code": ..., "message"|"Message": ...} at the top level.
class ErrorReader final : public Walker {
 public:
  std::string type, code, message, Message;

 private:
  bool value(const std::vector<std::string>& path, Kind kind, std::string* text) override {
    if (path.empty()) return kind == Kind::Object;
    if (path.size() != 1 || kind != Kind::Text) return true;
    for (auto [name, into] : {std::pair{"__type", &type}, std::pair{"code", &code},
                              std::pair{"message", &message}, std::pair{"Message", &Message}}) {
      if (path[0] == name) *into = *text;
    }
    return true;
  }
};

}  // namespace

Result<SsmParametersPage> ReadGetParametersByPath(std::string_view text) {
  ParametersReader r;
  if (!r.Walk(text)) {
    return Error("GetParametersByPath: " +
                 (r.failure.empty() ? std::string("malformed JSON answer") : r.failure));
  }
  return std::move(r.page);
}

std::optional<ServiceError> ReadJsonError(std::string_view text, std::string_view typeHeader) {
  ErrorReader r;
  ServiceError e;
  std::string type(typeHeader);
  if (r.Walk(text)) {
    if (type.empty()) type = !r.type.empty() ? r.type : r.code;
    e.Message = !r.message.empty() ? r.message : r.Message;
  }
  // "aws.protocoltests#Name:http://..." names the code Name.
  std::size_t hash = type.rfind('#');
  if (hash != std::string::npos) type.erase(0, hash + 1);
  std::size_t colon = type.find(':');
  if (colon != std::string::npos) type.erase(colon);
  if (type.empty()) return std::nullopt;
  e.Code = type;
  return e;
}

}  // namespace px::awsclient
