#include "config/value.h"

#include "base/gofmt.h"
#include "config/literals.h"

namespace px::config {

namespace {

Error statusError(ParseStatus st) {
  if (st == ParseStatus::kRange) return Error("value out of range");
  return Error("parse error");
}

}  // namespace

Error BoolValue::Set(const std::string& text) {
  bool v = false;
  if (ParseStatus st = ParseBool(text, &v); st != ParseStatus::kOk) return statusError(st);
  *p_ = v;
  return Error();
}
std::string BoolValue::String() const { return *p_ ? "true" : "false"; }

Error StringValue::Set(const std::string& text) {
  *p_ = text;
  return Error();
}
std::string StringValue::String() const { return *p_; }

Error IntValue::Set(const std::string& text) {
  std::int64_t v = 0;
  if (ParseStatus st = ParseInt(text, 32, &v); st != ParseStatus::kOk) return statusError(st);
  *p_ = static_cast<int>(v);
  return Error();
}
std::string IntValue::String() const { return std::to_string(*p_); }

Error Int64Value::Set(const std::string& text) {
  std::int64_t v = 0;
  if (ParseStatus st = ParseInt(text, 64, &v); st != ParseStatus::kOk) return statusError(st);
  *p_ = v;
  return Error();
}
std::string Int64Value::String() const { return std::to_string(*p_); }

Error Uint64Value::Set(const std::string& text) {
  std::uint64_t v = 0;
  if (ParseStatus st = ParseUint(text, 64, &v); st != ParseStatus::kOk) return statusError(st);
  *p_ = v;
  return Error();
}
std::string Uint64Value::String() const { return std::to_string(*p_); }

Error Float64Value::Set(const std::string& text) {
  double v = 0;
  if (ParseStatus st = ParseFloat(text, &v); st != ParseStatus::kOk) return statusError(st);
  *p_ = v;
  return Error();
}
std::string Float64Value::String() const { return FormatFloat(*p_); }

Error DurationValue::Set(const std::string& text) {
  std::int64_t ns = 0;
  if (ParseStatus st = ParseDuration(text, &ns); st != ParseStatus::kOk) return statusError(st);
  *p_ = std::chrono::nanoseconds(ns);
  return Error();
}
std::string DurationValue::String() const { return FormatDuration(*p_); }

}  // namespace px::config
