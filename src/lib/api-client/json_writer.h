#pragma once
// A JSON writer for the API's request bodies and for fault files. Its output is fixed to the
// byte: members in the order they are written, no white space, numbers without exponent for
// ordinary magnitudes, and <, > and & inside texts written as \u003c, \u003e and \u0026 so that
// a body can be embedded in HTML unchanged. Bytes that are not valid UTF-8 become U+FFFD.
//
//   JsonWriter w;
//   w.BeginObject();
//   w.Key("name");
//   w.String("a<b");
//   w.EndObject();
//   std::move(w).Finish()  // {"name":"a\u003cb"}

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace px::api_client {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the open object.
  void Key(std::string_view name);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // NaN and the infinities have no JSON form: they make Finish fail.
  void Float(double v);
  void Bool(bool v);
  void Null();

  // The text written so far, or the first failure.
  Result<std::string> Finish() &&;

 private:
  void beforeValue();
  // Starts ('{', '[') or ends ('}', ']') an object or an array.
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  Error err_;
  bool needComma_ = false;
};

// A request body: anything that writes one JSON value.
using JsonBody = std::function<void(JsonWriter&)>;

// Writes the body into a text, or fails as the writer does.
Result<std::string> WriteJson(const JsonBody& body);

}  // namespace px::api_client
