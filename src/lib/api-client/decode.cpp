#include "api-client/decode.h"

#include <nlohmann/json.hpp>

#include "base/format.h"

namespace px::api_client {

namespace {

using Json = nlohmann::json;

// Reads an answer event by event, keeping only what the answer may hold: null, or one object
// whose values are texts. Anything else stops the reading at once, so a hostile answer (a
// megabyte of "[", millions of numbers) costs no more memory than its own bytes, and the
// member limit keeps the decoded map within a few times the answer's size.
class flatTextObject final : public nlohmann::json_sax<Json> {
 public:
  explicit flatTextObject(std::map<std::string, std::string>& out) : out_(out) {}

  const Error& Failure() const { return err_; }

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t) override { return scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number"); }
  bool binary(binary_t&) override { return scalar("binary"); }
  bool string(string_t& val) override {
    if (depth_ == 0) return fail("want an object of texts, got string");
    out_[std::move(key_)] = std::move(val);
    return true;
  }
  bool start_object(std::size_t) override { return container("object"); }
  bool key(string_t& val) override {
    if (out_.size() >= kMaxAnswerMembers) {
      return fail(Sprintf("more than %d members", kMaxAnswerMembers));
    }
    key_ = std::move(val);
    return true;
  }
  bool end_object() override {
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) override { return container("array"); }
  bool end_array() override { return true; }  // never reached: arrays are refused
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  bool scalar(const char* type) {
    if (depth_ > 0) return notText(type);
    if (std::string_view(type) == "null") return true;  // a whole answer of null: no values
    return fail(Sprintf("want an object of texts, got %s", type));
  }
  bool container(const char* type) {
    if (depth_ == 0 && std::string_view(type) == "object") {
      depth_ = 1;
      return true;
    }
    if (depth_ == 0) return fail(Sprintf("want an object of texts, got %s", type));
    return notText(type);
  }
  bool notText(const char* type) {
    return fail(Sprintf("value of %q is %s, not a text", key_, type));
  }
  bool fail(const std::string& why) {
    if (err_.ok()) err_ = Error("decoding answer: " + why);
    return false;
  }

  std::map<std::string, std::string>& out_;
  int depth_ = 0;
  std::string key_;
  Error err_;
};

}  // namespace

Error DecodeTextMap(std::string_view body, bool lengthAnnounced,
                    std::map<std::string, std::string>& out) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    if (lengthAnnounced) return Error("decoding answer: unexpected end of JSON input");
    return {};
  }
  std::map<std::string, std::string> values;
  flatTextObject reader(values);
  // Not strict: the first value is read and whatever follows it is left.
  const bool ok = Json::sax_parse(body.begin(), body.end(), &reader, Json::input_format_t::json,
                                  /*strict=*/false);
  if (!ok)
    return !reader.Failure().ok() ? reader.Failure() : Error("decoding answer: malformed JSON");
  out = std::move(values);
  return {};
}

}  // namespace px::api_client
